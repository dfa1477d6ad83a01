// The record of a completed release and the removal of what a later release dropped, on real
// folders: only recorded paths go, only files and links (never what a link points at), and what
// cannot go stays recorded.
#include <gtest/gtest.h>

#include <filesystem>

#include "folder/installed_files.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const ReleasePaths> paths(std::initializer_list<std::string_view> list) {
  auto out = std::make_shared<ReleasePaths>();
  for (auto p : list) add_release_path(*out, p);
  return out;
}

TEST(InstalledFiles, OnlyRecordedPathsTheReleaseNoLongerNamesAreDropped) {
  const struct {
    const char* name;
    std::shared_ptr<const ReleasePaths> installed, release;
    std::vector<std::string> dropped;
  } cases[] = {
      {"same_release", paths({"Wow.exe", "Data/a.MPQ"}), paths({"Wow.exe", "Data/a.MPQ"}), {}},
      {"one_dropped", paths({"Wow.exe", "Data/a.MPQ", "Data/x.MPQ"}), paths({"Wow.exe", "Data/a.MPQ"}), {"Data/x.MPQ"}},
      // One file on the players' Windows machines: the new spelling is that very file.
      {"case_changed", paths({"Data/A.MPQ", "Data/b.mpq. "}), paths({"data/a.mpq", "Data/B.MPQ"}), {}},
      {"added_only", paths({"Wow.exe"}), paths({"Wow.exe", "Data/new.MPQ"}), {}},
      {"listed_twice", paths({"Data/x.MPQ", "DATA/X.mpq"}), paths({"Wow.exe"}), {"Data/x.MPQ"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dropped_paths(*c.installed, *c.release), c.dropped) << c.name;
  }
}

TEST(InstalledFiles, CompletingARemovesFilesAndLinksOnlyAndRecordsWhatStays) {
  test::TempDir dir, outside;
  test::write_file(dir / "Wow.exe", "game");
  test::write_file(dir / "Data/gone.MPQ", "withdrawn archive, changed by the player");
  test::write_file(outside / "target.bin", "not the launcher's");
  fs::create_symlink(outside / "target.bin", dir / "Data/link.MPQ");
  fs::create_directories(dir / "Data/now-a-folder.MPQ/inside");
  test::write_file(dir / "Data/mine.MPQ", "the player's own");

  // No record yet: nothing is removed, whatever the release lacks.
  auto first = plan_completion(dir.path(), paths({"Wow.exe"}), false);
  EXPECT_TRUE(first.dropped.empty());
  EXPECT_TRUE(complete_release(dir.path(), first).removed.empty());
  EXPECT_TRUE(fs::exists(dir / "Data/gone.MPQ"));
  ASSERT_EQ(read_installed_files(dir.path()), *paths({"Wow.exe"}));

  // A record of a release that named them all, then one that names only Wow.exe.
  const auto older = paths({"Wow.exe", "Data/gone.MPQ", "Data/link.MPQ", "Data/now-a-folder.MPQ", "Data/missing.MPQ",
                            "../escape.MPQ", "version-cache.txt"});
  complete_release(dir.path(), plan_completion(dir.path(), older, false));
  ASSERT_EQ(read_installed_files(dir.path()), *older);

  // The operator's switch: the record moves on, nothing goes.
  auto kept = plan_completion(dir.path(), paths({"Wow.exe"}), true);
  EXPECT_TRUE(kept.dropped.empty());

  auto plan = plan_completion(dir.path(), paths({"Wow.exe"}), false);
  const RemovedFiles done = complete_release(dir.path(), plan);
  EXPECT_EQ(done.removed, (std::vector<std::string>{"Data/gone.MPQ", "Data/link.MPQ"}));
  EXPECT_FALSE(fs::exists(dir / "Data/gone.MPQ"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Data/link.MPQ")));
  EXPECT_EQ(test::read_file(outside / "target.bin"), "not the launcher's");
  EXPECT_TRUE(fs::is_directory(dir / "Data/now-a-folder.MPQ/inside"));
  EXPECT_EQ(test::read_file(dir / "Data/mine.MPQ"), "the player's own");
  EXPECT_EQ(test::read_file(dir / "Wow.exe"), "game");
  // What could not go is named and stays recorded, so that the next completion tries again.
  std::vector<std::string> failed;
  for (const auto& [path, why] : done.failed) failed.push_back(path);
  EXPECT_EQ(failed, (std::vector<std::string>{"Data/now-a-folder.MPQ", "../escape.MPQ", "version-cache.txt"}));
  EXPECT_EQ(read_installed_files(dir.path()),
            *paths({"Wow.exe", "Data/now-a-folder.MPQ", "../escape.MPQ", "version-cache.txt"}));
  const std::string log = test::read_file(dir / "update-checked-files.log");
  EXPECT_NE(log.find("removed Data/gone.MPQ (the release no longer names it)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("not removed Data/now-a-folder.MPQ: it is a folder, not a file\n"), std::string::npos) << log;
}

TEST(InstalledFiles, ARecordNotWrittenByTheLauncherNamesNothing) {
  test::TempDir dir;
  test::write_file(dir / "Data/x.MPQ", "x");
  for (const std::string text : {"", "Data/x.MPQ\n", "tavrin installed files v2\nData/x.MPQ\n"}) {
    test::write_file(dir / "installed-files.txt", text);
    EXPECT_EQ(read_installed_files(dir.path()), std::nullopt) << text;
    EXPECT_TRUE(plan_completion(dir.path(), paths({"Wow.exe"}), false).dropped.empty());
  }
  test::write_file(dir / "installed-files.txt", "tavrin installed files v1\nData/x.MPQ\nData/cut");
  EXPECT_EQ(dropped_paths(*read_installed_files(dir.path()), *paths({"Wow.exe"})),
            (std::vector<std::string>{"Data/x.MPQ"}));
}

}  // namespace
}  // namespace tavrin
