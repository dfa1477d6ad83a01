// Streams a file through xxHash32 (seed 0) with one 64 KiB buffer, so files of any size hash in
// constant memory. Used by the checks and by the publisher. Blocking; any thread.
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
};

inline constexpr std::size_t kHashBufferSize = 65536;

FileHash hash_file(const std::filesystem::path& path);
// Told the size of every block as it is read (a check's progress). Called on the hashing thread.
class ReadObserver {
 public:
  virtual void read(std::uint64_t bytes) = 0;

 protected:
  ~ReadObserver() = default;
};

// The same for a path already in the system's form (the checks join theirs into one buffer),
// with an optional observer of the blocks read.
FileHash hash_file(const std::filesystem::path::value_type* path, ReadObserver* observer = nullptr);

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
