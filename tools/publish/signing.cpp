/*
 * Makes and uses the ECDSA P-256 release key through OpenSSL's EVP API. generate_release_key
 * writes a new owner-only private key in PEM and the public point's text beside it, refusing to
 * replace either file. ReleaseSigner::load reads the private PEM back, requires a P-256 key and
 * keeps it with its uncompressed point. sign makes SHA-256 ECDSA signatures and re-encodes them
 * from DER to hex of r followed by s. The EVP_PKEY lives in ReleaseSigner::Key and is freed by
 * PkeyFree when the signer is destroyed.
 */
#include "tools/publish/signing.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <system_error>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "resources/release.hpp"

namespace tavrin::publish {
namespace fs = std::filesystem;
namespace {

// Deleter so that Pkey frees its key with EVP_PKEY_free.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The uncompressed point of an EC key on P-256; empty for any other key.
std::string p256_point(EVP_PKEY* key) {
  // If the group name does not fit in 64 bytes the query fails, and the key is treated as not
  // P-256.
  char group[64] = {};
  std::size_t group_len = 0;
  if (EVP_PKEY_is_a(key, "EC") != 1 ||
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_len) != 1 ||
      std::string_view(group, group_len) != "prime256v1")
    return {};
  // Asked for uncompressed, whatever form the key file was written with.
  EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
  // The point must fill the buffer exactly and begin with 0x04, the uncompressed-point tag;
  // anything else yields an empty string, which callers treat as failure.
  unsigned char point[platform::kP256PublicKeySize];
  std::size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &len) != 1 ||
      len != sizeof point || point[0] != 0x04)
    return {};
  return std::string(reinterpret_cast<char*>(point), len);
}

// CreateNew fails on an existing file, so an existing key file is refused rather than overwritten.
Result<void> write_new_file(const fs::path& path, std::string_view bytes, bool private_file) {
  auto file = platform::File::open(path, platform::OpenMode::CreateNew);
  if (!file) {
    if (file.error().exists) return fail("refusing to replace " + path.string());
    return fail("cannot create " + path.string() + ": " + file.error().text);
  }
  if (private_file) {
    // Narrowed while still empty: the key's bytes never sit in a file others may read.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    // If the file cannot be made private, it is closed and removed while still empty, so no file
    // is left behind.
    if (ec) {
      (void)file->close();
      fs::remove(path, ec);
      return fail("cannot make " + path.string() + " private: " + ec.message());
    }
  }
  // Write, sync and close are each checked, so a reported success means the bytes reached the
  // disk.
  if (auto w = file->write_all(bytes.data(), bytes.size()); !w) return fail("cannot write " + path.string() + ": " + w.error());
  if (auto s = file->sync(); !s) return fail("cannot write " + path.string() + ": " + s.error());
  if (auto c = file->close(); !c) return fail("cannot write " + path.string() + ": " + c.error());
  return {};
}

}  // namespace

struct ReleaseSigner::Key {
  Pkey pkey;
};

Result<void> generate_release_key(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
  const fs::path private_path = dir / kPrivateKeyName, public_path = dir / kPublicKeyName;
  // Either file existing blocks the run, so a half-made pair also stops a new key.
  if (fs::exists(private_path, ec) || fs::exists(public_path, ec))
    return fail("refusing to replace the key in " + dir.string() + " (a release key is made once)");

  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return fail("OpenSSL could not make a P-256 key");
  // The point is checked before anything is written, so a failure here leaves no files.
  const std::string point = p256_point(key.get());
  if (point.empty()) return fail("OpenSSL made a key without a P-256 point");

  // A secure-memory BIO holds the private PEM. A null cipher writes it unencrypted, which load can
  // read without a passphrase.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_secmem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail("OpenSSL could not write the private key");
  char* pem = nullptr;
  const long pem_len = BIO_get_mem_data(bio.get(), &pem);
  if (pem_len <= 0) return fail("OpenSSL could not write the private key");

  // The private key is written first; the public text is written only after it succeeds.
  if (auto w = write_new_file(private_path, std::string_view(pem, static_cast<std::size_t>(pem_len)), true); !w)
    return w;
  return write_new_file(public_path, release_public_key_text(point), false);
}

ReleaseSigner::ReleaseSigner(std::unique_ptr<Key> key, std::string point)
    : key_(std::move(key)), public_point_(std::move(point)) {}
ReleaseSigner::ReleaseSigner(ReleaseSigner&&) noexcept = default;
ReleaseSigner& ReleaseSigner::operator=(ReleaseSigner&&) noexcept = default;
ReleaseSigner::~ReleaseSigner() = default;

Result<ReleaseSigner> ReleaseSigner::load(const fs::path& key_file) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(key_file.c_str(), "rb"), BIO_free);
  if (!bio) return fail("cannot read the release key " + key_file.string());
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    // The public half is the likeliest mistake: it sits beside the private one.
    std::ifstream in(key_file, std::ios::binary);
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (read_release_public_key(text))
      return fail(key_file.string() + " is the public half of a release key: sign with the private " +
                  std::string(kPrivateKeyName) + " made beside it");
    return fail(key_file.string() + " is not a private key in PEM (make one with tavrin-publish keygen)");
  }
  // A PEM private key of any other type or curve is refused here.
  std::string point = p256_point(key.get());
  if (point.empty()) return fail(key_file.string() + " is not a P-256 key (make one with tavrin-publish keygen)");
  return ReleaseSigner(std::make_unique<Key>(Key{std::move(key)}), std::move(point));
}

Result<std::string> ReleaseSigner::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t der_len = 0;
  // The first EVP_DigestSign call, with no buffer, only reports the largest DER length. The second
  // call writes the signature and lowers der_len to its actual length, which d2i then parses.
  if (!md || EVP_DigestSignInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key_->pkey.get(), nullptr) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &der_len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    return fail("OpenSSL could not sign");
  std::string der(der_len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &der_len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return fail("OpenSSL could not sign");
  // OpenSSL writes the DER SEQUENCE of r and s; the launcher's format is r || s.
  const auto* at = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der_len)),
                                                             ECDSA_SIG_free);
  if (!sig) return fail("OpenSSL wrote a signature it cannot read back");
  unsigned char raw[platform::kP256SignatureSize];
  // r and s are each left-padded to 32 bytes; BN_bn2binpad returns -1 when a value does not fit.
  // raw is then r followed by s, which hex-encodes to twice its size in characters.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw + 32, 32) != 32)
    return fail("OpenSSL wrote a signature out of range");
  return hex_encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
}

}  // namespace tavrin::publish
