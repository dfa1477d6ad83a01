// The platform seam's contract, the same on every system: these run on Linux and, cross-built,
// under wine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "base/text.hpp"
#include "common/file_hash.hpp"
#include "platform/platform.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using platform::File;
using platform::FileType;
using platform::OpenMode;

std::string read_all(const fs::path& path) {
  auto in = File::open(path, OpenMode::Read);
  EXPECT_TRUE(in) << (in ? "" : in.error().text);
  if (!in) return {};
  std::string out;
  char buf[7];  // small on purpose: reads in several pieces
  for (;;) {
    auto n = in->read(buf, sizeof buf);
    EXPECT_TRUE(n);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

TEST(PlatformPaths, Utf8NamesReachTheDiskAndComeBackUnchanged) {
  test::TempDir dir;
  const std::string name = "ünïcode file \xE2\x9C\x93 \xF0\x9F\x90\x89.bin";  // a check mark, a dragon
  const fs::path path = dir.path() / platform::path_from_utf8("Data/" + name);
  ASSERT_TRUE(platform::create_folders(path.parent_path()));
  auto out = File::open(path, OpenMode::CreateNew);
  ASSERT_TRUE(out) << out.error().text;
  ASSERT_TRUE(out->close());

  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(dir.path() / "Data")) listed.push_back(platform::path_to_utf8(e.path().filename()));
  EXPECT_EQ(listed, std::vector<std::string>{name});
  EXPECT_EQ(platform::path_to_utf8(path).substr(platform::path_to_utf8(dir.path()).size() + 1), "Data/" + name);

  platform::NativeString joined = dir.path().native();
  joined += '/';
  platform::append_utf8(joined, "Data/" + name);
  EXPECT_EQ(platform::status(joined.c_str()).type, FileType::Regular);
}

TEST(PlatformFiles, BytesAreWrittenAndReadAsTheyAre) {
  test::TempDir dir;
  // Line feeds, CR LF, a lone CR, Ctrl-Z and NUL: what a text mode would change or stop at.
  std::string bytes("a\nb\r\nc\rd\x1a" "e\0f", 11);
  for (int i = 0; i < 3000; ++i) bytes += "line\n";
  auto out = File::open(dir / "f.bin", OpenMode::Replace);
  ASSERT_TRUE(out) << out.error().text;
  ASSERT_TRUE(out->write_all(bytes.data(), bytes.size()));
  ASSERT_TRUE(out->sync());
  ASSERT_TRUE(out->close());
  EXPECT_EQ(platform::status(dir / "f.bin").size, bytes.size());
  EXPECT_EQ(read_all(dir / "f.bin"), bytes);
}

TEST(PlatformFiles, OpenModes) {
  test::TempDir dir;
  test::write_file(dir / "old.bin", "old contents");
  fs::create_directory(dir / "folder");

  auto again = File::open(dir / "old.bin", OpenMode::CreateNew);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().exists);
  EXPECT_EQ(test::read_file(dir / "old.bin"), "old contents");

  auto truncated = File::open(dir / "old.bin", OpenMode::Replace);
  ASSERT_TRUE(truncated);
  ASSERT_TRUE(truncated->close());
  EXPECT_EQ(platform::status(dir / "old.bin").size, 0u);

  auto missing = File::open(dir / "missing.bin", OpenMode::Read);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().exists);
  EXPECT_FALSE(missing.error().text.empty());
  EXPECT_FALSE(File::open(dir / "folder", OpenMode::Read));
  EXPECT_FALSE(File::open(dir / "folder", OpenMode::Replace));
  EXPECT_FALSE(File::open(dir / "no-such-folder" / "f", OpenMode::CreateNew));

  EXPECT_EQ(platform::status(dir / "folder").type, FileType::Directory);
  EXPECT_EQ(platform::status(dir / "missing.bin").type, FileType::Missing);
}

