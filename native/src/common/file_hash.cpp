/*
 * Hashes a regular file by reading it front to back through one heap buffer, feeding each block to
 * xxHash32 and, when asked, to a platform SHA-256; the path overload forwards with no observer.
 * StreamHash keeps an xxHash32 state on the heap behind an opaque pointer, for bytes that arrive
 * in pieces. The digest helpers print a digest as eight hex digits.
 */
#include "common/file_hash.hpp"

#define XXH_STATIC_LINKING_ONLY  // a stack state avoids an allocation per file
#include <xxhash.h>

#include <memory>
#include <new>
#include <optional>

#include "platform/platform.hpp"

namespace tavrin {

FileHash hash_file(const std::filesystem::path& path, WithSha256 with_sha256) {
  return hash_file(path.c_str(), nullptr, with_sha256);
}

FileHash hash_file(const std::filesystem::path::value_type* path, ReadObserver* observer, WithSha256 with_sha256) {
  const platform::FileStatus st = platform::status(path);
  // Anything but a regular file counts as Missing and is not opened, so a pipe or device is never
  // read.
  if (st.type != platform::FileType::Regular) return {FileHash::Status::Missing, 0, 0, {}};
  auto file = platform::File::open(path, platform::OpenMode::Read);
  if (!file) return {FileHash::Status::Error, 0, 0, {}};
  // The whole file is read once front to back: let the system read ahead aggressively. A file
  // that fits one buffer is read in one go anyway, and the hint would cost it a system call.
  if (st.size > kHashBufferSize) file->advise_sequential();
  // The buffer is left uninitialised; each read fills the part that is hashed.
  auto buffer = std::make_unique_for_overwrite<char[]>(kHashBufferSize);
  XXH32_state_t state;
  XXH32_reset(&state, 0);
  std::optional<platform::Sha256> sha256;
  if (with_sha256 == WithSha256::Yes) sha256.emplace();
  std::uint64_t size = 0;
  for (;;) {
    const auto n = file->read(buffer.get(), kHashBufferSize);
    // A failed read drops whatever was already hashed and reports Error.
    if (!n) return {FileHash::Status::Error, 0, 0, {}};
    // A read of zero bytes marks the end of the file.
    if (*n == 0) break;
    XXH32_update(&state, buffer.get(), *n);
    if (sha256) sha256->update(buffer.get(), *n);
    size += *n;
    if (observer) observer->read(*n);
  }
  FileHash hash{FileHash::Status::Ok, XXH32_digest(&state), size, {}};
  if (sha256) {
    auto text = sha256->finish();
    // A SHA-256 the system cannot finish makes the whole result Error, even though the xxHash
    // digest was good.
    if (!text) return {FileHash::Status::Error, 0, 0, {}};
    hash.sha256 = std::move(*text);
  }
  return hash;
}

// The header holds only a void pointer, so the state is created here; a null state becomes
// bad_alloc.
StreamHash::StreamHash() : state_(XXH32_createState()) {
  if (!state_) throw std::bad_alloc();
  XXH32_reset(static_cast<XXH32_state_t*>(state_), 0);
}
StreamHash::~StreamHash() { XXH32_freeState(static_cast<XXH32_state_t*>(state_)); }
void StreamHash::update(const char* data, std::size_t size) {
  XXH32_update(static_cast<XXH32_state_t*>(state_), data, size);
}
void StreamHash::reset() { XXH32_reset(static_cast<XXH32_state_t*>(state_), 0); }
std::uint32_t StreamHash::digest() const { return XXH32_digest(static_cast<const XXH32_state_t*>(state_)); }

// Fills from the last digit backwards, one low nibble at a time: 0x1A2B becomes "00001a2b".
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
