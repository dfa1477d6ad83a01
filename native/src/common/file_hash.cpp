#include "common/file_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define XXH_STATIC_LINKING_ONLY  // a stack state avoids an allocation per file
#include <xxhash.h>

#include <cerrno>
#include <memory>

namespace tavrin {

FileHash hash_file(const std::filesystem::path& path) { return hash_file(path.c_str()); }

FileHash hash_file(const char* path, ReadObserver* observer) {
  struct stat st{};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return {FileHash::Status::Missing, 0};
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {FileHash::Status::Error, 0};
  // The whole file is read once front to back: let the kernel read ahead aggressively. A file
  // that fits one buffer is read in one go anyway, and the hint would cost it a system call.
  if (st.st_size > static_cast<off_t>(kHashBufferSize)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashBufferSize);
  XXH32_state_t state;
  XXH32_reset(&state, 0);
  FileHash result{FileHash::Status::Ok, 0, 0};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kHashBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.status = FileHash::Status::Error;
      break;
    }
    if (n == 0) break;
    XXH32_update(&state, buffer.get(), static_cast<std::size_t>(n));
    result.size += static_cast<std::uint64_t>(n);
    if (observer) observer->read(static_cast<std::uint64_t>(n));
  }
  ::close(fd);
  if (result.status == FileHash::Status::Ok) result.digest = XXH32_digest(&state);
  return result;
}

void digest_chars(std::uint32_t digest, char (&out)[8]) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 7; i >= 0; --i) {
    out[i] = kHex[digest & 0xF];
    digest >>= 4;
  }
}

std::string digest_text(std::uint32_t digest) {
  char text[8];
  digest_chars(digest, text);
  return std::string(text, 8);
}

}  // namespace tavrin
