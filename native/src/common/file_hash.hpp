// Streams a file through xxHash32 (seed 0), and SHA-256 beside it when asked, with one 64 KiB
// buffer, so files of any size hash in constant memory and are read once for both. Used by the
// checks, the download (a file already in place) and the publisher. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrin {

struct FileHash {
  enum class Status {
    Ok,
    Missing,  // no metadata, or not a regular file
    Error,    // exists but could not be opened or read
  };
  Status status = Status::Missing;
  std::uint32_t digest = 0;
  std::uint64_t size = 0;  // the bytes that were hashed (Ok only)
  std::string sha256;      // 64 lower-case hex digits, when asked for (Ok only)
};

enum class WithSha256 : bool { No, Yes };

inline constexpr std::size_t kHashBufferSize = 65536;

FileHash hash_file(const std::filesystem::path& path, WithSha256 with_sha256 = WithSha256::No);
// Told the size of every block as it is read (a check's progress). Called on the hashing thread.
class ReadObserver {
 public:
  virtual void read(std::uint64_t bytes) = 0;

 protected:
  ~ReadObserver() = default;
};

// The same for a path already in the system's form (the checks join theirs into one buffer),
// with an optional observer of the blocks read. A SHA-256 that the system refuses to compute
// makes the file's status Error.
FileHash hash_file(const std::filesystem::path::value_type* path, ReadObserver* observer = nullptr,
                   WithSha256 with_sha256 = WithSha256::No);

// XXH32 (seed 0) of bytes that arrive in pieces: a download's body, hashed as it streams so the
// file never has to be read back. One thread at a time.
class StreamHash {
 public:
  StreamHash();
  ~StreamHash();
  StreamHash(const StreamHash&) = delete;
  StreamHash& operator=(const StreamHash&) = delete;
  void update(const char* data, std::size_t size);
  std::uint32_t digest() const;
  // Back to no bytes seen: a download that starts its file over.
  void reset();

 private:
  void* state_;
};

// Eight lower-case hex digits, zero-padded.
std::string digest_text(std::uint32_t digest);
// The same digits written into `out` (no allocation, for the checks' per-file comparison).
void digest_chars(std::uint32_t digest, char (&out)[8]);

}  // namespace tavrin
