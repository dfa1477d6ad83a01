// The dispatcher's answers: names, the access list, argument errors, one answer per call,
// background commands in flight together, the launcher folder each command is handed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "dispatch/dispatcher.hpp"
#include "dispatch/task_pool.hpp"
#include "platform/platform.hpp"
#include "records/json.hpp"
#include "support/https_server.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

using test::TestApp;

struct Answers {
  std::mutex mutex;
  std::vector<Result<std::string>> got;
  Responder responder() {
    return [this](Result<std::string> r) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(r));
    };
  }
};

Result<std::string> call_sync(Dispatcher& d, std::string_view name, std::string_view args,
                              Caller caller = Caller::MainWindow) {
  std::promise<Result<std::string>> answer;
  auto future = answer.get_future();
  d.call(name, args, [&](Result<std::string> r) { answer.set_value(std::move(r)); }, caller);
  return future.get();
}

TEST(Dispatcher, RefusalsAndArgumentErrors) {
  test::TempDir dir;
  TestApp app(dir.path(), test::settings_for(1));
  Dispatcher d(app);
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"nope", "{}", "Command nope not found"},
      {"Greet", R"({"name":"x"})", "Command Greet not found"},
      {"greet", R"({"name":"x"})", "Command greet not allowed by ACL"},
      {"check_for_updates ", "{}", "Command check_for_updates  not found"},
  };
  for (const auto& c : cases) {
    auto r = call_sync(d, c.name, c.args);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
  // The page may not greet, but the command exists and validates its argument.
  auto hello = call_sync(d, "greet", R"({"name":"Ana"})", Caller::Internal);
  ASSERT_TRUE(hello);
  EXPECT_TRUE(hello->starts_with("\"Hello, Ana")) << *hello;
  EXPECT_TRUE(hello->ends_with("!\"")) << *hello;
  auto bad = call_sync(d, "greet", R"({"name":5})", Caller::Internal);
  EXPECT_EQ(bad.error(), "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string");
}

TEST(Dispatcher, CancelFlagAndInstallDir) {
  test::TempDir dir;
  TestApp app(dir.path(), test::settings_for(1));
  Dispatcher d(app);
  std::atomic<bool>& cancel = d.folders().at(dir.path())->cancel_flag();
  EXPECT_FALSE(cancel.load());
  EXPECT_EQ(call_sync(d, "cancel_download", "{}").value(), "null");
  EXPECT_EQ(call_sync(d, "cancel_download", "{}").value(), "null");
  EXPECT_TRUE(cancel.load());

  auto install = call_sync(d, "get_install_dir", "{}");
  ASSERT_TRUE(install);
  std::string folder;  // the folder's UTF-8 name as a JSON string: Windows' backslashes escaped
  json::append_string(folder, platform::path_to_utf8(dir.path()));
  EXPECT_EQ(*install, folder);

  // A directory that cannot be resolved is every folder command's answer, unchanged; a cancel
  // has nothing to stop.
  app.fail_launcher_dir("Failed to resolve launcher directory: gone");
  const std::pair<const char*, const char*> commands[] = {
      {"get_install_dir", "{}"},
      {"check_for_updates", "{}"},
      {"repair_check", R"({"args":{"mode":"full"}})"},
      {"download_updates", R"({"args":{"filesToDownload":[]}})"},
      {"is_game_installed", "{}"},
      {"launch_game", R"({"args":{}})"},
  };
  for (const auto& [name, args] : commands)
    EXPECT_EQ(call_sync(d, name, args).error(), "Failed to resolve launcher directory: gone") << name;
  EXPECT_EQ(call_sync(d, "cancel_download", "{}").value(), "null");
  EXPECT_TRUE(app.events().empty());
}

// A folder name that is not UTF-8: bytes a Linux name may hold and a Windows name cannot.
TEST(Dispatcher, InstallDirWhoseNameIsNotUtf8) {
  test::TempDir dir;
  TestApp bad_name(dir.path() / "caf\xE9", test::settings_for(1));
  Dispatcher d(bad_name);
  EXPECT_EQ(call_sync(d, "get_install_dir", "{}").error(), "Invalid path");
}