// Whoever can write into a shared game folder must not steer the launcher's writes elsewhere: a
// link or a second name at a path the launcher writes is removed, never written through or
// truncated (the file elsewhere keeps its bytes and its single name), a folder there is refused,
// and a file swapped in after the write no longer counts as the one written.
TEST(PlatformFiles, WritesNeverGoThroughALinkOrASecondName) {
  test::TempDir dir;
  const fs::path outside = dir / "outside.bin", at = dir / "at.bin";
  test::write_file(outside, "outside");
  struct Plant {
    const char* name;
    std::function<bool()> plant;
  };
  const Plant plants[] = {
      {"a second name", [&] { std::error_code ec; fs::create_hard_link(outside, at, ec); return !ec; }},
#ifndef _WIN32
      // Wine (8.0) makes no symbolic links or other reparse points, and a Linux link shows through
      // it as the file it names: the Windows build meets only the second name here.
      {"a link", [&] { std::error_code ec; fs::create_symlink(outside, at, ec); return !ec; }},
      {"a dangling link", [&] { std::error_code ec; fs::create_symlink(dir / "nothing", at, ec); return !ec; }},
#endif
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(p.plant()) << "cannot make " << p.name << " here";
    EXPECT_FALSE(File::open(at, OpenMode::Append));
    auto fresh = File::open(at, OpenMode::Replace);
    ASSERT_TRUE(fresh) << fresh.error().text;
    ASSERT_TRUE(fresh->write_all("mine", 4));
    ASSERT_TRUE(fresh->close());
    EXPECT_EQ(test::read_file(outside), "outside");
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    EXPECT_EQ(fs::symlink_status(at).type(), fs::file_type::regular);
    EXPECT_EQ(test::read_file(at), "mine");
    EXPECT_FALSE(fs::exists(dir / "nothing"));
    fs::remove(at);
  }

  fs::create_directory(at);
  EXPECT_FALSE(File::open(at, OpenMode::Replace));
  EXPECT_TRUE(fs::is_directory(at));
  fs::remove(at);

  auto written = File::open(at, OpenMode::Replace);
  ASSERT_TRUE(written);
  const auto id = written->id();
  ASSERT_TRUE(id);
  ASSERT_TRUE(written->close());
  EXPECT_TRUE(platform::own_file_at(at, *id));
  fs::create_hard_link(at, dir / "second.bin");
  EXPECT_FALSE(platform::own_file_at(at, *id)) << "a second name was made meanwhile";
  EXPECT_FALSE(File::open(at, OpenMode::Append)) << "appended to a file with a second name";
  fs::remove(dir / "second.bin");
  EXPECT_TRUE(platform::own_file_at(at, *id));
  fs::rename(at, dir / "moved.bin");
  test::write_file(at, "swapped in");
  EXPECT_FALSE(platform::own_file_at(at, *id));
  EXPECT_FALSE(platform::own_file_at(dir / "missing.bin", *id));

  // The lock file is not written, but a link there is still not the launcher's file.
  fs::remove(at);
  fs::create_hard_link(outside, at);
  {
    auto lock = platform::FolderLock::try_acquire(at);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
  }
  EXPECT_EQ(test::read_file(outside), "outside");
}

TEST(PlatformFolderLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  test::TempDir dir;
  {
    auto first = platform::FolderLock::try_acquire(dir / "lock");
    ASSERT_TRUE(first) << first.error();
    auto second = platform::FolderLock::try_acquire(dir / "lock");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), platform::FolderLock::kHeld);
  }
  EXPECT_TRUE(platform::FolderLock::try_acquire(dir / "lock"));
  EXPECT_FALSE(platform::FolderLock::try_acquire(dir / "no-such-folder" / "lock"));
}

TEST(PlatformDisk, FreeSpaceOfAFolder) {
  test::TempDir dir;
  auto free = platform::free_disk_space(dir.path());
  ASSERT_TRUE(free) << free.error();
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(platform::free_disk_space(dir / "no-such-folder"));

  // A folder and a file in it are on one file system.
  ASSERT_TRUE(platform::create_folder(dir / "sub"));
  ASSERT_TRUE(File::open(dir / "sub" / "file", OpenMode::CreateNew));
  const auto id = platform::file_system_id(dir.path());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(platform::file_system_id(dir / "sub"), id);
  EXPECT_EQ(platform::file_system_id(dir / "sub" / "file"), id);
  EXPECT_FALSE(platform::file_system_id(dir / "no-such-folder"));
}

