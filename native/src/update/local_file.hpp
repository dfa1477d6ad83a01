// Deciding whether the files of the game client match their manifest entries: each entry's file
// is streamed through XXH32 (and SHA-256, for a signed release) and its digests compared with the
// listed ones, over a few threads.
// Used by the update check and the repair check. Blocking; any thread, no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_hash.hpp"
#include "folder/manifest_path.hpp"

namespace tavrin {

// One entry of a check: its normalised path and its expected digest text, both referring to
// the caller's buffer.
struct PathToCheck {
  std::string_view relative_path;
  std::string_view expected;
  std::uint64_t size = 0;  // listed; only a progress meter reads it
  // The signed release's SHA-256 (64 lower-case hex digits), or empty. When set, the file counts
  // only by it: XXH32 can be matched by whoever chooses the bytes, the SHA-256 the operator's key
  // vouches for cannot. Both come from one read.
  std::string_view sha256 = {};
};

// One entry's verdict; the digest is spelt out only when a line needs it.
struct FileVerdict {
  bool needsUpdate = true;
  FileHash::Status status = FileHash::Status::Missing;
  std::uint32_t digest = 0;
  bool sha256_differs = false;  // read whole, but not the signed SHA-256
};

// A verdict as the check log writes it: the digest text, "missing" or "error".
std::string actual_text(const FileVerdict& verdict);

class CheckProgressMeter;

// Every item's verdict, in the items' order, with the files spread over a few threads so that
// one file is hashed while another is being read. A path that is not contained, a name this
// system cannot store and one of the launcher's own files (see manifest_path.hpp) are reported
// as missing without opening anything; a path without a regular file is "missing", an open or
// read failure "error", and all of these need an update. With a meter, every block read and
// every file done is counted on it, and it is finished at the end.
std::vector<FileVerdict> check_paths(const std::filesystem::path& dir,
                                     const std::vector<PathToCheck>& items,
                                     CheckProgressMeter* meter = nullptr);

}  // namespace tavrin
