#include "launch/realm_setting.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "common/text.hpp"

namespace tavrin {
namespace {

// A realm file is a few lines: one this large is not the client's, and is left alone.
constexpr std::size_t kLargestRealmFile = 1024 * 1024;

// The whole file, or none when it cannot be opened or read (a folder fails at the read), is
// not a regular file (a pipe would wait for a writer, /dev/zero never ends) or is larger than
// kLargestRealmFile.
std::optional<std::string> read_all(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > kLargestRealmFile) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Create or truncate, then write everything; failures are dropped (the caller's contract).
// Never waits on a pipe that took the file's place.
void write_all(const std::filesystem::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Lines end at LF; a CR right before that LF belongs to the ending. Text after the last LF is a
// last line; a final LF makes no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

}  // namespace

std::string realm_line(RealmForm form, std::string_view host) {
  if (form == RealmForm::Configuration) return "SET realmList \"" + std::string(host) + "\"";
  return "set realmlist " + std::string(host);
}

bool is_realm_line(std::string_view line) {
  const std::string lower = ascii_lower(trim_unicode(line));
  constexpr std::string_view kKeyword = "set realmlist";
  return lower.size() > kKeyword.size() + 1 && lower.starts_with(kKeyword) &&
         (lower[kKeyword.size()] == ' ' || lower[kKeyword.size()] == '\t');
}

void write_realm_setting(const std::filesystem::path& file, std::string_view line) {
  std::error_code ignored;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);

  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) {
    write_all(file, std::string(line) + "\n");
    return;
  }
  const auto old_text = read_all(file);
  if (!old_text || !is_valid_utf8(*old_text)) return;

  std::string text;
  bool found = false;
  bool first = true;
  for (std::string_view l : split_lines(*old_text)) {
    if (!first) text += '\n';
    first = false;
    if (is_realm_line(l)) {
      text += line;
      found = true;
    } else {
      text += l;
    }
  }
  if (!found) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line;
    text += '\n';
  }
  if (old_text->ends_with('\n') && (text.empty() || text.back() != '\n')) text += '\n';
  write_all(file, text);
}

}  // namespace tavrin
