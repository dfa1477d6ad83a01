// What a release dropped, removed from a player's folder, and only that. The launcher keeps the
// paths of the last release it completed in a folder ("installed-files.txt"): every file of that
// release was then found matching or put in place by the launcher. When a newer release is
// complete in the folder, each recorded path it no longer names is removed, so that an archive
// the server withdrew stops changing the game. A path that was never in a completed release (a
// player's own file, or anything from before the launcher kept the record) is never touched.
//
// Used by the update check (a release found complete) and the download (a release made complete),
// under the folder's lock, on their blocking threads.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavrin {

// A release's paths, normalised as the checks compare them, in manifest order, each followed by a
// line feed (a contained path holds no control character): one buffer, as large as the paths.
using ReleasePaths = std::string;
void add_release_path(ReleasePaths& paths, std::string_view path);

// The recorded paths; none when there is no record yet or it cannot be read (then nothing is
// removed: only a record the launcher wrote may name a file for removal).
std::optional<ReleasePaths> read_installed_files(const std::filesystem::path& dir);

// The recorded paths that `release` no longer names. Paths are compared as Windows compares
// names (base/windows_names.hpp) on every system: a path that is one file with one the release
// names on the players' Windows machines is kept.
std::vector<std::string> dropped_paths(const ReleasePaths& installed, const ReleasePaths& release);

// What completing a release in a folder does beyond its files: the paths to remove (empty when
// the release keeps them, or when there is no earlier record) and the record to write.
struct ReleaseCompletion {
  std::shared_ptr<const ReleasePaths> release;
  std::vector<std::string> dropped;
  bool record_current = false;  // the folder's record already names exactly `release`
};
// Reads the folder's record against `release`. `keep_dropped`: the release asks that nothing be
// removed (the record is still written, so a later release removes only what it drops itself).
ReleaseCompletion plan_completion(const std::filesystem::path& dir, std::shared_ptr<const ReleasePaths> release,
                                  bool keep_dropped);

struct RemovedFiles {
  std::vector<std::string> removed;
  // A path that could not be removed, with why; it stays in the record, so that the next
  // completion tries again.
  std::vector<std::pair<std::string, std::string>> failed;
};

// Removes each dropped path that is a file or a link (never what a link points at, never a
// folder, never one of the launcher's own files or a path that is not contained), writes the
// record, and names what was removed (or could not be) at the end of the check log. Best effort:
// a record that cannot be written is left as it was.
RemovedFiles complete_release(const std::filesystem::path& dir, const ReleaseCompletion& completion);

}  // namespace tavrin
