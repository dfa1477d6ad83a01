#include "update/check_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/text.hpp"

namespace tavrin {
namespace {

// Writes one whole line, retrying short writes; a failure drops the rest of that line only.
void write_line(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return "";
  char buf[64];
  const auto n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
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
  // Non-blocking, and only ever into a regular file: a pipe of that name must not stall the scan.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  write_line(fd, "=== Update check at " + utc_stamp(now) + " ===\n");
  std::string line;
  for (std::size_t i = 0; i < count; ++i) {
    line.clear();
    line_of(i, line);
    write_line(fd, line);
  }
  write_line(fd, "Total checked: " + std::to_string(count) +
                     ", needing update: " + std::to_string(needing_update) + "\n");
  ::close(fd);
}

void write_check_log(const std::filesystem::path& dir, const std::vector<CheckedFileRecord>& records,
                     std::uint64_t needing_update, std::chrono::system_clock::time_point now) {
  write_check_log(dir, records.size(), needing_update, now, [&records](std::size_t i, std::string& line) {
    const auto& r = records[i];
    append_check_log_line(line, r.source, r.path, r.needsUpdate, r.expected, r.actual);
  });
}

}  // namespace tavrin
