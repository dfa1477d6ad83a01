// AES on Linux: OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "platform/platform.hpp"

namespace tavrin::platform {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool run(bool encrypt, const unsigned char (&key)[32], const unsigned char (&iv)[16], unsigned char* data,
         std::size_t size) {
  if (size % 16 != 0 || size > INT_MAX) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
    return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int n = 0, tail = 0;
  return EVP_CipherUpdate(ctx.get(), data, &n, data, static_cast<int>(size)) == 1 &&
         EVP_CipherFinal_ex(ctx.get(), data + n, &tail) == 1;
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
