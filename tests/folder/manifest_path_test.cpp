// The rules for a path from the manifest: normalising, containment, where it lands on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "folder/manifest_path.hpp"
#include "folder/own_files.hpp"

namespace tavrin {
namespace {

TEST(ManifestPath, NormalisesSeparatorsAndDropsEmptyAndDotSegments) {
  const std::pair<std::string, std::string> cases[] = {
      {"\\Data\\enUS\\x.bin", "Data/enUS/x.bin"},
      {"//Data//x.bin", "Data/x.bin"},
      {"./Data/x", "Data/x"},
      {"Data/./x", "Data/x"},
      {"Data\\.\\x\\", "Data/x"},
      {"/\\/a", "a"},
      {"", ""},
      {"///", ""},
      {"./.", ""},
      {"\\\\", ""},
      // What is not an empty or "." segment stays as it is, for the rules below to judge.
      {" Data/./../X.BIN ", " Data/../X.BIN "},
      {"a/../b", "a/../b"},
      {"..././.x/x.", ".../.x/x."},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(normalize_manifest_path(in), out) << in;
    std::string buffer = in;
    EXPECT_EQ(normalize_manifest_path_in_place(buffer.data(), buffer.size()), out) << in;
  }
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

TEST(ManifestPath, OnlyPathsThatStayInsideAreAccepted) {
  for (const char* unsafe : {"../x", "a/../../x", "a\\..\\..\\x", "..", "a/..", "/etc/passwd",
                             "\\x", "\\\\server\\share\\x", "C:/x", "c:x", "C:\\Windows\\x"}) {
    EXPECT_TRUE(escapes_directory(unsafe)) << unsafe;
  }
  for (const char* safe : {"Data/a.MPQ", "Data\\a.MPQ", "..a/b", "a../b", "a/.../b", "a/./b",
                           "Data/C:/x", "1:x", "", "a b/ä"}) {
    EXPECT_FALSE(escapes_directory(safe)) << safe;
  }
  EXPECT_EQ(local_path("/games/wow", "Data\\Sub\\a.txt"), std::filesystem::path("/games/wow/Data/Sub/a.txt"));
  EXPECT_EQ(local_path("/games/wow", "./Data//Sub/./a.txt"), std::filesystem::path("/games/wow/Data/Sub/a.txt"));
}

TEST(ManifestPath, TheLaunchersOwnFilesAreKnownByEachSystemsRules) {
  struct Case {
    std::string path;
    bool posix, windows;
  };
  const Case cases[] = {
      {"version-cache.txt", true, true},     {"launcher.lock", true, true},
      {"update-checked-files.log", true, true}, {"tavrin-launcher", true, true},
      {"tavrin-launcher.exe", true, true},   {"tavrin-launcher-cli", true, true},
      {"tavrin-launcher-cli.exe", true, true},
      // A part file anywhere, and a folder named like one (the part file beside it).
      {"Data/x.mpq.tavrin-part", true, true}, {".tavrin-part", true, true}, {"Data/x.tavrin-part/y", true, true},
      // Other spellings of one name are one file only on Windows.
      {"Launcher.LOCK", false, true},        {"launcher.lock. ", false, true},
      {"TAVRIN-LAUNCHER.EXE", false, true},  {"Data/x.TAVRIN-PART", false, true},
      // The fixed names only at the top; other names that merely contain them.
      {"Data/launcher.lock", false, false},  {"Data/tavrin-launcher.exe", false, false},
      {"launcher.lock.bak", false, false},   {"x.tavrin-partial", false, false},
      {"Wow.exe", false, false},             {"tavrin-launcher-cli-test", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_launcher_file(c.path, false), c.posix) << c.path;
    EXPECT_EQ(is_launcher_file(c.path, true), c.windows) << c.path;
  }
}

// Linux keeps every name it is given and tells files apart by their bytes; Windows' rules are the
// Windows suite's to show.
TEST(ManifestPath, OnLinuxANameIsItsBytes) {
  const std::filesystem::path dir = "/nonexistent/game";
  EXPECT_EQ(judge_listed_name(dir, "Data/CON.MPQ"), ListedName::GameFile);
  EXPECT_EQ(judge_listed_name(dir, "Wow.exe"), ListedName::GameFile);
  EXPECT_EQ(judge_listed_name(dir, "Launcher.lock"), ListedName::GameFile);
  EXPECT_EQ(judge_listed_name(dir, "launcher.lock"), ListedName::LauncherFile);
  EXPECT_EQ(judge_listed_name(dir, "Data/a.tavrin-part"), ListedName::LauncherFile);
  EXPECT_NE(path_identity(dir, "Wow.exe"), path_identity(dir, "wow.exe"));
  EXPECT_NE(path_identity(dir, "Data/x."), path_identity(dir, "Data/x"));
  EXPECT_EQ(path_identity(dir, "Data/x"), "Data/x");
}

}  // namespace
}  // namespace tavrin
