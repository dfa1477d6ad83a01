#include "update/local_file.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "common/file_hash.hpp"
#include "common/text.hpp"

namespace tavrin {

std::string normalize_manifest_path(std::string_view manifest_path) {
  std::string out(manifest_path);
  for (char& c : out)
    if (c == '\\') c = '/';
  const auto first = out.find_first_not_of('/');
  if (first == std::string::npos) return {};
  out.erase(0, first);
  return out;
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

std::string expected_digest_text(std::string_view manifest_hash) {
  const std::string lower = ascii_lower(manifest_hash);
  return std::string(trim_unicode(lower));
}

LocalFileCheck check_local_file(const std::filesystem::path& full_path, const FileEntry& entry) {
  const FileHash hash = hash_file(full_path);
  switch (hash.status) {
    case FileHash::Status::Missing:
      return {true, "missing"};
    case FileHash::Status::Error:
      return {true, "error"};
    case FileHash::Status::Ok:
      break;
  }
  std::string actual = digest_text(hash.digest);
  const bool differs = actual != expected_digest_text(entry.hash);
  return {differs, std::move(actual)};
}

LocalFileCheck check_entry(const std::filesystem::path& dir, std::string_view relative_path,
                           const FileEntry& entry) {
  if (!is_contained_path(relative_path)) return {true, "missing"};
  return check_local_file(dir / relative_path, entry);
}

std::vector<LocalFileCheck> check_entries(const std::filesystem::path& dir,
                                          const std::vector<EntryToCheck>& items) {
  std::vector<LocalFileCheck> out(items.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < items.size();)
      out[i] = check_entry(dir, items[i].relative_path, *items[i].entry);
  };
  // A few threads are enough to overlap reading with hashing; more would only make a spinning
  // disk seek between files.
  const unsigned wanted = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::jthread> helpers;
  for (unsigned k = 1; k < wanted && k < items.size(); ++k) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads only means a slower scan
    }
  }
  work();
  return out;  // the jthreads join before `out` is handed over
}

}  // namespace tavrin
