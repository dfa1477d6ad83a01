// An advisory lock on one file inside a folder, held by the process that took it and released
// when it lets go or dies (a crash leaves nothing to clean up, unlike a pid file). The download
// takes it on the launcher directory so that two launchers never write the same files at once.
// Blocking only for the open; never waits for the lock itself. Any thread; one owner.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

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

  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tavrin
