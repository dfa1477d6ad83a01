// AES and SHA-256 on Linux: OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "platform/platform.hpp"

namespace tavrin::platform {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// In-place AES-256-CBC for both public functions, which differ only in the direction flag. Returns
// false on a bad size or on any failed OpenSSL step, and the buffer may then be partly changed.
bool run(bool encrypt, const unsigned char (&key)[32], const unsigned char (&iv)[16], unsigned char* data,
         std::size_t size) {
  // Padding is off, so only whole 16-byte blocks are accepted: 48 bytes pass, 50 are refused. The
  // INT_MAX bound is there because EVP_CipherUpdate takes an int length.
  if (size % 16 != 0 || size > INT_MAX) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
    return false;
  // With padding on, encryption would add a block past `size` and decryption would demand a block
  // to strip. With it off, the output is exactly as long as the input.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int n = 0, tail = 0;
  // Every block has already gone through Update, so Final only checks for a partial block and
  // writes nothing.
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

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (state_->ok && size > 0) state_->ok = EVP_DigestUpdate(state_->ctx, data, size) == 1;
}

std::optional<std::string> Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1 || length != 32) return std::nullopt;
  // A finished digest context takes no more data. Marking it failed makes later updates do nothing
  // and a second finish return nullopt.
  state_->ok = false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte gives two lowercase hex digits, high nibble first: 0xA7 gives "a7", so 32 bytes
    // give 64 characters.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

}  // namespace tavrin::platform
