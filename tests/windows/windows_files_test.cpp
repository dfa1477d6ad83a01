// Where Windows differs from Linux for the launcher's files and its game start: sharing locks,
// the read-only attribute, paths past MAX_PATH, names that differ only in case, and a real PE
// started directly. Runs under wine on the build machine.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "common/file_hash.hpp"
#include "common/small_file.hpp"
#include "launch/game_process.hpp"
#include "platform/platform.hpp"
#include "support/test_app.hpp"
#include "update/local_file.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// The verdicts of the checks' per-file path for `paths` below `dir`.
std::vector<FileVerdict> check(const fs::path& dir, const std::vector<std::string>& paths) {
  std::vector<PathToCheck> items;
  for (const auto& p : paths) items.push_back({p, ""});
  return check_paths(dir, items);
}

TEST(WindowsFiles, AFileHeldWithoutSharingIsAnErrorNotMissingAndIsNotOverwritten) {
  test::TempDir dir;
  test::write_file(dir / "Data/locked.mpq", "game data");
  // Another program (the running game, an antivirus) holding the file without sharing.
  const HANDLE held = CreateFileW((dir / "Data/locked.mpq").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(hash_file(dir / "Data/locked.mpq").status, FileHash::Status::Error);
  EXPECT_EQ(check(dir.path(), {"Data/locked.mpq"})[0].status, FileHash::Status::Error);
  auto written = write_small_file(dir / "Data/locked.mpq", "new");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
  auto truncate = platform::File::open(dir / "Data/locked.mpq", platform::OpenMode::Truncate);
  ASSERT_FALSE(truncate);
  EXPECT_FALSE(truncate.error().exists);
  CloseHandle(held);
  EXPECT_EQ(test::read_file(dir / "Data/locked.mpq"), "game data");
}

TEST(WindowsFiles, AReadOnlyFileIsCheckedLikeAnyOther) {
  // Files copied from a disc keep the read-only attribute. Whether replacing one is refused
  // depends on the account (wine run as root ignores the attribute), so only the reading side
  // is pinned here: such a file is found, read and hashed.
  test::TempDir dir;
  test::write_file(dir / "Data/from-disc.mpq", "hello");
  ASSERT_TRUE(SetFileAttributesW((dir / "Data/from-disc.mpq").c_str(), FILE_ATTRIBUTE_READONLY));
  const auto verdicts = check(dir.path(), {"Data/from-disc.mpq"});
  ASSERT_EQ(verdicts[0].status, FileHash::Status::Ok);
  EXPECT_EQ(digest_text(verdicts[0].digest), "fb0077f9");
  EXPECT_EQ(read_small_file(dir / "Data/from-disc.mpq", 100), "hello");
}

TEST(WindowsFiles, PathsPastMaxPathAreCreatedWrittenAndChecked) {
  test::TempDir dir;
  std::string relative = "Data";
  while (relative.size() < 300) relative += "/a folder with a long name äöü";
  relative += "/file.bin";
  ASSERT_GT((dir.path().native() + platform::path_from_utf8(relative).native()).size(), 300u);
  const fs::path full = dir.path() / platform::path_from_utf8(relative);
  ASSERT_TRUE(platform::create_folders(full.parent_path()));
  auto out = platform::File::open(full, platform::OpenMode::CreateNew);
  ASSERT_TRUE(out) << out.error().text;
  ASSERT_TRUE(out->write_all("hello", 5));
  ASSERT_TRUE(out->close());
  EXPECT_EQ(platform::status(full).type, platform::FileType::Regular);
  EXPECT_EQ(platform::status(full).size, 5u);
  const auto verdicts = check(dir.path(), {relative});
  ASSERT_EQ(verdicts[0].status, FileHash::Status::Ok);
  EXPECT_EQ(digest_text(verdicts[0].digest), "fb0077f9");  // xxhsum -H0 of "hello"
  ASSERT_TRUE(write_small_file(full, "bye"));
  EXPECT_EQ(read_small_file(full, 100), "bye");
}

TEST(WindowsFiles, NamesDifferingOnlyInCaseAreOneFile) {
  test::TempDir dir;
  test::write_file(dir / "Data/Patch-A.MPQ", "patch");
  // A manifest that spells the name differently still finds the file on this system: the
  // check compares its bytes instead of calling it missing.
  const auto verdicts = check(dir.path(), {"Data/Patch-A.MPQ", "data/patch-a.mpq"});
  EXPECT_EQ(verdicts[0].status, FileHash::Status::Ok);
  EXPECT_EQ(verdicts[1].status, FileHash::Status::Ok);
  EXPECT_EQ(verdicts[0].digest, verdicts[1].digest);
  auto again = platform::File::open(dir / "DATA/PATCH-A.mpq", platform::OpenMode::CreateNew);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().exists);
}

TEST(WindowsLaunch, APeStartsDirectlyInItsFolderWithNothingOnItsInput) {
  test::TempDir dir;
  const fs::path game = dir / platform::path_from_utf8("Spiel Ordner ü");
  fs::create_directories(game / "Data/enUS");
  fs::copy_file(TAVRIN_PROBE_EXE, game / "Wow.exe");
  test::write_file(game / "Data/enUS/realmlist.wtf", "set realmlist localhost\n");
  ASSERT_TRUE(start_game(game / "Wow.exe", game, ""));
  // The probe writes its working folder last; give a cold wine a generous while to start it.
  for (int i = 0; i < 600 && test::read_file(game / "wow-cwd.txt").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(test::read_file(game / "wow-cwd.txt"), platform::path_to_utf8(game));
  EXPECT_EQ(test::read_file(game / "wow-started.txt"),
            "stdin bytes: 0\nData/enUS/realmlist.wtf: set realmlist localhost\nWTF/Config.wtf: (none)\n");

  auto missing = start_game(game / "NotThere.exe", game, "");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace tavrin
