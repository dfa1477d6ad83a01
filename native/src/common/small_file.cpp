#include "common/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrin {
namespace {

constexpr int kNotRegular = -2;

// Opens non-blocking (a pipe would otherwise wait for its other end) and keeps the descriptor
// only when it is a regular file: -1 when the open failed (errno tells why), kNotRegular when
// something else stands at the path.
int open_regular(const std::filesystem::path& file, int flags) {
  const int fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kNotRegular;
  }
  return fd;
}

}  // namespace

std::optional<std::string> read_small_file(const std::filesystem::path& file, std::size_t limit) {
  const int fd = open_regular(file, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<void> write_small_file(const std::filesystem::path& file, std::string_view text) {
  const int fd = open_regular(file, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd == kNotRegular) return fail("not a regular file");
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

}  // namespace tavrin
