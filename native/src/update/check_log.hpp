// The report of the last scan, "update-checked-files.log" beside the game client: one line per
// checked manifest entry and a total. Written by the update check's verification pass on its
// blocking thread; never read back by the launcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "folder/own_files.hpp"  // kCheckLogName

namespace tavrin {

// One checked entry, in checking order.
struct CheckedFileRecord {
  std::string source;    // "game-files" or "updates"
  std::string path;      // normalised relative path
  std::string expected;  // the manifest's hash, lower-cased and trimmed
  bool needsUpdate = false;
  std::string actual;    // digest text, "missing" or "error"
};

// Replaces the log with one report. `now` is the end of the scan (production passes the system
// clock's current time; the header shows it in UTC). Lines go to the file in blocks of a few
// dozen kilobytes as they are formatted. Best effort: an unopenable file skips the log, a failed
// write skips the lines of that block, and nothing is ever reported.
void write_check_log(const std::filesystem::path& dir, const std::vector<CheckedFileRecord>& records,
                     std::uint64_t needing_update, std::chrono::system_clock::time_point now);

// The same report for `count` records that are not kept as CheckedFileRecord: `line_of(i, lines)`
// appends record i's line (append_check_log_line) to `lines`, the block about to be written.
void write_check_log(const std::filesystem::path& dir, std::size_t count, std::uint64_t needing_update,
                     std::chrono::system_clock::time_point now,
                     const std::function<void(std::size_t, std::string&)>& line_of);

// One record's line, with its line feed.
void append_check_log_line(std::string& line, std::string_view source, std::string_view path,
                           bool needs_update, std::string_view expected, std::string_view actual);

}  // namespace tavrin
