#include "update/check_log.hpp"

#include <ctime>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace tavrin {
namespace {

// Writes one whole line; a failure drops the rest of that line only.
void write_line(platform::File& file, const std::string& line) {
  (void)file.write_all(line.data(), line.size());
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const auto tm = platform::utc_calendar(std::chrono::system_clock::to_time_t(now));
  if (!tm) return "";
  char buf[64];
  const auto n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &*tm);
  return std::string(buf, n);
}

}  // namespace

void append_check_log_line(std::string& line, std::string_view source, std::string_view path,
                           bool needs_update, std::string_view expected, std::string_view actual) {
  line += "  ";
  line += source;
  line += "  ";
  // Both come from the server: escaped, so that one entry is always one line.
  append_escaped_control_characters(line, path);
  line += needs_update ? "  NEEDS_UPDATE  expected=" : "  ok  expected=";
  append_escaped_control_characters(line, expected);
  line += "  actual=";
  line += actual;
  line += '\n';
}

void write_check_log(const std::filesystem::path& dir, std::size_t count, std::uint64_t needing_update,
                     std::chrono::system_clock::time_point now,
                     const std::function<void(std::size_t, std::string&)>& line_of) {
  const auto path = dir / kCheckLogName;
  // Only ever into a regular file: a pipe of that name must not stall the scan.
  auto opened = platform::File::open(path, platform::OpenMode::Replace);
  if (!opened) return;
  platform::File& file = *opened;
  write_line(file, "=== Update check at " + utc_stamp(now) + " ===\n");
  std::string line;
  for (std::size_t i = 0; i < count; ++i) {
    line.clear();
    line_of(i, line);
    write_line(file, line);
  }
  write_line(file, "Total checked: " + std::to_string(count) +
                     ", needing update: " + std::to_string(needing_update) + "\n");
}

void write_check_log(const std::filesystem::path& dir, const std::vector<CheckedFileRecord>& records,
                     std::uint64_t needing_update, std::chrono::system_clock::time_point now) {
  write_check_log(dir, records.size(), needing_update, now, [&records](std::size_t i, std::string& line) {
    const auto& r = records[i];
    append_check_log_line(line, r.source, r.path, r.needsUpdate, r.expected, r.actual);
  });
}

}  // namespace tavrin
