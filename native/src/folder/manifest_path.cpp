#include "folder/manifest_path.hpp"

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace tavrin {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string normalize_manifest_path(std::string_view manifest_path) {
  std::string out(manifest_path);
  for (char& c : out)
    if (c == '\\') c = '/';
  const auto first = out.find_first_not_of('/');
  if (first == std::string::npos) return {};
  out.erase(0, first);
  return out;
}

std::string_view normalize_manifest_path_in_place(char* path, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (path[i] == '\\') path[i] = '/';
  std::size_t first = 0;
  while (first < length && path[first] == '/') ++first;
  return {path + first, length - first};
}

bool is_contained_path(std::string_view path) {
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') return false;
  if (has_control_character(path)) return false;
  std::size_t start = 0;
  for (;;) {
    const auto end = path.find('/', start);
    const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool escapes_directory(std::string_view path) {
  // A leading separator would make the joined path absolute; the rest is the checks' own rule.
  if (!path.empty() && is_separator(path.front())) return true;
  return !is_contained_path(normalize_manifest_path(path));
}

std::filesystem::path local_path(const std::filesystem::path& dir, std::string_view path) {
  std::string relative(path);
  for (char& c : relative)
    if (c == '\\') c = '/';
  return dir / platform::path_from_utf8(relative);
}

std::string_view expected_digest_in_place(char* hash, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (hash[i] >= 'A' && hash[i] <= 'Z') hash[i] = static_cast<char>(hash[i] - 'A' + 'a');
  return trim_unicode(std::string_view(hash, length));
}

}  // namespace tavrin
