// AES on Windows: the system's CNG (BCrypt), so no crypto library ships with the launcher.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstring>

#include "platform/platform.hpp"

namespace tavrin::platform {
namespace {

bool run(bool encrypt, const unsigned char (&key)[32], const unsigned char (&iv)[16], unsigned char* data,
         std::size_t size) {
  if (size % 16 != 0 || size > ULONG_MAX) return false;
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0))) return false;
  bool ok = false;
  BCRYPT_KEY_HANDLE handle = nullptr;
  unsigned char chain[16];
  std::memcpy(chain, iv, sizeof chain);  // BCrypt moves the IV along as it goes
  ULONG done = 0;
  if (BCRYPT_SUCCESS(::BCryptSetProperty(alg, BCRYPT_CHAINING_MODE,
                                         reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                         sizeof(BCRYPT_CHAIN_MODE_CBC), 0)) &&
      BCRYPT_SUCCESS(::BCryptGenerateSymmetricKey(alg, &handle, nullptr, 0, const_cast<PUCHAR>(key), 32, 0))) {
    const ULONG n = static_cast<ULONG>(size);
    const NTSTATUS status =
        encrypt ? ::BCryptEncrypt(handle, data, n, nullptr, chain, sizeof chain, data, n, &done, 0)
                : ::BCryptDecrypt(handle, data, n, nullptr, chain, sizeof chain, data, n, &done, 0);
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

}  // namespace tavrin::platform
