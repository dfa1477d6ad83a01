/*
 * Implements the manifest path rules: normalisation by copying segments down in place, a
 * containment test over "/"-separated parts, the escape test on raw paths, and Windows-aware name
 * judgement and identity. escapes_directory and local_path run the normaliser first.
 */
#include "folder/manifest_path.hpp"

#include "base/text.hpp"
#include "base/windows_names.hpp"
#include "folder/own_files.hpp"
#include "platform/platform.hpp"

namespace tavrin {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string normalize_manifest_path(std::string_view manifest_path) {
  std::string out(manifest_path);
  out.resize(normalize_manifest_path_in_place(out.data(), out.size()).size());
  return out;
}

// Trace of "./Data//x": segments ".", "", "Data", "", "x"; the first two are skipped, "Data" is
// copied to 0, then "/x" follows, giving "Data/x" (length 6).
std::string_view normalize_manifest_path_in_place(char* path, std::size_t length) {
  // Segments are copied down over what was dropped: the write position never passes the read.
  std::size_t out = 0;
  for (std::size_t at = 0; at < length;) {
    std::size_t end = at;
    while (end < length && !is_separator(path[end])) ++end;
    const std::size_t size = end - at;
    if (size > 0 && !(size == 1 && path[at] == '.')) {
      if (out > 0) path[out++] = '/';
      for (std::size_t i = at; i < end; ++i) path[out++] = path[i];
    }
    // Past the last segment `at` becomes length + 1, which ends the loop; a trailing separator
    // thus adds no empty segment.
    at = end + 1;
  }
  return {path, out};
}

bool is_contained_path(std::string_view path) {
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Only the first two characters are tested, so "Data/C:x" is not refused here.
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') return false;
  if (has_control_character(path)) return false;
  std::size_t start = 0;
  for (;;) {
    const auto end = path.find('/', start);
    const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Empty parts pass: "" and "a//b" count as contained; only an exact ".." is refused.
    if (part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool escapes_directory(std::string_view path) {
  // A leading separator would make the joined path absolute; the rest is the checks' own rule.
  if (!path.empty() && is_separator(path.front())) return true;
  // Normalising drops leading separators, which is why they are tested first on the raw path.
  return !is_contained_path(normalize_manifest_path(path));
}

ListedName judge_listed_name(const std::filesystem::path& dir, std::string_view path) {
  const bool windows = platform::names_are_windows_like();
  if (windows && !is_windows_storable(path)) return ListedName::NotStorable;
  // By the system's key on Windows: "LAUNCH~1.LOC" is the lock file where that is its short name.
  const bool own = windows ? is_launcher_file(path_identity(dir, path), true) : is_launcher_file(path, false);
  return own ? ListedName::LauncherFile : ListedName::GameFile;
}

std::string path_identity(const std::filesystem::path& dir, std::string_view path) {
  // A path not contained, or not storable where names follow Windows rules, gets an empty
  // directory, so the disk is never consulted for it.
  const bool look = is_contained_path(path) && (!platform::names_are_windows_like() || is_windows_storable(path));
  return platform::path_identity(path, look ? dir : std::filesystem::path());
}

std::filesystem::path local_path(const std::filesystem::path& dir, std::string_view path) {
  return dir / platform::path_from_utf8(normalize_manifest_path(path));
}

std::string_view expected_digest_in_place(char* hash, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (hash[i] >= 'A' && hash[i] <= 'Z') hash[i] = static_cast<char>(hash[i] - 'A' + 'a');
  return trim_unicode(std::string_view(hash, length));
}

}  // namespace tavrin
