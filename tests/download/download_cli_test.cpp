// The whole road through the headless driver: a check on an empty folder, the download of its
// list, a second check that finds everything in place, against a published tree over HTTPS.
#include <gtest/gtest.h>

#include <fstream>

#include "records/json.hpp"
#include "records/records.hpp"
#include "support/cli_driver.hpp"
#include "support/published_site.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> run_driver(const fs::path& dir, const std::string& request) {
  return test::driver_lines(request + "\n", dir);
}

// The "ok" value of the answer with id 1, as JSON text; none on an error answer, whose text
// goes to `error`.
std::optional<std::string> ok_value(const std::vector<std::string>& lines, std::string* error = nullptr) {
  auto got = test::answers(lines);
  if (!got.count("1")) return std::nullopt;
  if (got["1"].error && error) *error = *got["1"].error;
  return got["1"].ok;
}

std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DownloadThroughTheDriver, CheckDownloadCheckLeavesAPublishedCopy) {
  test::TempDir tree, game;
  const test::PublishedSite published(tree.path());
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  test::write_file(tree / "client/Wow.exe", "MZ\x90\x00 game");
  test::write_file(tree / "client/Data/common.MPQ", big);
  test::write_file(tree / "client/Data/enUS/realmlist.wtf", "set realmlist old\r\n");
  test::write_file(tree / "client/Interface/AddOns/My Addon/\xC3\xA4 notes.txt", "addon");
  test::write_file(tree / "client/empty.txt", "");
  test::write_file(tree / "updates/Data/patch-4.MPQ", "patch bytes");
  ASSERT_TRUE(published.publish("3.3.5"));
  const auto server = published.serve();

  std::string error;
  auto first = ok_value(run_driver(game.path(), R"({"id":1,"cmd":"check_for_updates"})"), &error);
  ASSERT_TRUE(first) << error;
  auto check = records::read_resource<UpdateCheckResult>(*first);
  ASSERT_TRUE(check) << check.error();
  EXPECT_FALSE(check->upToDate);
  EXPECT_EQ(check->filesToDownload.size(), 6u);
  DownloadUpdatesArgs args{check->filesToDownload, std::nullopt};
  const std::string download_request =
      R"({"id":2,"cmd":"download_updates","params":{"args":)" + records::write(args) + "}}";

  // The check and the download in one process, as the window runs them: the run of the checked
  // list vouches for the installation, and the next start needs only the version.
  test::TempDir twin;
  const auto in_turn = test::run_driver_in_turn({R"({"id":1,"cmd":"check_for_updates"})", download_request}, twin.path());
  EXPECT_EQ(in_turn.status, 0);
  ASSERT_FALSE(in_turn.lines.empty());
  EXPECT_EQ(in_turn.lines.back(), R"({"id":2,"ok":null})");
  EXPECT_EQ(test::read_file(twin / "version-cache.txt"), "3.3.5");
  const auto manifests = server.count("/downloads/listfile.nv");
  auto shortcut = ok_value(run_driver(twin.path(), R"({"id":1,"cmd":"check_for_updates"})"), &error);
  EXPECT_EQ(shortcut, R"({"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":false})") << error;
  EXPECT_EQ(server.count("/downloads/listfile.nv"), manifests);

  // Checked by another process, the download cannot tell what the check saw: it asks the server's
  // list for the digests its files must have, writes no cache, and the next check scans (and,
  // finding everything in place, writes it itself).
  const auto download = run_driver(game.path(), download_request);
  ASSERT_GE(download.size(), 2u);
  EXPECT_EQ(download.back(), R"({"id":2,"ok":null})");
  EXPECT_EQ(download[download.size() - 2], R"({"event":"download-complete","payload":{"success":true}})");
  EXPECT_FALSE(fs::exists(game / "version-cache.txt"));
  auto again = ok_value(run_driver(game.path(), R"({"id":1,"cmd":"check_for_updates"})"), &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(*again, R"({"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":false})");
  EXPECT_EQ(server.count("/downloads/listfile.nv"), manifests + 2);
  EXPECT_EQ(test::read_file(game / "version-cache.txt"), "3.3.5");

  // Every published file, byte for byte; nothing else but the launcher's own files.
  for (const auto& [from, root] : {std::pair{tree / "client", "client"}, std::pair{tree / "updates", "updates"}}) {
    for (const auto& rel : files_below(from)) {
      SCOPED_TRACE(std::string(root) + "/" + rel.string());
      ASSERT_TRUE(fs::is_regular_file(game / rel));
      EXPECT_TRUE(test::read_file(game / rel) == test::read_file(from / rel));
    }
  }
}

// A check whose list is downloaded in the same process, as the window runs them; the final
// answer's text. An up-to-date folder is only checked.
std::string update(const fs::path& game) {
  std::string error;
  auto checked = ok_value(run_driver(game, R"({"id":1,"cmd":"check_for_updates"})"), &error);
  if (!checked) return "check: " + error;
  auto check = records::read_resource<UpdateCheckResult>(*checked);
  if (!check) return "check: " + check.error();
  if (check->filesToDownload.empty()) return "up to date";
  DownloadUpdatesArgs args{check->filesToDownload, std::nullopt};
  const auto run = test::run_driver_in_turn(
      {R"({"id":1,"cmd":"check_for_updates"})",
       R"({"id":2,"cmd":"download_updates","params":{"args":)" + records::write(args) + "}}"},
      game);
  return run.lines.empty() ? "no answer" : run.lines.back();
}

// A file the release dropped goes from a folder where the launcher completed the earlier release
// (changed by the player or not), through a download and through a check alike; the player's own
// file beside it stays, and so does a dropped file in a folder where the launcher never
// completed the release that named it.
TEST(DownloadThroughTheDriver, WhatAReleaseDroppedIsRemovedAndNothingElse) {
  test::TempDir tree, game, copied;
  const test::PublishedSite published(tree.path());
  test::write_file(tree / "client/Wow.exe", "MZ game");
  test::write_file(tree / "client/Data/common.MPQ", "common v1");
  test::write_file(tree / "client/Data/patch-x.MPQ", "custom archive the server will withdraw");
  ASSERT_TRUE(published.publish("1"));
  const auto server = published.serve();
  ASSERT_EQ(update(game.path()), R"({"id":2,"ok":null})");
  test::write_file(game / "Data/patch-x.MPQ", "changed by the player");
  test::write_file(game / "Data/patch-mine.MPQ", "the player's own");

  // Release 2 drops the archive and changes another file: the download completes it.
  fs::remove(tree / "client/Data/patch-x.MPQ");
  test::write_file(tree / "client/Data/common.MPQ", "common v2");
  ASSERT_TRUE(published.publish("2"));
  fs::remove(tree / "site/downloads/game-files/Data/patch-x.MPQ");  // as a fresh site would
  // A folder the player filled by hand: the launcher never installed its copy of the archive.
  for (const char* rel : {"Wow.exe", "Data/common.MPQ"}) {
    fs::create_directories((copied / rel).parent_path());
    fs::copy_file(tree / "client" / rel, copied / rel);
  }
  test::write_file(copied / "Data/patch-x.MPQ", "custom archive the server will withdraw");

  EXPECT_EQ(update(game.path()), R"({"id":2,"ok":null})");
  EXPECT_FALSE(fs::exists(game / "Data/patch-x.MPQ"));
  EXPECT_EQ(test::read_file(game / "Data/patch-mine.MPQ"), "the player's own");
  EXPECT_EQ(test::read_file(game / "Data/common.MPQ"), "common v2");
  EXPECT_NE(test::read_file(game / "update-checked-files.log").find("removed Data/patch-x.MPQ (the release no longer names it)"),
            std::string::npos);
  EXPECT_EQ(update(copied.path()), "up to date");
  EXPECT_EQ(test::read_file(copied / "Data/patch-x.MPQ"), "custom archive the server will withdraw");

  // Release 3 drops common.MPQ: a check that finds the rest in place completes it, in both folders.
  fs::remove(tree / "client/Data/common.MPQ");
  ASSERT_TRUE(published.publish("3"));
  EXPECT_EQ(update(game.path()), "up to date");
  EXPECT_EQ(update(copied.path()), "up to date");
  EXPECT_FALSE(fs::exists(game / "Data/common.MPQ"));
  EXPECT_FALSE(fs::exists(copied / "Data/common.MPQ"));
  EXPECT_EQ(test::read_file(copied / "Data/patch-x.MPQ"), "custom archive the server will withdraw");
  EXPECT_EQ(test::read_file(game / "Data/patch-mine.MPQ"), "the player's own");
  EXPECT_EQ(test::read_file(game / "Wow.exe"), "MZ game");
}

}  // namespace
}  // namespace tavrin
