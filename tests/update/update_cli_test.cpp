// The update check end to end through the headless test driver, against a tree made by the
// publisher and served over HTTPS on the driver's fixed port.
#include <gtest/gtest.h>

#include <fstream>

#include "support/cli_driver.hpp"
#include "support/published_site.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(UpdateCheckThroughTheDriver, EmptyFolderThenCopiedFilesThenTheShortcut) {
  test::TempDir tree, game;
  const test::PublishedSite published(tree.path());
  test::write_file(tree / "client/Wow.exe", "MZ game");
  test::write_file(tree / "client/Data/common.bin", std::string(70000, 'c'));
  test::write_file(tree / "client/Data/enUS/locale.bin", "locale");
  test::write_file(tree / "updates/Data/patch-4.bin", "patch");
  ASSERT_TRUE(published.publish("1.0.7"));
  // The driver's port is fixed at build time; ctest keeps other users of it away meanwhile.
  const auto server = published.serve();
  const std::string request = "{\"id\":1,\"cmd\":\"check_for_updates\"}\n";
  const std::string verifying = R"({"event":"update-check-phase","payload":"verifying"})";

  auto first = test::driver_lines(request, game.path());
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], verifying);
  // Then the folder's description (the free space depends on the machine).
  EXPECT_TRUE(first[1].starts_with(
      R"({"id":1,"ok":{"upToDate":false,"filesNeedingUpdate":4,"filesToDownload":[)"
      R"({"path":"Data/common.bin","source":"game-files","size":70000},)"
      R"({"path":"Data/enUS/locale.bin","source":"game-files","size":6},)"
      R"({"path":"Wow.exe","source":"game-files","size":7},)"
      R"({"path":"Data/patch-4.bin","source":"updates","size":5}],"totalFiles":4,"totalBytes":70018,"freeBytes":)"))
      << first[1];
  EXPECT_EQ(first[1].find("folderNotWritable"), std::string::npos) << first[1];
  EXPECT_FALSE(fs::exists(game / "version-cache.txt"));

  fs::copy(tree / "client", game.path(), fs::copy_options::recursive);
  fs::copy(tree / "updates", game.path(), fs::copy_options::recursive | fs::copy_options::skip_existing);
  auto second = test::driver_lines(request, game.path());
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], verifying);
  EXPECT_EQ(second[1], R"({"id":1,"ok":{"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":false}})");
  EXPECT_EQ(test::read_file(game / "version-cache.txt"), "1.0.7");
  const std::string log = test::read_file(game / "update-checked-files.log");
  EXPECT_TRUE(log.ends_with("\nTotal checked: 4, needing update: 0\n")) << log;

  const auto manifests = server.count("/downloads/listfile.nv");
  EXPECT_EQ(test::driver_lines(request, game.path()),
            std::vector<std::string>{R"({"id":1,"ok":{"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":false}})"});
  EXPECT_EQ(server.count("/downloads/listfile.nv"), manifests);
  EXPECT_EQ(test::read_file(game / "update-checked-files.log"), log);
}

}  // namespace
}  // namespace tavrin
