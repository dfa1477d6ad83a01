// The SHA-256 of a download's part file, read back from the file by a thread of its own while
// the transfer goes on writing it. SHA-256 costs a core about as much time as the transfer: on the
// transfer's thread it would hold every byte back by that much. Beside it, at a lower priority, it
// takes whatever processor the transfer leaves, may lag behind by any amount (the bytes it has
// yet to read sit in the system's cache, not in our memory) and catches up while the finished
// part is synced to the disk. What it hashes is what lies in the file that will be renamed into
// place. A part that never grows past kThreadFrom is hashed by finish() on the caller's thread:
// no thread for a small file.
//
// Owned and called by one thread (the download's run). The part is appended to only, and only
// through that thread, which says so by grown(); reset() must come before it is cut back or
// removed (on Windows an open handle would keep the old file's name taken).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.hpp"

namespace tavrin {

class PartSha256 {
 public:
  static constexpr std::uint64_t kThreadFrom = 4 * 1024 * 1024;

  explicit PartSha256(std::filesystem::path part);
  ~PartSha256();  // stops the worker; its digest is dropped
  PartSha256(const PartSha256&) = delete;
  PartSha256& operator=(const PartSha256&) = delete;

  // The part's first `size` bytes are written and will not change until reset().
  void grown(std::uint64_t size);
  // The digest of the part's first `size` bytes, every one of them announced by grown(), as 64
  // lower-case hex digits; none when the file could not be read or the system refused a step.
  // Waits for the worker. Once only: announce nothing more until reset().
  std::optional<std::string> finish(std::uint64_t size);
  // Back to no bytes: the worker stops and lets go of the file.
  void reset();

 private:
  void work();
  void stop();  // ends and joins the worker, if any

  const std::filesystem::path part_;
  platform::Sha256 sha_;  // fed by the worker while it runs, else by the caller
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t available_ = 0;  // announced by grown()
  std::uint64_t hashed_ = 0;     // fed to `sha_`
  bool failed_ = false;          // the worker could not read the part
  bool stopping_ = false;
  bool no_thread_ = false;       // the system refused a worker: finish() reads the whole part
  std::thread worker_;
};

}  // namespace tavrin
