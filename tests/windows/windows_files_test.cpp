// Where Windows differs from Linux for the launcher's files and its game start: sharing locks,
// the read-only attribute, paths past MAX_PATH, the spellings of one file (case, trailing dots
// and spaces, 8.3 short names) and the names Windows cannot store, and a real PE started
// directly. Runs under wine on the build machine.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include <xxhash.h>

#include "base/windows_names.hpp"
#include "common/file_hash.hpp"
#include "common/small_file.hpp"
#include "download/download.hpp"
#include "folder/manifest_path.hpp"
#include "launch/game_process.hpp"
#include "platform/platform.hpp"
#include "records/compact_manifest.hpp"
#include "records/record_codec.hpp"
#include "support/test_app.hpp"
#include "update/local_file.hpp"
#include "update/update_check.hpp"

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
  auto truncate = platform::File::open(dir / "Data/locked.mpq", platform::OpenMode::Replace);
  ASSERT_FALSE(truncate);
  EXPECT_FALSE(truncate.error().exists);
  CloseHandle(held);
  EXPECT_EQ(test::read_file(dir / "Data/locked.mpq"), "game data");
}

TEST(WindowsFiles, AFileHeldOpenByTheGameIsNotReplacedAndThePartWaits) {
  test::TempDir dir;
  test::write_file(dir / "Wow.exe", "the running game");
  test::write_file(dir / "Wow.exe.tavrin-part", "the new");
  // The running game holds its executable as Windows loads one: readable by others, never deletable.
  const HANDLE held = CreateFileW((dir / "Wow.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto replaced = platform::replace_file(dir / "Wow.exe.tavrin-part", dir / "Wow.exe");
  ASSERT_FALSE(replaced);
  EXPECT_FALSE(replaced.error().empty());
  EXPECT_EQ(test::read_file(dir / "Wow.exe"), "the running game");
  // The part stays whole for the next UPDATE, which goes on from its end.
  auto more = platform::File::open(dir / "Wow.exe.tavrin-part", platform::OpenMode::Append);
  ASSERT_TRUE(more);
  ASSERT_TRUE(more->write_all(" game", 5));
  ASSERT_TRUE(more->close());
  CloseHandle(held);
  ASSERT_TRUE(platform::replace_file(dir / "Wow.exe.tavrin-part", dir / "Wow.exe"));
  EXPECT_EQ(test::read_file(dir / "Wow.exe"), "the new game");
  EXPECT_FALSE(std::filesystem::exists(dir / "Wow.exe.tavrin-part"));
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

// The last segment of `path`'s 8.3 short name, as the system made it.
std::string short_name_of(const fs::path& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return platform::path_to_utf8(fs::path(std::wstring(buffer, n)).filename());
}

std::string digest_of(std::string_view bytes) { return digest_text(XXH32(bytes.data(), bytes.size(), 0)); }

// The checks' pass over `listed` in `dir`, as the update check runs it once the manifest is in.
VerificationOutcome verify(LauncherFolder& folder, const ListDistributionResult& listed) {
  auto manifest = read_compact_manifest(records::write(listed));
  EXPECT_TRUE(manifest) << manifest.error();
  return verify_distribution(*manifest, folder, std::string("1.0"), system_clock());
}

FileEntry entry(std::string path, std::string_view bytes) {
  return FileEntry{"n", std::move(path), bytes.size(), "m", digest_of(bytes), "t"};
}

// The spellings of one file that Windows knows: case (beyond ASCII too), trailing dots and
// spaces, and the 8.3 short name of a file or of a folder above a file not yet there. Each pair
// reaches one file, and has one key.
TEST(WindowsNames, EverySpellingOfOneFileHasOneKey) {
  test::TempDir dir;
  test::write_file(dir / "Data/patch-enUS-long-name.mpq", "patch");
  test::write_file(dir / platform::path_from_utf8("Interface/Long Folder Name/x.lua"), "x");
  const std::string short_file = short_name_of(dir / "Data/patch-enUS-long-name.mpq");
  const std::string short_folder = short_name_of(dir / platform::path_from_utf8("Interface/Long Folder Name"));
  ASSERT_NE(short_file.find('~'), std::string::npos) << short_file;
  ASSERT_NE(short_folder.find('~'), std::string::npos) << short_folder;
  const std::pair<std::string, std::string> same[] = {
      {"Wow.exe", "wOW.EXE"},
      {"Data/x.", "Data/x"},
      {"Data/x. . ", "DATA/X"},
      {"Data/\xC3\x84rger.mpq", "data/\xC3\xA4RGER.MPQ"},
      {"Interface/\xD0\xA8\xD1\x80\xD0\xB8\xD1\x84\xD1\x82", "interface/\xD1\x88\xD0\xA0\xD0\x98\xD0\xA4\xD0\xA2"},
      {"Data/" + short_file, "Data/patch-enUS-long-name.mpq"},
      {"Interface/" + short_folder + "/y.lua", "Interface/Long Folder Name/Y.LUA"},
  };
  for (const auto& [a, b] : same) {
    SCOPED_TRACE(a + " | " + b);
    EXPECT_EQ(path_identity(dir.path(), a), path_identity(dir.path(), b));
    // Written under the long spelling: a write makes its file anew under the name it is given.
    ASSERT_TRUE(write_small_file(dir / platform::path_from_utf8(b), b));
    EXPECT_EQ(read_small_file(dir / platform::path_from_utf8(a), 100), b) << "not one file after all";
  }
  // A short name is only resolved where it stands for something below the folder.
  EXPECT_NE(path_identity(dir.path(), "Data/PATCH~9.MPQ"), path_identity(dir.path(), "Data/patch-9.mpq"));
  EXPECT_NE(path_identity({}, "Data/" + short_file), path_identity({}, "Data/patch-enUS-long-name.mpq"));
  EXPECT_NE(path_identity(dir.path(), "Data/a b"), path_identity(dir.path(), "Data/ab"));
}

// The publisher tells on Linux what Windows takes for one file: its key must be the system's
// for every letter it maps.
TEST(WindowsNames, ThePortableKeyIsTheSystemsForTheLettersItKnows) {
  std::vector<std::string> differ;
  const auto utf8 = [](char32_t c) {
    std::string out;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  };
  // ASCII, Latin-1, Latin Extended-A, the Greek alphabet and Cyrillic: all of each block.
  for (char32_t c = 0x21; c < 0x500; ++c) {
    if (c == '/' || c == '\\' || c == '.' || (c >= 0x7F && c < 0xA0) || (c >= 0x180 && c < 0x386) ||
        (c > 0x3CE && c < 0x400))
      continue;
    std::string name = "x";
    name += utf8(c);
    name += 'x';
    if (windows_name_key(name) != platform::path_identity(name)) {
      char text[16];
      std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
      differ.push_back(text);
    }
  }
  std::string shown;
  for (const auto& d : differ) shown += d + " ";
  EXPECT_TRUE(differ.empty()) << shown;
}

// One file listed twice under two spellings with other bytes: whichever the disk holds, the
// other entry can never match, so nothing may vouch for the manifest. The same bytes under both
// spellings are one file in place.
TEST(WindowsChecks, OneFileUnderTwoSpellingsIsOneEntry) {
  test::TempDir dir;
  test::write_file(dir / "Data/patch-enUS-long-name.mpq", "X");
  const std::string short_file = short_name_of(dir / "Data/patch-enUS-long-name.mpq");
  ASSERT_FALSE(short_file.empty());
  const std::pair<std::string, std::string> spellings[] = {
      {"Wow.exe", "wow.exe"},
      {"Data/x", "Data/x."},
      {"./Data//x", "DATA/X "},
      {"Data/\xC3\x84.mpq", "Data/\xC3\xA4.mpq"},
      {"Data/patch-enUS-long-name.mpq", "Data/" + short_file},
  };
  for (const auto& [first, second] : spellings) {
    SCOPED_TRACE(first + " | " + second);
    LauncherFolder folder(dir.path());
    if (first != "Data/patch-enUS-long-name.mpq") test::write_file(dir / platform::path_from_utf8(first), "X");
    const auto differ = verify(folder, {{entry(first, "X")}, {entry(second, "Y")}});
    EXPECT_TRUE(differ.conflicting);
    EXPECT_EQ(differ.filesNeedingUpdate, 1u);
    EXPECT_FALSE(fs::exists(dir / "version-cache.txt"));

    const auto same = verify(folder, {{entry(first, "X")}, {entry(second, "X")}});
    EXPECT_FALSE(same.conflicting);
    EXPECT_EQ(same.filesNeedingUpdate, 0u);
    EXPECT_EQ(test::read_file(dir / "version-cache.txt"), "1.0");
    fs::remove(dir / "version-cache.txt");
  }
}

// Names Windows cannot store, and other spellings of the launcher's own files: the check never
// opens them nor writes the cache, and the download refuses its list before any request (its
// server does not exist: a request would fail with another text).
TEST(WindowsChecks, NamesWindowsRefusesAndTheLaunchersOwnFilesAreNeverFetched) {
  test::TempDir dir;
  test::write_file(dir / "launcher.lock", "");
  test::write_file(dir / "good.bin", "g");
  const std::string short_lock = short_name_of(dir / "launcher.lock");
  ASSERT_FALSE(short_lock.empty());
  test::TestApp app(dir.path(), Settings{"127.0.0.1", 9, test::kTestKey, ""});
  const std::pair<std::string, std::string> cases[] = {
      {"CON", "The server lists a name Windows cannot store: CON"},
      {"Data/nul.txt", "The server lists a name Windows cannot store: Data/nul.txt"},
      {"Data\\CON .MPQ", "The server lists a name Windows cannot store: Data\\CON .MPQ"},
      {"Wow.exe:stream", "The server lists a name Windows cannot store: Wow.exe:stream"},
      {"Data/a?.mpq", "The server lists a name Windows cannot store: Data/a?.mpq"},
      {"Data/.. /x", "The server lists a name Windows cannot store: Data/.. /x"},
      {"Launcher.LOCK", "The server lists the launcher's own file: Launcher.LOCK"},
      {"version-cache.txt. ", "The server lists the launcher's own file: version-cache.txt. "},
      {"TAVRIN-LAUNCHER-CLI.EXE", "The server lists the launcher's own file: TAVRIN-LAUNCHER-CLI.EXE"},
      {"Data/x.Tavrin-Part", "The server lists the launcher's own file: Data/x.Tavrin-Part"},
      {short_lock, "The server lists the launcher's own file: " + short_lock},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    const auto outcome = verify(app.folder(), {{entry("good.bin", "g"), entry(name, "")}, {}});
    EXPECT_EQ(outcome.filesNeedingUpdate, 1u);
    EXPECT_FALSE(fs::exists(dir / "version-cache.txt"));
    const auto verdicts = check(dir.path(), {normalize_manifest_path(name)});
    EXPECT_EQ(verdicts[0].status, FileHash::Status::Missing);
    auto r = download::download_updates(app, app.folder(), Env{},
                                        DownloadUpdatesArgs{{{"good.bin", "game-files", 1}, {name, "game-files", 0}}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(test::read_file(dir / "launcher.lock"), "");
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