TEST(PlatformTime, UtcCalendar) {
  const auto tm = platform::utc_calendar(951782400 + 3661);  // 2000-02-29 01:01:01 UTC
  ASSERT_TRUE(tm);
  EXPECT_EQ(tm->tm_year, 100);
  EXPECT_EQ(tm->tm_mon, 1);
  EXPECT_EQ(tm->tm_mday, 29);
  EXPECT_EQ(tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec, 3661);
}

TEST(PlatformCipher, Aes256CbcKnownAnswer) {
  // NIST SP 800-38A, F.2.5 / F.2.6, first block.
  const unsigned char key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                 0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
  const unsigned char iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const unsigned char plain[16] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                                   0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
  const unsigned char cipher[16] = {0xf5, 0x8c, 0x4c, 0x04, 0xd6, 0xe5, 0xf1, 0xba,
                                    0x77, 0x9e, 0xab, 0xfb, 0x5f, 0x7b, 0xfb, 0xd6};
  unsigned char data[16];
  std::memcpy(data, plain, 16);
  ASSERT_TRUE(platform::aes256_cbc_encrypt(key, iv, data, 16));
  EXPECT_EQ(std::memcmp(data, cipher, 16), 0);
  ASSERT_TRUE(platform::aes256_cbc_decrypt(key, iv, data, 16));
  EXPECT_EQ(std::memcmp(data, plain, 16), 0);
  EXPECT_FALSE(platform::aes256_cbc_decrypt(key, iv, data, 15));
}

TEST(PlatformDigest, Sha256KnownAnswers) {
  // FIPS 180-2's examples; the million bytes fed in uneven pieces.
  EXPECT_EQ(platform::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(platform::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  platform::Sha256 hasher;
  const std::string piece(999, 'a');
  std::size_t fed = 0;
  for (; fed + piece.size() <= 1000000; fed += piece.size()) hasher.update(piece.data(), piece.size());
  hasher.update(piece.data(), 1000000 - fed);
  EXPECT_EQ(hasher.finish(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A signature made by another program (the openssl command: `openssl dgst -sha256 -sign` with a
// throwaway P-256 key, its DER turned into r || s) must verify with OpenSSL's library on Linux
// and with CNG under wine; every altered or malformed piece must not.
TEST(PlatformSignature, EcdsaP256KnownAnswerAndForgeries) {
  const auto bytes = [](std::string_view hex) { return *hex_decode(hex); };
  const std::string key = bytes(
      "04b9fa70d72d9f2d9dd282b44860c344e210976409009b8a3d1e676099566e8fa9"
      "bc74e6c738f8bd9a5e49c2efcf573fc8c9544fd453d60715ddbddfdeda43d680");
  const std::string message = "tavrin release key test vector";
  const std::string signature = bytes(
      "83757d080d25a5f4d9e3668a09c8f7f57ca052f5acfaeb8eb66b6f7a26cd59bc"
      "dfd9e7d21ad5f7e3dcca10afa4d5592b8097a974b085883e506b20a820b2992e");
  EXPECT_TRUE(platform::ecdsa_p256_verify(key, message, signature));

  const auto flip = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 1);
    return s;
  };
  const std::string order = bytes("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  const struct {
    const char* what;
    std::string key, message, signature;
  } forgeries[] = {
      {"another message", key, message + ".", signature},
      {"r altered", key, message, flip(signature, 5)},
      {"s altered", key, message, flip(signature, 63)},
      {"r and s swapped", key, message, signature.substr(32) + signature.substr(0, 32)},
      {"r zero", key, message, std::string(32, '\0') + signature.substr(32)},
      {"s the group order", key, message, signature.substr(0, 32) + order},
      {"signature too short", key, message, signature.substr(0, 63)},
      {"signature empty", key, message, ""},
      {"another key", flip(key, 64), message, signature},  // no longer a point of the curve
      {"compressed key", std::string(1, '\x02') + key.substr(1, 32), message, signature},
      {"key without its 0x04", key.substr(1), message, signature},
      {"no key", "", message, signature},
  };
  for (const auto& f : forgeries) EXPECT_FALSE(platform::ecdsa_p256_verify(f.key, f.message, f.signature)) << f.what;
}

}  // namespace
}  // namespace tavrin
