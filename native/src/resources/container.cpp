#include "resources/container.hpp"

#include <openssl/evp.h>

#include <memory>

namespace tavrin {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

constexpr std::size_t kBlock = 16;
constexpr const char* kInitWord = "InvalidLength";
constexpr const char* kDecryptWord = "Unpad";

}  // namespace

Result<std::string> decrypt_resource(std::string_view body, std::string_view key) {
  return decrypt_resource_in_place(std::string(body), key);
}

Result<std::string> decrypt_resource_in_place(std::string body, std::string_view key) {
  if (body.size() <= kBlock) return fail("Ciphertext too short");
  if (key.size() != 32) return fail(std::string("Cipher init failed: ") + kInitWord);
  if ((body.size() - kBlock) % kBlock != 0) return fail(std::string("Decrypt failed: ") + kDecryptWord);

  auto* iv = reinterpret_cast<const unsigned char*>(body.data());
  // The cipher text is decrypted where it stands, then moved over the IV: one buffer for the
  // body and the plain text.
  auto* data = reinterpret_cast<unsigned char*>(body.data()) + kBlock;
  const std::size_t length = body.size() - kBlock;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), iv) != 1)
    return fail(std::string("Cipher init failed: ") + kInitWord);
  // OpenSSL's own unpadding only accepts pad values up to the block size; the container's rule
  // is wider, so the padding is checked below instead.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int out_len = 0;
  if (EVP_DecryptUpdate(ctx.get(), data, &out_len, data, static_cast<int>(length)) != 1)
    return fail(std::string("Decrypt failed: ") + kDecryptWord);
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), data + out_len, &tail) != 1)
    return fail(std::string("Decrypt failed: ") + kDecryptWord);

  const unsigned char pad = data[length - 1];
  if (pad == 0 || pad > length) return fail(std::string("Decrypt failed: ") + kDecryptWord);
  for (std::size_t k = length - pad; k < length; ++k) {
    if (data[k] != pad) return fail(std::string("Decrypt failed: ") + kDecryptWord);
  }
  body.erase(0, kBlock);
  body.resize(length - pad);
  return body;
}

Result<std::string> encrypt_resource(std::string_view plain, std::string_view key,
                                     std::string_view iv) {
  if (key.size() != 32 || iv.size() != kBlock) return fail("Cipher init failed: InvalidLength");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1)
    return fail("Cipher init failed");
  std::string out(iv);
  out.resize(kBlock + plain.size() + kBlock);
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + kBlock;
  int n = 0, tail = 0;
  if (EVP_EncryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + n, &tail) != 1)
    return fail("Encrypt failed");
  out.resize(kBlock + n + tail);
  return out;
}

}  // namespace tavrin
