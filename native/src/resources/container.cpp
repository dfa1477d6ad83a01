#include "resources/container.hpp"

#include <cstring>

#include "platform/platform.hpp"

namespace tavrin {
namespace {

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

  unsigned char key_bytes[32], iv[kBlock];
  std::memcpy(key_bytes, key.data(), sizeof key_bytes);
  std::memcpy(iv, body.data(), sizeof iv);
  // The cipher text is decrypted where it stands, then moved over the IV: one buffer for the
  // body and the plain text. The cipher removes no padding: the container's rule is wider than
  // the usual one, so it is checked below.
  auto* data = reinterpret_cast<unsigned char*>(body.data()) + kBlock;
  const std::size_t length = body.size() - kBlock;
  if (!platform::aes256_cbc_decrypt(key_bytes, iv, data, length))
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
  unsigned char key_bytes[32], iv_bytes[kBlock];
  std::memcpy(key_bytes, key.data(), sizeof key_bytes);
  std::memcpy(iv_bytes, iv.data(), sizeof iv_bytes);
  // PKCS#7: 1 to 16 bytes, each holding the count.
  const std::size_t pad = kBlock - plain.size() % kBlock;
  std::string out(iv);
  out.append(plain);
  out.append(pad, static_cast<char>(pad));
  if (!platform::aes256_cbc_encrypt(key_bytes, iv_bytes, reinterpret_cast<unsigned char*>(out.data()) + kBlock,
                                    out.size() - kBlock))
    return fail("Encrypt failed");
  return out;
}

}  // namespace tavrin
