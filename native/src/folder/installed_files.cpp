#include "folder/installed_files.hpp"

#include <system_error>
#include <unordered_set>

#include "base/windows_names.hpp"
#include "common/small_file.hpp"
#include "folder/manifest_path.hpp"
#include "folder/own_files.hpp"
#include "platform/platform.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// The record's first line: a file without it was not written by this launcher.
constexpr std::string_view kHeader = "tavrin installed files v1";
// Far above the paths of any client (100,000 paths of 80 bytes are 8 MB).
constexpr std::size_t kRecordLimit = 64u << 20;

std::string record_text(const ReleasePaths& paths, const std::vector<std::pair<std::string, std::string>>& kept) {
  std::string text;
  text.reserve(kHeader.size() + 1 + paths.size());
  text.append(kHeader).push_back('\n');
  text.append(paths);
  for (const auto& [path, why] : kept) add_release_path(text, path);
  return text;
}

// Calls `each` with every path of `paths`.
template <class Each>
void for_each_path(std::string_view paths, Each each) {
  while (!paths.empty()) {
    const auto end = paths.find('\n');
    if (end == std::string_view::npos) break;  // a record cut short ends at its last whole line
    if (end > 0) each(paths.substr(0, end));
    paths.remove_prefix(end + 1);
  }
}

// Appends the removals to the report of the last check, which the player reads beside the game.
void log_removals(const fs::path& dir, const RemovedFiles& done) {
  if (done.removed.empty() && done.failed.empty()) return;
  std::string lines;
  for (const auto& path : done.removed) lines += "removed " + path + " (the release no longer names it)\n";
  for (const auto& [path, why] : done.failed) lines += "not removed " + path + ": " + why + "\n";
  const fs::path log = dir / kCheckLogName;
  auto file = platform::File::open(log, platform::OpenMode::Append);
  if (!file) file = platform::File::open(log, platform::OpenMode::Replace);
  if (file) (void)file->write_all(lines.data(), lines.size());
}

// Removes one dropped path; the reason when it cannot be.
std::optional<std::string> remove_one(const fs::path& dir, const std::string& path, bool& removed) {
  removed = false;
  if (!is_contained_path(path) || judge_listed_name(dir, path) != ListedName::GameFile)
    return std::string("not a game file's path");
  const fs::path local = local_path(dir, path);
  std::error_code ec;
  const auto type = fs::symlink_status(local, ec).type();
  if (type == fs::file_type::not_found) return std::nullopt;
  if (ec) return ec.message();
  if (type != fs::file_type::regular && type != fs::file_type::symlink)
    return "it is " + std::string(platform::describe(platform::status(local).type)) + ", not a file";
  // A link goes, never what it points at.
  if (!fs::remove(local, ec) && ec) return ec.message();
  removed = true;
  return std::nullopt;
}

}  // namespace

void add_release_path(ReleasePaths& paths, std::string_view path) {
  paths.append(path);
  paths.push_back('\n');
}

std::optional<ReleasePaths> read_installed_files(const fs::path& dir) {
  auto text = read_small_file(dir / kInstalledFilesName, kRecordLimit);
  if (!text) return std::nullopt;
  const auto first = text->find('\n');
  if (first == std::string::npos || std::string_view(*text).substr(0, first) != kHeader) return std::nullopt;
  text->erase(0, first + 1);
  return std::move(*text);
}

std::vector<std::string> dropped_paths(const ReleasePaths& installed, const ReleasePaths& release) {
  std::vector<std::string> dropped;
  // The usual case, a record of this very release: nothing to compare.
  if (installed == release) return dropped;
  std::unordered_set<std::string> named;
  for_each_path(release, [&](std::string_view p) { named.insert(windows_name_key(p)); });
  std::unordered_set<std::string> seen;
  for_each_path(installed, [&](std::string_view p) {
    std::string key = windows_name_key(p);
    if (!named.contains(key) && seen.insert(std::move(key)).second) dropped.emplace_back(p);
  });
  return dropped;
}

ReleaseCompletion plan_completion(const fs::path& dir, std::shared_ptr<const ReleasePaths> release,
                                  bool keep_dropped) {
  ReleaseCompletion completion{std::move(release), {}};
  const auto installed = read_installed_files(dir);
  if (!installed || !completion.release) return completion;
  completion.record_current = *installed == *completion.release;
  if (!keep_dropped) completion.dropped = dropped_paths(*installed, *completion.release);
  return completion;
}

RemovedFiles complete_release(const fs::path& dir, const ReleaseCompletion& completion) {
  RemovedFiles done;
  for (const auto& path : completion.dropped) {
    bool removed = false;
    if (auto why = remove_one(dir, path, removed)) done.failed.emplace_back(path, std::move(*why));
    else if (removed) done.removed.push_back(path);
  }
  static const ReleasePaths none;
  const ReleasePaths& release = completion.release ? *completion.release : none;
  // The record is rewritten only when it changes: a folder checked again and again writes nothing.
  if (!completion.record_current || !done.failed.empty())
    (void)write_small_file(dir / kInstalledFilesName, record_text(release, done.failed));
  log_removals(dir, done);
  return done;
}

}  // namespace tavrin
