// The SHA-256 a download computes from its part file while writing it: whatever the pieces the
// file grows by and whether or not its thread ran, the digest is that of exactly the part's
// bytes since the last start; a part it cannot read yields no digest at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "download/part_sha256.hpp"
#include "platform/platform.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

constexpr std::size_t kThreadFrom = PartSha256::kThreadFrom;

std::string bytes_of(std::size_t size, std::uint32_t seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Appends `bytes` to the part in pieces, announcing each once it is written, as the download
// does: through the launcher's own file handle, shared for reading as the download opens it.
void write_in_pieces(PartSha256& sha, const std::filesystem::path& part, const std::string& bytes,
                     std::size_t piece, std::uint64_t already = 0) {
  const auto mode = std::filesystem::exists(part) ? platform::OpenMode::Append : platform::OpenMode::CreateNew;
  auto out = platform::File::open(part, mode, platform::Sharing::ReadByOthers);
  ASSERT_TRUE(out) << out.error().text;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    ASSERT_TRUE(out->write_all(bytes.data() + at, n));
    sha.grown(already + at + n);
  }
}

TEST(PartSha256, DigestIsThePartsBytesWhateverTheirPieces) {
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t piece;
  };
  const Case cases[] = {
      {"an empty part", 0, 1},
      {"a small part, read back by the caller", 40000, 1000},
      {"exactly where the thread starts", kThreadFrom, 256 * 1024},
      {"pieces of odd sizes past it", 3 * kThreadFrom + 12345, 100003},
      {"one piece", 2 * kThreadFrom + 1, 2 * kThreadFrom + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const auto part = dir / "big.bin.part";
    const std::string bytes = bytes_of(c.size, static_cast<std::uint32_t>(c.size));
    PartSha256 sha(part);
    write_in_pieces(sha, part, bytes, c.piece);
    EXPECT_EQ(sha.finish(bytes.size()), platform::sha256_hex(bytes));
  }
}

TEST(PartSha256, APartKeptFromBeforeAndContinuedIsHashedWhole) {
  test::TempDir dir;
  const auto part = dir / "f.part";
  const std::string earlier = bytes_of(kThreadFrom + 7, 1), rest = bytes_of(kThreadFrom / 2, 2);
  std::ofstream(part, std::ios::binary).write(earlier.data(), static_cast<std::streamsize>(earlier.size()));
  PartSha256 sha(part);
  sha.grown(earlier.size());  // what an earlier run left, announced at once
  write_in_pieces(sha, part, rest, 65536, earlier.size());
  EXPECT_EQ(sha.finish(earlier.size() + rest.size()), platform::sha256_hex(earlier + rest));
}

TEST(PartSha256, AfterAResetOnlyTheNewBytesCount) {
  // A start-over: the thread lets go of the part before it is removed and made again.
  test::TempDir dir;
  const auto part = dir / "f.part";
  const std::string dropped = bytes_of(2 * kThreadFrom, 3), fresh = bytes_of(kThreadFrom + 99, 4);
  PartSha256 sha(part);
  write_in_pieces(sha, part, dropped, 1 << 20);
  sha.reset();
  std::filesystem::remove(part);
  write_in_pieces(sha, part, fresh, 70001);
  EXPECT_EQ(sha.finish(fresh.size()), platform::sha256_hex(fresh));
  // And after a finished digest: the same hasher serves the next start.
  sha.reset();
  std::filesystem::remove(part);
  write_in_pieces(sha, part, dropped, 1 << 20);
  EXPECT_EQ(sha.finish(dropped.size()), platform::sha256_hex(dropped));
}

TEST(PartSha256, APartThatCannotBeReadWholeHasNoDigest) {
  for (const std::size_t size : {std::size_t{1000}, 2 * kThreadFrom}) {
    SCOPED_TRACE(size);
    test::TempDir dir;
    const auto part = dir / "f.part";
    const std::string bytes = bytes_of(size, 5);
    std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    // Cut behind the launcher's back: fewer bytes than it wrote are there to read.
    std::filesystem::resize_file(part, size / 2);
    PartSha256 sha(part);
    sha.grown(size);
    EXPECT_EQ(sha.finish(size), std::nullopt);
  }
}

TEST(PartSha256, AbandonedMidFileEndsCleanly) {
  // A run cancelled mid-file destroys the hasher unfinished: its thread must stop, not hang.
  test::TempDir dir;
  const auto part = dir / "f.part";
  PartSha256 sha(part);
  write_in_pieces(sha, part, bytes_of(kThreadFrom + 1, 6), kThreadFrom + 1);
}

}  // namespace
}  // namespace tavrin
