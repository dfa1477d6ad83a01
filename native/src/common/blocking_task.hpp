// Runs blocking file work off the calling command's thread and waits for it, so a command's
// own thread only ever waits on the network or on such a task. Any thread may call it.
#pragma once

#include <exception>
#include <future>
#include <string>
#include <type_traits>

#include "base/result.hpp"

namespace tavrin {

// The task's value, or the description of its failure (the thread could not be started, or the
// task threw). The caller adds its own prefix.
template <class Fn>
Result<std::invoke_result_t<Fn&>> run_blocking(Fn fn) {
  try {
    auto task = std::async(std::launch::async, std::move(fn));
    return task.get();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown failure");
  }
}

}  // namespace tavrin
