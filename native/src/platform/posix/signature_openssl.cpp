// Release signatures on Linux: OpenSSL's libcrypto verifies ECDSA P-256 over SHA-256.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "platform/platform.hpp"

namespace tavrin::platform {
namespace {

// Turns a free function into a stateless deleter type, so each alias below needs no deleter
// argument when it is built.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

// The key of an uncompressed point; OpenSSL refuses a point that is not on the curve.
Key public_key_from_point(std::string_view point) {
  // Accepts only the uncompressed SEC1 form, whose first byte is 0x04. A compressed point is
  // refused here before OpenSSL sees it.
  if (point.size() != kP256PublicKeySize || static_cast<unsigned char>(point[0]) != 0x04) return nullptr;
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1)
    return nullptr;
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  KeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  // EVP_PKEY_PUBLIC_KEY asks for a key with no private part. `key` is set only when fromdata
  // succeeds.
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return Key(key);
}

// r || s as the DER SEQUENCE OpenSSL verifies.
std::string der_signature(std::string_view raw) {
  Sig sig(ECDSA_SIG_new());
  if (!sig) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  // The first 32 bytes are r and the next 32 are s, both big-endian. The caller checks the length
  // first, so both reads stay inside `raw`.
  BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. They are freed here when it
  // fails or when either conversion failed.
  if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  // Called with no buffer, i2d only measures. The second call writes the bytes and moves `out`
  // past them.
  const int size = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (size <= 0) return {};
  std::string der(static_cast<std::size_t>(size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  // An empty result means failure to the caller, since a valid DER signature is never empty.
  if (i2d_ECDSA_SIG(sig.get(), &out) != size) return {};
  return der;
}

}  // namespace

bool ecdsa_p256_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (signature.size() != kP256SignatureSize) return false;
  const Key key = public_key_from_point(public_key);
  const std::string der = der_signature(signature);
  MdCtx md(EVP_MD_CTX_new());
  // The digest is named at init, so `message` is passed whole and hashed inside the verify.
  if (!key || der.empty() || !md ||
      EVP_DigestVerifyInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1)
    return false;
  // Only 1 means a good signature. 0 (mismatch) and a negative value (error) both give false.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace tavrin::platform
