// Local verification: manifest paths, the containment rule, and hashing real files against
// manifest digests.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <random>

#include "support/test_app.hpp"
#include "update/local_file.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

FileEntry entry_with_hash(std::string hash, std::uint64_t size = 0) {
  return FileEntry{"name", "path", size, "2025-01-01", std::move(hash), "bin"};
}

TEST(ManifestPath, NormalisesSeparatorsAndLeadingSlashesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"\\Data\\enUS\\x.bin", "Data/enUS/x.bin"},
      {"//Data//x.bin", "Data//x.bin"},
      {"/\\/a", "a"},
      {"", ""},
      {"///", ""},
      {"\\\\", ""},
      {" Data/./../X.BIN ", " Data/./../X.BIN "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_manifest_path(in), out) << in;
}

TEST(ManifestPath, ParentComponentsDrivePrefixesAndControlCharactersAreNotContained) {
  const std::pair<std::string, bool> cases[] = {
      {"Data/x.bin", true},    {"", true},          {"...", true},       {"a..b/..c", true},
      {"./x", true},           {"a/C:/x", true},    {"1:/x", true},      {"../x", false},
      {"a/../../x", false},    {"a/..", false},     {"..", false},       {"C:/x", false},
      {"c:x", false},          {"Z:", false},       {"a\nb", false},     {std::string("a\0b", 3), false},
      {"\tx", false},          {"x\x7F", false},    {"x\xC2\x85", false}, {"\xC3\xA4 \xC2\xA0", true},
  };
  for (const auto& [path, contained] : cases) EXPECT_EQ(is_contained_path(path), contained) << path;
}

TEST(CheckLocalFile, ComparesTheStreamedDigestWithTheTrimmedLowerCasedHash) {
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
    const auto r = check_local_file(dir / "f.bin", entry_with_hash(c.hash, 12345));  // size plays no part
    EXPECT_EQ(r.needsUpdate, c.needs_update) << c.content << " / " << c.hash;
    EXPECT_EQ(r.actual, c.actual) << c.content << " / " << c.hash;
  }
}

TEST(CheckLocalFile, FilesSpanningManyBuffersHashLikeTheOneShotDigest) {
  test::TempDir dir;
  std::string content(3 * 65536 + 17, '\0');
  std::mt19937 rng(7);
  for (auto& c : content) c = static_cast<char>(rng());
  test::write_file(dir / "big.bin", content);
  char expected[9];
  std::snprintf(expected, sizeof expected, "%08x", XXH32(content.data(), content.size(), 0));
  const auto r = check_local_file(dir / "big.bin", entry_with_hash(expected));
  EXPECT_FALSE(r.needsUpdate);
  EXPECT_EQ(r.actual, expected);
}

TEST(CheckLocalFile, NoRegularFileIsMissingAndAFailedReadIsAnError) {
  test::TempDir dir;
  test::write_file(dir / "target", "hello");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  const auto hello = entry_with_hash("fb0077f9");

  EXPECT_EQ(check_local_file(dir / "absent", hello).actual, "missing");
  EXPECT_EQ(check_local_file(dir / "folder", hello).actual, "missing");
  EXPECT_EQ(check_local_file(dir / "dangling", hello).actual, "missing");
  EXPECT_TRUE(check_local_file(dir / "folder", hello).needsUpdate);
  // Links are followed.
  EXPECT_FALSE(check_local_file(dir / "link", hello).needsUpdate);
  // An empty manifest path names the launcher directory itself.
  EXPECT_EQ(check_entry(dir.path(), normalize_manifest_path("//"), hello).actual, "missing");
  // A regular file whose read fails even for root: this process's memory at address 0.
  const auto unreadable = check_local_file("/proc/self/mem", hello);
  EXPECT_TRUE(unreadable.needsUpdate);
  EXPECT_EQ(unreadable.actual, "error");
}

TEST(CheckEntries, ManyFilesOnSeveralThreadsComeBackInTheirOwnOrder) {
  test::TempDir dir;
  std::vector<FileEntry> entries;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    paths.push_back("Data/f" + std::to_string(i));
    if (i % 3 != 0) test::write_file(dir / paths.back(), std::string(static_cast<std::size_t>(i) * 97, 'x'));
    // Every other present file carries its true digest, the rest a wrong one.
    const std::string content(static_cast<std::size_t>(i) * 97, 'x');
    char digest[9];
    std::snprintf(digest, sizeof digest, "%08x", XXH32(content.data(), content.size(), 0));
    entries.push_back(entry_with_hash(i % 2 ? digest : "00000000"));
  }
  entries.push_back(entry_with_hash("00000000"));
  paths.push_back("../outside");
  std::vector<EntryToCheck> items;
  for (std::size_t i = 0; i < entries.size(); ++i) items.push_back({paths[i], &entries[i]});
  const auto results = check_entries(dir.path(), items);
  ASSERT_EQ(results.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto one = check_entry(dir.path(), paths[i], entries[i]);
    EXPECT_EQ(results[i].actual, one.actual) << paths[i];
    EXPECT_EQ(results[i].needsUpdate, one.needsUpdate) << paths[i];
  }
}

TEST(CheckPaths, DecideAsCheckEntryDoesFromTextsInTheCallersBuffer) {
  test::TempDir dir;
  test::write_file(dir / "Data/a.bin", "hello");
  fs::create_directories(dir / "Data/folder");
  std::string manifest_path = "\\Data\\a.bin", hash = " FB0077F9\n";
  std::vector<FileEntry> entries{entry_with_hash(hash), entry_with_hash("fb0077f9"), entry_with_hash("0"),
                                 entry_with_hash("fb0077f9"), entry_with_hash("fb0077f9")};
  const std::string_view path = normalize_manifest_path_in_place(manifest_path.data(), manifest_path.size());
  const std::string_view expected = expected_digest_in_place(hash.data(), hash.size());
  EXPECT_EQ(path, "Data/a.bin");
  EXPECT_EQ(expected, "fb0077f9");
  const std::vector<std::string_view> paths{path, "Data/a.bin", "Data/a.bin", "Data/folder", "../Data/a.bin"};
  std::vector<std::string> texts;
  for (const auto& e : entries) texts.push_back(expected_digest_text(e.hash));
  std::vector<PathToCheck> items;
  for (std::size_t i = 0; i < paths.size(); ++i) items.push_back({paths[i], texts[i]});
  items[0].expected = expected;
  // Joined both ways: with and without a separator at the end of the folder.
  for (const fs::path& base : {dir.path(), fs::path(dir.path().native() + "/")}) {
    const auto verdicts = check_paths(base, items);
    ASSERT_EQ(verdicts.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto one = check_entry(base, paths[i], entries[i]);
      EXPECT_EQ(actual_text(verdicts[i]), one.actual) << paths[i];
      EXPECT_EQ(verdicts[i].needsUpdate, one.needsUpdate) << paths[i];
    }
  }
  const auto unreadable = check_paths("/proc/self", {{"mem", "fb0077f9"}});
  EXPECT_EQ(actual_text(unreadable[0]), "error");
  EXPECT_TRUE(unreadable[0].needsUpdate);
}

}  // namespace
}  // namespace tavrin
