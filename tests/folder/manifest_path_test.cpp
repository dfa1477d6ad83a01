// The rules for a path from the manifest: normalising, containment, where it lands on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "folder/manifest_path.hpp"

namespace tavrin {
namespace {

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
}

}  // namespace
}  // namespace tavrin
