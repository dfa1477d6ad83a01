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

}  // namespace
}  // namespace tavrin
