// Which manifests list one file twice in ways that cannot both hold.
#include <gtest/gtest.h>

#include "records/compact_manifest.hpp"
#include "support/test_app.hpp"
#include "update/conflicts.hpp"

namespace tavrin {
namespace {

struct Listed {
  std::string path;
  std::uint64_t size;
  std::string digest;
};

// The manifest's entries as the checks hand them over: `game_files` first, then `updates`.
bool conflicting(const std::vector<Listed>& game_files, const std::vector<Listed>& updates = {}) {
  CompactManifest manifest;
  std::vector<PathToCheck> items;
  for (const auto* list : {&game_files, &updates}) {
    for (const auto& e : *list) {
      (list == &game_files ? manifest.gameFiles : manifest.updates).push_back({.size = e.size});
      items.push_back({e.path, e.digest, e.size});
    }
  }
  test::TempDir dir;
  return has_conflicting_entries(manifest, items, dir.path());
}

TEST(Conflicts, OneFileListedTwiceMustAgreeInSizeAndDigest) {
  EXPECT_FALSE(conflicting({}));
  EXPECT_FALSE(conflicting({{"a.bin", 1, "00000001"}}));
  EXPECT_FALSE(conflicting({{"a.bin", 1, "00000001"}}, {{"a.bin", 1, "00000001"}}));
  EXPECT_TRUE(conflicting({{"a.bin", 1, "00000001"}}, {{"a.bin", 2, "00000001"}}));
  EXPECT_TRUE(conflicting({{"a.bin", 1, "00000001"}, {"b.bin", 1, "00000001"}, {"a.bin", 1, "00000002"}}));
}

// Paths that begin with one another sort next to each other: only the same path is one file.
TEST(Conflicts, PathsThatBeginAlikeAreOtherFiles) {
  EXPECT_FALSE(conflicting({{"Data/a", 1, "00000001"}, {"Data/a.bin", 2, "00000002"}, {"Data/ab", 3, "00000003"},
                            {"Data/a/b", 4, "00000004"}, {"Data", 5, "00000005"}, {"", 6, "00000006"}}));
  EXPECT_TRUE(conflicting({{"Data/a.bin", 2, "00000002"}, {"Data/a", 1, "00000001"}, {"Data/ab", 3, "00000003"}},
                          {{"Data/ab", 3, "00000003"}, {"Data/a", 1, "00000009"}}));
}

}  // namespace
}  // namespace tavrin
