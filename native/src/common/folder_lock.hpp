// An advisory lock on one file inside a folder, held by the process that took it and released
// when it lets go or dies (a crash leaves nothing to clean up, unlike a pid file). The download
// takes it on the launcher directory so that two launchers never write the same files at once.
// Blocking only for the open; never waits for the lock itself. Any thread; one owner.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/platform.hpp"

namespace tavrin {

class FolderLock {
 public:
  // What try_lock found: the lock, "held elsewhere", or the OS text of a failed open.
  struct Busy {};
  struct Failed {
    std::string text;
  };
  using Outcome = std::variant<FolderLock, Busy, Failed>;

  // Opens (creating when absent) `folder`/`name` and takes an exclusive lock on it without
  // waiting. Never creates `folder` itself: a folder that is gone fails with the OS text. Something
  // other than a regular file at the path (a pipe, a device) fails without waiting on it.
  static Outcome try_lock(const std::filesystem::path& folder, const std::string& name);

  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) noexcept = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  explicit FolderLock(platform::FolderLock lock) : lock_(std::move(lock)) {}
  std::optional<platform::FolderLock> lock_;
};

}  // namespace tavrin
