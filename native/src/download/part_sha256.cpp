/*
 * Hashes a part file while it is still being written. grown() records how many bytes are final
 * and, from kThreadFrom on, starts a worker that reads them back into sha_. finish() either waits
 * for that worker to reach the size or, when none was started, reads the file itself on the
 * caller's thread. mutex_ guards available_, hashed_, failed_ and stopping_, and changed_ wakes
 * both sides whenever one of them moves. reset() joins the worker before clearing anything, so
 * sha_ is never fed by two threads at once.
 */
#include "download/part_sha256.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "common/file_hash.hpp"

namespace tavrin {
namespace {

constexpr std::size_t kReadSize = 1024 * 1024;

}  // namespace

PartSha256::PartSha256(std::filesystem::path part) : part_(std::move(part)) {}

PartSha256::~PartSha256() { stop(); }

void PartSha256::grown(std::uint64_t size) {
  {
    std::lock_guard lock(mutex_);
    available_ = size;
  }
  changed_.notify_all();
  // The worker starts at most once per reset(): a thread that is running, or has ended but is not
  // yet joined, keeps worker_ joinable, and a refused start is not tried again.
  if (size >= kThreadFrom && !worker_.joinable() && !no_thread_) {
    try {
      worker_ = std::thread(&PartSha256::work, this);
    } catch (const std::system_error&) {
      no_thread_ = true;
    }
  }
}

void PartSha256::work() {
  platform::yield_processor_to_others();
  auto file = platform::File::open(part_, platform::OpenMode::Read);
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
  std::unique_lock lock(mutex_);
  if (!file) {
    failed_ = true;
    changed_.notify_all();
    return;
  }
  for (;;) {
    // Each read happens with the lock released, so grown() and finish() never wait on the disk;
    // hashed_ moves only while the lock is held.
    changed_.wait(lock, [&] { return stopping_ || available_ > hashed_; });
    if (stopping_) return;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(available_ - hashed_, kReadSize));
    lock.unlock();
    const auto n = file->read(buffer.get(), want);
    if (n && *n > 0) sha_.update(buffer.get(), *n);
    lock.lock();
    if (!n || *n == 0) {
      // Shorter than announced, or unreadable: no digest can be claimed for it.
      failed_ = true;
      changed_.notify_all();
      return;
    }
    hashed_ += *n;
    changed_.notify_all();
  }
}

void PartSha256::stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
  worker_ = std::thread();
  stopping_ = false;
}

std::optional<std::string> PartSha256::finish(std::uint64_t size) {
  if (worker_.joinable()) {
    {
      std::unique_lock lock(mutex_);
      available_ = std::max(available_, size);
      changed_.notify_all();
      // This wait ends once hashed_ reaches size or the worker has given up; a worker that could
      // not open the file has already set failed_.
      changed_.wait(lock, [&] { return failed_ || hashed_ >= size; });
    }
    stop();
    if (failed_ || hashed_ != size) return std::nullopt;
    return sha_.finish();
  }
  // Never handed to a worker: the caller reads it all.
  auto file = platform::File::open(part_, platform::OpenMode::Read);
  if (!file) return std::nullopt;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBufferSize);
  std::uint64_t read = 0;
  while (read < size) {
    const auto n = file->read(buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(size - read, kHashBufferSize)));
    if (!n || *n == 0) return std::nullopt;
    sha_.update(buffer.get(), *n);
    read += *n;
  }
  return sha_.finish();
}

void PartSha256::reset() {
  stop();
  sha_ = platform::Sha256();
  available_ = 0;
  hashed_ = 0;
  failed_ = false;
  no_thread_ = false;
}

}  // namespace tavrin
