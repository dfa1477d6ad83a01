// Deciding whether one file of the game client matches its manifest entry, and turning manifest
// paths into the relative paths used on disk, in the log and in the page's records.
// Used by the update check, the repair check and the download. Blocking; any thread, no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_hash.hpp"
#include "records/records.hpp"

namespace tavrin {

struct LocalFileCheck {
  bool needsUpdate = true;
  std::string actual;  // the digest text, "missing" or "error"
};

// Backslashes become slashes, then every leading slash goes. Nothing else changes: white space,
// case, repeated slashes and "." / ".." components are kept as they are.
std::string normalize_manifest_path(std::string_view manifest_path);

// Whether a normalised path is safe to join under the launcher directory: false when one of its
// "/"-separated components is exactly "..", when it begins with a drive prefix ("C:"), or when
// it holds a control character (a U+0000 would cut the name short, a line feed would forge log
// lines). Such a path comes from the server, so callers must never open it (the checks report
// it as "missing", the download refuses it).
bool is_contained_path(std::string_view relative_path);

// normalize_manifest_path on a buffer the caller owns: rewrites the backslashes in place and
// returns the rest of the buffer after its leading slashes.
std::string_view normalize_manifest_path_in_place(char* path, std::size_t length);

// expected_digest_text in place: lower-cases the buffer and returns it trimmed.
std::string_view expected_digest_in_place(char* hash, std::size_t length);

// The manifest's digest as compared and logged: lower-cased, then trimmed of Unicode white space.
std::string expected_digest_text(std::string_view manifest_hash);

// Hashes `full_path` (streamed through one 64 KiB buffer, XXH32 seed 0) and compares it with the
// entry's hash. Never fails: a path without a regular file gives "missing", an open or read
// failure gives "error", and both need an update.
LocalFileCheck check_local_file(const std::filesystem::path& full_path, const FileEntry& entry);

// The checks' common step for one manifest entry whose path is already normalised: an unsafe
// path is reported as "missing" without touching the disk; any other is joined under `dir` and
// checked.
LocalFileCheck check_entry(const std::filesystem::path& dir, std::string_view relative_path,
                           const FileEntry& entry);

struct EntryToCheck {
  std::string_view relative_path;  // normalised
  const FileEntry* entry;
};

// check_entry for every item, with the files spread over a few threads so that one file is
// hashed while another is being read. The results are in the items' order: exactly what a
// one-by-one pass gives, only sooner. Blocks until all are done.
std::vector<LocalFileCheck> check_entries(const std::filesystem::path& dir,
                                          const std::vector<EntryToCheck>& items);

// One entry of a check that keeps no FileEntry: its normalised path and its expected digest
// text, both referring to the caller's buffer.
struct PathToCheck {
  std::string_view relative_path;
  std::string_view expected;
  std::uint64_t size = 0;  // listed; only a progress meter reads it
};

// check_entry's decision without the text: the digest is spelt out only when a line needs it.
struct FileVerdict {
  bool needsUpdate = true;
  FileHash::Status status = FileHash::Status::Missing;
  std::uint32_t digest = 0;
};

// LocalFileCheck's `actual` for a verdict: the digest text, "missing" or "error".
std::string actual_text(const FileVerdict& verdict);

class CheckProgressMeter;

// check_entries for entries given as PathToCheck: the same decisions, in the items' order. With a
// meter, every block read and every file done is counted on it, and it is finished at the end.
std::vector<FileVerdict> check_paths(const std::filesystem::path& dir,
                                     const std::vector<PathToCheck>& items,
                                     CheckProgressMeter* meter = nullptr);

}  // namespace tavrin
