// The operator's release key on the publishing machine: making one (keygen) and signing with it.
// Only the publisher ever holds the private half; launchers carry the public half compiled in
// (LAUNCHER_RELEASE_PUBLIC_KEY_FILE) and verify with the platform seam. Linux only (OpenSSL).
// Blocking; one thread. docs/release-signing.md describes the files.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavrin::publish {

inline constexpr std::string_view kPrivateKeyName = "release.key";
inline constexpr std::string_view kPublicKeyName = "release.pub";

// Makes a new P-256 key pair in `dir` (created when missing): release.key, the private key as an
// unencrypted PKCS#8 PEM file created with mode 0600, and release.pub, the public key's text.
// Refuses to replace either file. Nothing of the private key is printed or returned.
Result<void> generate_release_key(const std::filesystem::path& dir);

// A private release key loaded for signing; freed (and cleared by OpenSSL) on destruction.
class ReleaseSigner {
 public:
  // Reads a release.key; refuses a key that is not an EC key on P-256.
  static Result<ReleaseSigner> load(const std::filesystem::path& key_file);
  ReleaseSigner(ReleaseSigner&&) noexcept;
  ReleaseSigner& operator=(ReleaseSigner&&) noexcept;
  ~ReleaseSigner();

  // The signature over SHA-256 of `message`, as the 128 hex digits of r || s.
  Result<std::string> sign(std::string_view message) const;
  // The public half: the 65 bytes of its uncompressed point.
  const std::string& public_point() const { return public_point_; }

 private:
  struct Key;
  explicit ReleaseSigner(std::unique_ptr<Key> key, std::string point);
  std::unique_ptr<Key> key_;
  std::string public_point_;
};

}  // namespace tavrin::publish
