// The headless driver end to end: requests on stdin, answers and events on stdout, against a
// tree made by the publisher and served over HTTPS.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/cli_driver.hpp"
#include "support/published_site.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(HeadlessDriver, ServesArticlesInTheServersOrderAndEmptyWithoutServer) {
  test::TempDir tree, game;
  const test::PublishedSite published(tree.path());
  test::write_file(tree / "client/Wow.exe", "MZ");
  test::write_file(tree / "news.json",
                   R"({"articles":[{"badge":"New","title":"B","link":"https://x/b","order":2,"description":"**b**"},)"
                   R"({"badge":"","title":"A","link":"https://x/a","order":1,"description":"a"}]})");
  ASSERT_TRUE(published.publish("1.0", tree / "news.json"));
  {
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
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], R"({"id":1,"error":"Command greet not allowed by ACL"})");
  EXPECT_TRUE(lines[1].starts_with(R"({"id":null,"error":"invalid request: )")) << lines[1];
  EXPECT_EQ(lines[2], R"({"id":null,"error":"invalid request: missing id"})");
  EXPECT_EQ(lines[3], R"({"id":null,"error":"invalid request: id must be a number"})");
  EXPECT_EQ(lines[4], "{\"id\":2,\"ok\":\"" + game.path().string() + "\"}");
  EXPECT_EQ(lines[5], R"({"id":3,"ok":null})");
}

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
    seen.at(static_cast<std::size_t>(id)) = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 200);
}

}  // namespace
}  // namespace tavrin
