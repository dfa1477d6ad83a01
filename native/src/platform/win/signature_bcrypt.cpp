// Release signatures on Windows: the system's CNG verifies ECDSA P-256 over SHA-256, so the
// launcher carries no crypto library. CNG takes the signature as r || s and the hash, not the
// message: both are what the seam hands over already.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/platform.hpp"

namespace tavrin::platform {
namespace {

// SHA-256 of `message` as 32 raw bytes; false when the system refuses.
bool sha256_raw(std::string_view message, unsigned char (&digest)[32]) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  auto* at = reinterpret_cast<PUCHAR>(const_cast<char*>(message.data()));
  std::size_t left = message.size();
  while (ok && left > 0) {
    const ULONG n = static_cast<ULONG>(left < ULONG_MAX ? left : ULONG_MAX);
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, at, n, 0));
    at += n;
    left -= n;
  }
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

}  // namespace

bool ecdsa_p256_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != kP256PublicKeySize || static_cast<unsigned char>(public_key[0]) != 0x04 ||
      signature.size() != kP256SignatureSize)
    return false;
  unsigned char digest[32];
  if (!sha256_raw(message, digest)) return false;

  // BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y without the 0x04 in front.
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, public_key.data() + 1, 64);

  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
  BCRYPT_KEY_HANDLE key = nullptr;
  bool ok = false;
  if (BCRYPT_SUCCESS(::BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                           static_cast<ULONG>(blob.size()), 0))) {
    unsigned char raw[kP256SignatureSize];
    std::memcpy(raw, signature.data(), sizeof raw);
    ok = ::BCryptVerifySignature(key, nullptr, digest, sizeof digest, raw, sizeof raw, 0) == 0;
    ::BCryptDestroyKey(key);
  }
  ::BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

}  // namespace tavrin::platform
