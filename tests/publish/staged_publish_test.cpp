// A publish stopped at any step (SIGKILL, as a crash or a power cut stops it) while a signed
// launcher checks the site over and over: the site serves one whole release at every moment, the
// launcher never sees a version file beside another release's list or files, and the next publish
// succeeds and clears what the stopped one left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "resources/release.hpp"
#include "support/cli_driver.hpp"
#include "support/https_server.hpp"
#include "support/test_app.hpp"
#include "tools/publish/publisher.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Every step a publish names, in order; before "swapped" the release it replaces is still live.
const char* const kSteps[] = {"file", "files", "manifest", "version", "verified", "release", "link", "swapped", "pruned"};
bool live_after(std::string_view step) { return step == "swapped" || step == "migrated" || step == "pruned"; }

// Runs the publish in a process of its own that kills itself at `step`; its wait status.
int publish_killed_at(const publish::Options& o, std::string_view step) {
  const std::string at(step), client = o.client_dir.string(), out = o.out_dir.string(),
      key = o.signing->key_file.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(TAVRIN_PUBLISH_UNTIL_BIN, TAVRIN_PUBLISH_UNTIL_BIN, at.c_str(), client.c_str(), out.c_str(),
            o.version.c_str(), key.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::string release_key_hex() {
  return hex_encode(*read_release_public_key(test::read_file(test::pki_dir() / "release.pub")));
}

// A game folder holding the first release's files, checked again and again by the signed driver
// (quick repair: the version file, then the list, then the files), one check at a time. Every
// answer is kept.
class Checker {
 public:
  explicit Checker(fs::path game) : game_(std::move(game)) {
    thread_ = std::thread([this] {
      const std::string request = R"({"id":1,"cmd":"repair_check","params":{"args":{"mode":"quick"}}})";
      while (!stop_) {
        const std::size_t number = ++started_;
        auto run = test::run_driver_in_turn({request}, game_, {}, TAVRIN_CLI_SIGNED_BIN);
        std::lock_guard lock(mutex_);
        for (const auto& [id, answer] : test::answers(run.lines))
          answers_.push_back(answer.ok ? *answer.ok : "error: " + answer.error.value_or("?"));
        completed_ = number;
        done_.notify_all();
      }
    });
  }
  ~Checker() { finish(); }
  // Waits until a check that began after this call has ended. Releases go live minutes apart on a
  // real host, checks take a moment: waiting so between two swaps keeps to that, and a check
  // straddles at most one of them.
  void wait_for_a_later_check() {
    std::unique_lock lock(mutex_);
    const std::size_t after = started_.load();
    done_.wait(lock, [&] { return completed_ > after; });
  }
  std::vector<std::string> finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  fs::path game_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> started_{0};
  std::size_t completed_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::string> answers_;
};

class StagedPublish : public ::testing::Test {
 protected:
  test::TempDir tree;
  fs::path client = tree / "client", site = tree / "site", game = tree / "game";
  int published = 0;

  // The two contents a site alternates between: A, which the game folder holds, and B, where
  // Wow.exe changed, Data/new.bin came and Data/gone.bin went.
  void write_client(bool b) {
    fs::remove_all(client);
    test::write_file(client / "Wow.exe", b ? "MZ release B" : "MZ release A");
    test::write_file(client / "Data/same.bin", std::string(300000, 's'));
    if (b) test::write_file(client / "Data/new.bin", "new");
    else test::write_file(client / "Data/gone.bin", "gone");
  }
  publish::Options options() {
    publish::Options o{.client_dir = client, .version = std::to_string(++published), .key = test::kTestKey,
                       .out_dir = site};
    publish::Signing s;
    s.key_file = test::release_key_file();
    o.signing = s;
    return o;
  }
  // The live release, read whole as a launcher would: its label.
  std::string live_label() {
    auto live = publish::verify_release_folder(site / "downloads", test::kTestKey, release_key_hex());
    EXPECT_TRUE(live) << live.error();
    return live ? live->version.version : "";
  }
  std::vector<std::string> release_folders() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(site / "releases")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void SetUp() override {
    write_client(false);
    ASSERT_TRUE(publish::publish(options()));
    fs::copy(client, game, fs::copy_options::recursive);
  }
};

// Each answer is the first release's (nothing to fetch) or the second's (Wow.exe and new.bin):
// never an error, never a list of a mixed release.
void expect_whole_releases(const std::vector<std::string>& answers) {
  const std::string b = R"({"path":"Wow.exe","source":"game-files","size":12})";
  const std::string b_new = R"({"path":"Data/new.bin","source":"game-files","size":3})";
  EXPECT_FALSE(answers.empty());
  for (const auto& a : answers) {
    const bool release_a = a.find(R"("upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[])") != std::string::npos;
    const bool release_b = a.find(R"("filesNeedingUpdate":2,"filesToDownload":[)" + b_new + "," + b + "]") !=
                           std::string::npos;
    EXPECT_TRUE(release_a || release_b) << a;
  }
}

TEST_F(StagedPublish, AKillAtAnyStepLeavesAWholeReleaseLiveAndTheNextPublishSucceeds) {
  test::HttpsServer server(site, TAVRIN_TEST_CLI_PORT);
  Checker checker(game);
  bool b = false;  // what is live
  for (const char* step : kSteps) {
    SCOPED_TRACE(step);
    write_client(!b);
    const std::string live_before = live_label();
    const auto status = publish_killed_at(options(), step);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::string label = std::to_string(published);
    EXPECT_EQ(live_label(), live_after(step) ? label : live_before);
    checker.wait_for_a_later_check();

    ASSERT_TRUE(publish::publish(options()));
    checker.wait_for_a_later_check();
    b = !b;
    EXPECT_EQ(live_label(), std::to_string(published));
    // The live release, the one it replaced and the lock: nothing the killed publish left.
    EXPECT_EQ(release_folders().size(), 3u);
    EXPECT_FALSE(fs::exists(site / "downloads.tavrin-new"));
  }
  expect_whole_releases(checker.finish());
}

// The site an earlier publisher left (downloads/ a folder) is swapped for the link in one step:
// a kill on either side of it leaves a whole release there.
TEST_F(StagedPublish, AKillWhileAFolderIsSwappedForTheLinkLeavesAWholeRelease) {
  test::HttpsServer server(site, TAVRIN_TEST_CLI_PORT);
  for (const char* step : {"link", "swapped", "migrated"}) {
    SCOPED_TRACE(step);
    // What an earlier publisher left: the live release written into downloads/ itself.
    fs::copy(site / "downloads/", tree / "folder", fs::copy_options::recursive);
    fs::remove_all(site);
    fs::create_directories(site);
    fs::rename(tree / "folder", site / "downloads");
    const std::string first = live_label();

    write_client(published % 2 == 1);  // the other content than the live one
    const auto status = publish_killed_at(options(), step);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(live_label(), live_after(step) ? std::to_string(published) : first);
    const auto checked = test::answers(
        test::run_driver_in_turn({R"({"id":1,"cmd":"repair_check","params":{"args":{"mode":"quick"}}})"}, game, {},
                                 TAVRIN_CLI_SIGNED_BIN)
            .lines);
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_TRUE(checked.begin()->second.ok) << checked.begin()->second.error.value_or("");

    ASSERT_TRUE(publish::publish(options()));
    EXPECT_EQ(live_label(), std::to_string(published));
    EXPECT_TRUE(fs::is_symlink(site / "downloads"));
    EXPECT_FALSE(fs::exists(site / "downloads.tavrin-new"));
    EXPECT_EQ(release_folders().size(), 3u);
  }
}

}  // namespace
}  // namespace tavrin
