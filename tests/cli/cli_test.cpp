// The headless driver end to end: requests on stdin, answers and events on stdout, against a
// tree made by the publisher and served over HTTPS.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <fstream>

#include "support/cli_driver.hpp"
#include "support/published_site.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// The articles come back in the order the server lists them, B before A although B's order is 2,
// and the same request after the block, with no server left, is answered with an empty list rather
// than an error.
TEST(HeadlessDriver, ServesArticlesInTheServersOrderAndEmptyWithoutServer) {
  test::TempDir tree, game;
  const test::PublishedSite published(tree.path());
  test::write_file(tree / "client/Wow.exe", "MZ");
  test::write_file(tree / "news.json",
                   R"({"articles":[{"badge":"New","title":"B","link":"https://x/b","order":2,"description":"**b**"},)"
                   R"({"badge":"","title":"A","link":"https://x/a","order":1,"description":"a"}]})");
  ASSERT_TRUE(published.publish("1.0", tree / "news.json"));
  {
    // Kept inside this block so that the request after it finds no server to ask.
    const auto server = published.serve();
    auto lines = test::driver_lines("{\"id\":1,\"cmd\":\"fetch_articles\"}\n", game.path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              R"({"id":1,"ok":[{"badge":"New","title":"B","link":"https://x/b","order":2,"description":"**b**"},)"
              R"({"badge":"","title":"A","link":"https://x/a","order":1,"description":"a"}]})");
  }
  EXPECT_EQ(test::driver_lines("{\"id\":1,\"cmd\":\"fetch_articles\"}\n", game.path()),
            std::vector<std::string>{R"({"id":1,"ok":[]})"});
}

TEST(HeadlessDriver, AnswersEveryLineAndGoesOn) {
  test::TempDir game;
  auto lines = test::driver_lines(
      "{\"id\":1,\"cmd\":\"greet\",\"params\":{\"name\":\"x\"}}\n"
      "not json\n"
      "{\"cmd\":\"cancel_download\"}\n"
      "{\"id\":\"7\",\"cmd\":\"cancel_download\"}\n"
      "\n"
      "{\"id\":2,\"cmd\":\"get_install_dir\",\"params\":null}\n"
      "{\"id\":3,\"cmd\":\"cancel_download\",\"params\":{}}\n",
      game.path());
  // Seven lines go in and six answers come out: the empty line gets none, while the malformed,
  // id-less and string-id lines each get one with a null id.
  ASSERT_EQ(lines.size(), 6u);
  // cancel_download does not wait its turn; every other line is answered in its own.
  const auto cancel = std::find(lines.begin(), lines.end(), R"({"id":3,"ok":null})");
  ASSERT_NE(cancel, lines.end());
  lines.erase(cancel);
  EXPECT_EQ(lines[0], R"({"id":1,"error":"Command greet not allowed by ACL"})");
  EXPECT_TRUE(lines[1].starts_with(R"({"id":null,"error":"invalid request: )")) << lines[1];
  EXPECT_EQ(lines[2], R"({"id":null,"error":"invalid request: missing id"})");
  EXPECT_EQ(lines[3], R"({"id":null,"error":"invalid request: id must be a number"})");
  EXPECT_EQ(lines[4], "{\"id\":2,\"ok\":\"" + game.path().string() + "\"}");
}

// A script's calls are answered in the order it sent them, each after the one before has ended,
// so that a check sent after a download checks the downloaded folder; only cancel_download acts
// at once, on the run it is sent to stop.
TEST(HeadlessDriver, CallsRunInTheirOrderButACancelActsAtOnce) {
  test::TempDir game, tree;
  test::PublishedSite published(tree.path());
  test::write_file(tree / "client/Data/a.bin", std::string(256 * 1024, 'a'));
  ASSERT_TRUE(published.publish("1"));
  auto server = published.serve();
  // The articles answer is slowed down, so if the driver did not wait for it, the install-dir
  // answer would come out first and break the expected order.
  server.trickle("/downloads/articles.nv", R"({"articles":[]})", 4, std::chrono::milliseconds(100));
  const std::string articles = R"({"id":1,"cmd":"fetch_articles"})", folder = R"({"id":2,"cmd":"get_install_dir"})";
  auto ordered = test::run_driver_steps({{articles}, {folder}}, game.path());
  EXPECT_EQ(ordered.status, 0);
  EXPECT_EQ(ordered.lines, (std::vector<std::string>{R"({"id":1,"ok":[]})", "{\"id\":2,\"ok\":\"" + game.path().string() + "\"}"}));

  // a.bin is held back so that the download is still running when the cancel arrives.
  server.stall("/downloads/game-files/Data/a.bin", std::string(256 * 1024, 'a'), 4096);
  const std::string download =
      R"({"id":1,"cmd":"download_updates","params":{"args":{"filesToDownload":[{"path":"Data/a.bin","source":"game-files","size":262144}]}}})";
  auto cancelled = test::run_driver_steps(
      {{download}, {folder}, {R"({"id":3,"cmd":"cancel_download"})", R"({"event":"download-progress")"}}, game.path());
  EXPECT_EQ(cancelled.status, 0);
  std::vector<std::string> order;
  for (const auto& line : cancelled.lines)
    if (!line.starts_with(R"({"event":)")) order.push_back(line.substr(0, 8));
  // The cancel is answered first, then the download it stopped, and only then the install-dir call
  // that waited for the download to end.
  EXPECT_EQ(order, (std::vector<std::string>{R"({"id":3,)", R"({"id":1,)", R"({"id":2,)"}));
  EXPECT_EQ(test::answers(cancelled.lines)["1"].error.value_or(""), "Download cancelled");
}

// Two hundred calls are sent with no server, so each one is answered with an empty list.
TEST(HeadlessDriver, ManyCallsInFlightAreAllAnswered) {
  test::TempDir game;
  std::string input;
  for (int i = 0; i < 200; ++i) input += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"fetch_articles\"}\n";
  auto lines = test::driver_lines(input, game.path());
  ASSERT_EQ(lines.size(), 200u);
  std::vector<bool> seen(200);
  for (const auto& line : lines) {
    int id = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "{\"id\":%d,\"ok\":[]}", &id), 1) << line;
    // at() throws on an id outside 0 to 199, so a stray id fails the test instead of writing past
    // the vector.
    seen.at(static_cast<std::size_t>(id)) = true;
  }
  // With 200 lines and 200 distinct ids marked, every id was answered exactly once.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 200);
}

}  // namespace
}  // namespace tavrin
