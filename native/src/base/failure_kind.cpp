#include "base/failure_kind.hpp"

namespace tavrin::failure {
namespace {
// An ASCII record separator: no error text the launcher writes holds one, and the page never
// sees it.
constexpr char kMark = '\x1e';
}  // namespace

std::string with_kind(std::string_view kind, std::string_view text) {
  if (kind.empty()) return std::string(text);
  std::string tagged;
  tagged.reserve(kind.size() + text.size() + 2);
  tagged += kMark;
  tagged += kind;
  tagged += kMark;
  tagged += text;
  return tagged;
}

Split split_kind(std::string_view error) {
  if (error.size() < 2 || error.front() != kMark) return {std::string(error), {}};
  const auto end = error.find(kMark, 1);
  if (end == std::string_view::npos) return {std::string(error), {}};
  return {std::string(error.substr(end + 1)), std::string(error.substr(1, end - 1))};
}

}  // namespace tavrin::failure
