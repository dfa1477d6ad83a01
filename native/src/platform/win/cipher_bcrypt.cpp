// AES and SHA-256 on Windows: the system's CNG (BCrypt), so no crypto library ships with the
// launcher.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/platform.hpp"

namespace tavrin::platform {
namespace {

// Same contract as the OpenSSL version: the buffer is changed in place, only whole 16-byte blocks
// are accepted, there is no padding, and any failed step gives false.
bool run(bool encrypt, const unsigned char (&key)[32], const unsigned char (&iv)[16], unsigned char* data,
         std::size_t size) {
  // BCrypt lengths are ULONG, 32 bits on Windows, so a larger buffer is refused rather than cut
  // short by the cast below.
  if (size % 16 != 0 || size > ULONG_MAX) return false;
  BCRYPT_ALG_HANDLE alg = nullptr;
  // Once this succeeds, the provider is closed at the end on every path, success or not.
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0))) return false;
  bool ok = false;
  BCRYPT_KEY_HANDLE handle = nullptr;
  // `iv` is const, and BCrypt writes back into the IV buffer, so it works on a scratch copy.
  unsigned char chain[16];
  std::memcpy(chain, iv, sizeof chain);  // BCrypt moves the IV along as it goes
  ULONG done = 0;
  // The chaining mode is a property of the provider and must be set before the key is made from
  // it. The length counts the terminating NUL.
  if (BCRYPT_SUCCESS(::BCryptSetProperty(alg, BCRYPT_CHAINING_MODE,
                                         reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                         sizeof(BCRYPT_CHAIN_MODE_CBC), 0)) &&
      BCRYPT_SUCCESS(::BCryptGenerateSymmetricKey(alg, &handle, nullptr, 0, const_cast<PUCHAR>(key), 32, 0))) {
    const ULONG n = static_cast<ULONG>(size);
    // Flags 0 means no padding, so the output is as long as the input and is written over it.
    const NTSTATUS status =
        encrypt ? ::BCryptEncrypt(handle, data, n, nullptr, chain, sizeof chain, data, n, &done, 0)
                : ::BCryptDecrypt(handle, data, n, nullptr, chain, sizeof chain, data, n, &done, 0);
    // A short byte count counts as a failure even when the status is success.
    ok = BCRYPT_SUCCESS(status) && done == n;
    ::BCryptDestroyKey(handle);
  }
  ::BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

}  // namespace

bool aes256_cbc_decrypt(const unsigned char (&key)[32], const unsigned char (&iv)[16], unsigned char* data,
                        std::size_t size) {
  return run(false, key, iv, data, size);
}

bool aes256_cbc_encrypt(const unsigned char (&key)[32], const unsigned char (&iv)[16], unsigned char* data,
                        std::size_t size) {
  return run(true, key, iv, data, size);
}

struct Sha256::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
  State() {
    // `ok` is true only when both the provider and the hash object exist. Otherwise every update
    // is a no-op and finish returns nullopt.
    ok = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
         BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  }
  ~State() {
    if (hash) ::BCryptDestroyHash(hash);
    if (alg) ::BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  auto* at = static_cast<unsigned char*>(const_cast<void*>(data));
  // BCrypt takes a ULONG at a time.
  while (state_->ok && size > 0) {
    // Data goes in chunks of at most ULONG_MAX bytes. For example, 5 GiB goes in as ULONG_MAX
    // bytes, then the remaining 1 GiB and one byte.
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, ULONG_MAX));
    state_->ok = BCRYPT_SUCCESS(::BCryptHashData(state_->hash, at, n, 0));
    at += n;
    size -= n;
  }
}

std::optional<std::string> Sha256::finish() {
  unsigned char digest[32];
  if (!state_->ok || !BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) return std::nullopt;
  // A finished hash object takes no more data. Marking it failed keeps update and a second finish
  // from using it.
  state_->ok = false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // Two lowercase digits per byte, high nibble first: 32 bytes give 64 characters.
  for (unsigned char b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return text;
}

}  // namespace tavrin::platform
