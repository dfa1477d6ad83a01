// A launcher folder's state: the version cache's rules on a real folder, whatever stands at its
// name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "folder/launcher_folder.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

TEST(VersionCache, ReadWriteRules) {
  test::TempDir dir;
  const auto file = dir / "version-cache.txt";
  LauncherFolder folder(dir.path());
  EXPECT_EQ(folder.read_version_cache(), std::nullopt);
  struct Case {
    std::string content;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"1.0.7\r\n", "1.0.7"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"\xFF\xFE" "1.0", std::nullopt},
      {"\xE2\x80\x83" "2.0\xC2\xA0", "2.0"},  // Unicode white space is trimmed too
  };
  for (const auto& c : cases) {
    test::write_file(file, c.content);
    EXPECT_EQ(folder.read_version_cache(), c.read) << c.content;
  }
  ASSERT_TRUE(folder.write_version_cache("  3.1 \n"));
  EXPECT_EQ(test::read_file(file), "3.1");
  ASSERT_TRUE(folder.write_version_cache(""));
  EXPECT_EQ(test::read_file(file), "");
  EXPECT_EQ(folder.read_version_cache(), std::nullopt);
  auto bad = LauncherFolder(dir / "missing-folder").write_version_cache("1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to write version cache: ")) << bad.error();
  folder.delete_version_cache();
  EXPECT_FALSE(std::filesystem::exists(file));
  folder.delete_version_cache();  // absence is no error

  // Whatever stands at the name, reading gives no version at once and writing leaves it alone.
  std::filesystem::create_directory(file);
  EXPECT_EQ(folder.read_version_cache(), std::nullopt);
  EXPECT_FALSE(folder.write_version_cache("1"));
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  EXPECT_EQ(folder.read_version_cache(), std::nullopt);
  EXPECT_FALSE(folder.write_version_cache("1"));
  EXPECT_TRUE(std::filesystem::is_fifo(file));
  std::filesystem::remove(file);
  std::filesystem::create_symlink("/dev/zero", file);
  EXPECT_EQ(folder.read_version_cache(), std::nullopt);
  std::filesystem::remove(file);
  test::write_file(file, std::string(1024 * 1024 + 1, '1'));  // larger than any version file
  EXPECT_EQ(folder.read_version_cache(), std::nullopt);
}

// The highest signed release a folder accepted: only raised, never read from anything but a
// plain number in a regular file, never waited on; anything else standing at its path is refused,
// since it would keep every later release from being remembered.
TEST(ReleaseSequence, OnlyRisesAndReadsNothingButANumber) {
  test::TempDir dir;
  const auto file = dir / "release-sequence.txt";
  LauncherFolder folder(dir.path());
  const auto read = [&] { return folder.read_highest_sequence().value_or(std::optional<std::uint64_t>(7)); };
  EXPECT_EQ(read(), std::nullopt);
  folder.remember_sequence(200);
  folder.remember_sequence(100);
  EXPECT_EQ(test::read_file(file), "200");
  folder.remember_sequence(18446744073709551615u);
  EXPECT_EQ(read(), 18446744073709551615u);
  EXPECT_FALSE(std::filesystem::exists(dir / "release-sequence.txt.tavrin-part"));

  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {" 42\n", 42}, {"", std::nullopt}, {"-1", std::nullopt}, {"4 2", std::nullopt}, {"0x10", std::nullopt},
      {"18446744073709551616", std::nullopt},  // past 2^64 - 1
  };
  for (const auto& [content, expected] : cases) {
    test::write_file(file, content);
    EXPECT_EQ(read(), expected) << content;
  }
}

TEST(ReleaseSequence, SomethingElseThanAFileAtItsPathIsRefused) {
  test::TempDir dir;
  const auto file = dir / "release-sequence.txt";
  test::write_file(dir / "elsewhere.txt", "300");
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { std::filesystem::create_directory(file); }, "a folder"},
      {[&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "a named pipe"},  // never waited on
      {[&] { std::filesystem::create_symlink(dir / "elsewhere.txt", file); }, "a link"},
  };
  for (const auto& [plant, what] : cases) {
    LauncherFolder folder(dir.path());
    plant();
    const auto sequence = folder.read_highest_sequence();
    ASSERT_FALSE(sequence) << what;
    EXPECT_EQ(sequence.error(), std::string(kSequenceNotAFileText) + what + ": remove it, then try again");
    folder.remember_sequence(400);  // nothing is written through or into it
    EXPECT_EQ(test::read_file(dir / "elsewhere.txt"), "300");
    std::filesystem::remove(file);
  }
}

}  // namespace
}  // namespace tavrin
