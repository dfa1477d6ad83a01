// Deciding whether the files of the game client match their manifest entries: each entry's file
// is streamed through XXH32 and its digest compared with the listed one, over a few threads.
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
};

// One entry's verdict; the digest is spelt out only when a line needs it.
struct FileVerdict {
  bool needsUpdate = true;
  FileHash::Status status = FileHash::Status::Missing;
  std::uint32_t digest = 0;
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
