// Wraps a command body so that it answers with a text instead of throwing (an allocation
// failure in a huge manifest, say): the dispatcher's own guard is a last resort, not the
// contract. Used where commands are declared.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tavrin {

// `what` names the command's work in the text: "<what> failed: <cause>".
template <class Body>
auto guarded(std::string_view what, Body body) {
  return [what, body](auto&&... args) -> decltype(body(args...)) {
    try {
      return body(args...);
    } catch (const std::exception& e) {
      return fail(std::string(what) + " failed: " + e.what());
    } catch (...) {
      return fail(std::string(what) + " failed");
    }
  };
}

}  // namespace tavrin
