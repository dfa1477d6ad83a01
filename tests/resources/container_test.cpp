// The container's acceptance rules, checked on bodies whose decrypted bytes are chosen exactly.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "resources/container.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

const std::string kKey = test::kTestKey;
// The container starts with a 16-byte IV, one AES block, so that every body below is this IV
// followed by whole ciphertext blocks.
const std::string kIv = "0123456789abcdef";

// IV + AES-256-CBC of `blocks` without any padding of OpenSSL's: the test decides the bytes.
std::string raw_container(const std::string& blocks, const std::string& key = kKey) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(kIv.data()));
  // With padding off and no final call, OpenSSL adds no block: the last bytes of `blocks` become
  // the padding that the decryptor checks. Each caller passes a multiple of 16 bytes.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // In CBC without padding, whole blocks encrypt to exactly their own length, so `out` needs no
  // spare room.
  std::string out(blocks.size(), '\0');
  int n = 0;
  EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(blocks.data()), static_cast<int>(blocks.size()));
  return kIv + out;
}

TEST(Container, EdgeCases) {
  struct Case {
    const char* name;
    std::string body;
    std::string expect;  // plain text, or "!" + error
  };
  const std::string text28 = "twenty-eight bytes of text!!";
  // Traces: "17_bytes" is the IV plus one byte, not a whole block, so it fails at the unpad step.
  // "all_padding" is one block of 0x10 and decrypts to "". "pad_twenty" shows that a pad value of
  // 20, above the block size, is accepted when 20 matching bytes exist. "pad_longer_than_text"
  // names 17 bytes in a 16-byte plain text and fails.
  const Case cases[] = {
      {"empty", "", "!Ciphertext too short"},
      {"iv_only", std::string(16, 'x'), "!Ciphertext too short"},
      {"17_bytes", std::string(17, 'x'), "!Decrypt failed: Unpad"},
      {"31_bytes", std::string(31, 'x'), "!Decrypt failed: Unpad"},
      {"all_padding", raw_container(std::string(16, '\x10')), ""},
      {"48_bytes", raw_container(std::string(30, 'a') + "\x02\x02"), std::string(30, 'a')},
      {"pad_zero", raw_container(std::string(15, 'a') + '\0'), "!Decrypt failed: Unpad"},
      {"pad_five", raw_container(std::string(11, 'a') + std::string(5, '\x05')), std::string(11, 'a')},
      {"pad_five_broken", raw_container(std::string(11, 'a') + "\x05\x05\x04\x05\x05"), "!Decrypt failed: Unpad"},
      {"pad_twenty", raw_container(text28 + std::string(20, '\x14')), text28},
      {"pad_longer_than_text", raw_container(std::string(15, 'a') + "\x11"), "!Decrypt failed: Unpad"},
  };
  for (const auto& c : cases) {
    auto r = decrypt_resource(c.body, kKey);
    // A leading "!" marks an expected error. The "!" is dropped before the error is compared.
    if (c.expect.starts_with("!")) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.expect.substr(1)) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.expect) << c.name;
    }
  }
}

TEST(Container, WrongKeyIsRejectedByThePadding) {
  // With another key the last byte is garbage; try several IVs so that a lucky valid padding
  // cannot make the test flaky: at least one must fail, and none may return the plain text.
  int failures = 0;
  for (char c = 'a'; c <= 'p'; ++c) {
    std::string iv(16, c);
    // The 19-byte JSON pads to 32 bytes, so each body is an IV plus two blocks.
    auto body = encrypt_resource("{\"version\":\"1.0.7\"}", kKey, iv);
    auto r = decrypt_resource(*body, "OtherKey0123456789abcdefABCDEF01");
    if (!r) {
      EXPECT_EQ(r.error(), "Decrypt failed: Unpad");
      ++failures;
    } else {
      EXPECT_NE(*r, "{\"version\":\"1.0.7\"}");
    }
  }
  // With 16 different IVs, at least one garbage last byte must break the padding.
  EXPECT_GT(failures, 0);
}

TEST(Container, ReadsWhatTheOpensslToolWrites) {
  test::TempDir dir;
  test::write_file(dir / "plain.json", "{\"version\":\"2.0\"}");
  std::string hex_key, hex_iv;
  char buf[3];
  // The tool's -K and -iv options take hex. Each byte becomes two lowercase digits, and `buf`
  // holds those two digits plus the terminator.
  for (unsigned char c : kKey) { std::snprintf(buf, sizeof buf, "%02x", c); hex_key += buf; }
  for (unsigned char c : kIv) { std::snprintf(buf, sizeof buf, "%02x", c); hex_iv += buf; }
  const std::string cmd = "openssl enc -aes-256-cbc -K " + hex_key + " -iv " + hex_iv + " -in " +
                          (dir / "plain.json").string() + " -out " + (dir / "cipher").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The tool writes only ciphertext, so the IV is put in front to give the container layout.
  auto r = decrypt_resource(kIv + test::read_file(dir / "cipher"), kKey);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "{\"version\":\"2.0\"}");
  // Sealing the same text with the same key and IV must match the tool byte for byte, so both
  // sides pad the same way.
  EXPECT_EQ(*encrypt_resource("{\"version\":\"2.0\"}", kKey, kIv), kIv + test::read_file(dir / "cipher"));
}

}  // namespace
}  // namespace tavrin