// Holds each arriving thread until `count` have arrived. Not std::latch: where there is no
// futex (the libstdc++ of Debian's mingw, GCC 12), an atomic's wait sleeps on a condition
// variable whose notify does not take the sleeper's mutex, so a count-down that lands between
// the waiter's last look at the count and its sleep is lost: under wine this test stood still,
// one worker asleep in the latch with the count already at zero, until ctest's limit.
class Rendezvous {
 public:
  explicit Rendezvous(int count) : left_(count) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--left_ == 0) return all_here_.notify_all();
    all_here_.wait(lock, [this] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  int left_;
};

TEST(Dispatcher, BackgroundCommandsRunTogetherAndAnswerOnce) {
  test::TempDir dir;
  TestApp app(dir.path(), test::settings_for(1));
  Rendezvous both_running(2);
  std::atomic<int> bodies{0};
  std::vector<Command> table;
  table.push_back({"wait_for_peer", Runs::InBackground, Page::MayNotCall,
                   [&](CommandContext&, const Arguments&) -> Result<std::string> {
                     ++bodies;
                     both_running.arrive_and_wait();  // deadlocks unless two run at once
                     return "\"done\"";
                   }});
  table.push_back({"throws", Runs::InBackground, Page::MayNotCall,
                   [&](CommandContext&, const Arguments& args) -> Result<std::string> {
                     auto decoded = decode<RepairCheckArgs>(args, "args");
                     if (!decoded) return fail(decoded.error());
                     ++bodies;
                     throw std::runtime_error("boom");
                   }});
  Dispatcher d(app, std::move(table));
  Answers answers;
  d.call("wait_for_peer", "{}", answers.responder(), Caller::Internal);
  d.call("wait_for_peer", "{}", answers.responder(), Caller::Internal);
  d.call("throws", R"({"args":{"mode":"x"}})", answers.responder(), Caller::Internal);
  d.call("throws", R"({"nothing":1})", answers.responder(), Caller::Internal);
  d.wait_idle();
  ASSERT_EQ(answers.got.size(), 4u);
  EXPECT_EQ(bodies.load(), 3);  // the call without `args` never ran its body
  int ok = 0;
  std::vector<std::string> errors;
  for (auto& a : answers.got) a ? ++ok : (errors.push_back(a.error()), 0);
  EXPECT_EQ(ok, 2);
  EXPECT_THAT(errors, ::testing::UnorderedElementsAre(
                          "Command throws failed: boom",
                          "invalid args `args` for command `throws`: command throws missing required key args"));
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A flood of calls: each runs exactly once, never more than the ceiling at a time, and the
// threads it took end once they have idled.
TEST(TaskPool, AFloodRunsEveryTaskOnceUnderTheCeilingAndIdleThreadsEnd) {
  constexpr std::size_t kCeiling = 4, kCalls = 300;
  // A sanitizer's runtime starts a helper thread of its own with the process's first new
  // thread: one made and joined first keeps it out of the count.
  std::thread([] {}).join();
  const std::size_t threads_before = threads_of_this_process();
  std::vector<std::atomic<int>> runs(kCalls);
  std::atomic<std::size_t> running{0}, most{0};
  {
    TaskPool pool(kCeiling, std::chrono::milliseconds(50));
    auto flood = [&] {
      for (std::size_t i = 0; i < kCalls; ++i) {
        pool.submit([&, i] {
          const std::size_t now = ++running;
          for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          ++runs[i];
          --running;
        });
      }
      pool.wait_idle();
      for (std::size_t i = 0; i < kCalls; ++i) EXPECT_EQ(runs[i].exchange(0), 1) << i;
      EXPECT_LE(most.load(), kCeiling);
      EXPECT_GE(threads_of_this_process(), threads_before + 1);
      // Idle workers end by themselves; nothing else is going to wake them.
      for (int i = 0; i < 200 && threads_of_this_process() > threads_before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      EXPECT_EQ(threads_of_this_process(), threads_before);
    };
    flood();
    flood();  // the pool starts workers again after its workers ended
  }
  EXPECT_EQ(threads_of_this_process(), threads_before);
}

}  // namespace
}  // namespace tavrin
