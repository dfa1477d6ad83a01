// Failures are values: a Result carries either the value or the exact error text the page
// will show. Each layer prefixes what it knows ("Failed to fetch listfile: " + cause).
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tavrin {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace tavrin
