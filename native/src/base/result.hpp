// Failures are values: a Result carries either the value or the exact error text the page
// will show. Each layer prefixes what it knows ("Failed to fetch listfile: " + cause).
#pragma once

#include <expected>
#include <string>
#include <utility>

#if !defined(__cpp_lib_expected)
// clang (used only for the fuzzing build) cannot compile libstdc++ 12's <expected>; this
// stand-in offers the subset of the standard interface the launcher uses.
#include "base/expected_compat.hpp"
#endif

namespace tavrin {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace tavrin
