// Local verification: hashing real files against manifest digests, on several threads.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <random>

#include "support/test_app.hpp"
#include "update/local_file.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// One file's verdict against `hash` as the manifest spells it (normalised as the checks do).
FileVerdict check_one(const fs::path& dir, std::string_view relative_path, std::string hash) {
  const std::string_view expected = expected_digest_in_place(hash.data(), hash.size());
  return check_paths(dir, {{relative_path, expected, 0}}).at(0);
}

std::string xxh32_text(const std::string& content) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", XXH32(content.data(), content.size(), 0));
  return text;
}

TEST(CheckPaths, ComparesTheStreamedDigestWithTheTrimmedLowerCasedHash) {
  test::TempDir dir;
  struct Case {
    std::string content, hash;
    bool needs_update;
    std::string actual;
  };
  const Case cases[] = {
      {"", "02cc5d05", false, "02cc5d05"},
      {"hello", "  FB0077F9\n", false, "fb0077f9"},
      {"hello", "\xE2\x80\x83" "fb0077f9\xE3\x80\x80", false, "fb0077f9"},  // Unicode spaces
      {"file-569", "0000e746", false, "0000e746"},
      {"file-569", "e746", true, "0000e746"},  // leading zeros are part of the text
      {"hello", "0xfb0077f9", true, "fb0077f9"},
      {"hello", "fb0077f", true, "fb0077f9"},
  };
  for (const auto& c : cases) {
    test::write_file(dir / "f.bin", c.content);
    const auto r = check_one(dir.path(), "f.bin", c.hash);
    EXPECT_EQ(r.needsUpdate, c.needs_update) << c.content << " / " << c.hash;
    EXPECT_EQ(actual_text(r), c.actual) << c.content << " / " << c.hash;
  }
}

TEST(CheckPaths, FilesSpanningManyBuffersHashLikeTheOneShotDigest) {
  test::TempDir dir;
  std::string content(3 * 65536 + 17, '\0');
  std::mt19937 rng(7);
  for (auto& c : content) c = static_cast<char>(rng());
  test::write_file(dir / "big.bin", content);
  const auto r = check_one(dir.path(), "big.bin", xxh32_text(content));
  EXPECT_FALSE(r.needsUpdate);
  EXPECT_EQ(actual_text(r), xxh32_text(content));
}

TEST(CheckPaths, NoRegularFileIsMissingAndAFailedReadIsAnError) {
  test::TempDir dir;
  test::write_file(dir / "target", "hello");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // "" (an empty manifest path) names the launcher directory itself; "../target" is never opened.
  for (const char* path : {"absent", "folder", "dangling", "", "../target"}) {
    const auto r = check_one(dir.path(), path, "fb0077f9");
    EXPECT_EQ(actual_text(r), "missing") << path;
    EXPECT_TRUE(r.needsUpdate) << path;
  }
  EXPECT_FALSE(check_one(dir.path(), "link", "fb0077f9").needsUpdate);  // links are followed
  // A regular file whose read fails even for root: this process's memory at address 0. Joined
  // both ways: with and without a separator at the end of the folder.
  for (const fs::path& base : {fs::path("/proc/self"), fs::path("/proc/self/")}) {
    const auto unreadable = check_one(base, "mem", "fb0077f9");
    EXPECT_TRUE(unreadable.needsUpdate);
    EXPECT_EQ(actual_text(unreadable), "error");
  }
}

TEST(CheckPaths, ManyFilesOnSeveralThreadsComeBackInTheirOwnOrder) {
  test::TempDir dir;
  std::vector<std::string> paths, digests;
  for (int i = 0; i < 300; ++i) {
    paths.push_back("Data/f" + std::to_string(i));
    const std::string content(static_cast<std::size_t>(i) * 97, 'x');
    if (i % 3 != 0) test::write_file(dir / paths.back(), content);
    // Every other present file carries its true digest, the rest a wrong one.
    digests.push_back(i % 2 ? xxh32_text(content) : "00000000");
  }
  std::vector<PathToCheck> items;
  for (std::size_t i = 0; i < paths.size(); ++i) items.push_back({paths[i], digests[i], 0});
  const auto verdicts = check_paths(dir.path(), items);
  ASSERT_EQ(verdicts.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto one = check_one(dir.path(), paths[i], digests[i]);
    EXPECT_EQ(actual_text(verdicts[i]), actual_text(one)) << paths[i];
    EXPECT_EQ(verdicts[i].needsUpdate, !(i % 3 != 0 && i % 2 == 1)) << paths[i];
  }
}

}  // namespace
}  // namespace tavrin
