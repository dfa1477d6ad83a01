// Test doubles for the host side: a temporary folder, and an App that records events and
// points commands at the tests' HTTPS server.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/app.hpp"
#include "folder/launcher_folder.hpp"

namespace tavrin::test {

// Whether the tests run on CI (CI=true), where a test that cannot run here has not tested
// anything and must fail rather than skip.
inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

// Skips the test with `reason`, or fails it with that reason under CI. Returns from the test.
#define TAVRIN_SKIP_UNLESS_CI(reason)                                                  \
  do {                                                                                 \
    if (::tavrin::test::under_ci()) FAIL() << (reason) << " (CI=true: this must run)"; \
    GTEST_SKIP() << (reason);                                                          \
  } while (0)

inline constexpr const char* kTestKey = "TestKey0123456789abcdefABCDEF012";

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

class TestApp final : public App {
 public:
  TestApp(std::filesystem::path dir, Settings settings)
      : dir_(std::move(dir)), settings_(std::move(settings)) {}

  const Settings& settings() const override { return settings_; }
  Result<std::filesystem::path> launcher_dir() const override {
    if (!dir_error_.empty()) return fail(dir_error_);
    return dir_;
  }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
  }

  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void fail_launcher_dir(std::string text) { dir_error_ = std::move(text); }

  // The state of this app's launcher folder, one object for the app's life (as a host keeps one).
  LauncherFolder& folder() { return *folder_; }

 private:
  std::filesystem::path dir_;
  Settings settings_;
  std::string dir_error_;
  std::shared_ptr<LauncherFolder> folder_ = std::make_shared<LauncherFolder>(dir_);
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);
// XXH32 (seed 0) of `content` as the manifest spells digests: eight lower-case hex digits.
std::string xxh32_text(std::string_view content);

}  // namespace tavrin::test
