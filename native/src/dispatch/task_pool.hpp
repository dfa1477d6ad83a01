// Runs background commands. A worker is added whenever every worker is busy, up to a ceiling,
// so a long download or scan never keeps another command waiting while a flood of calls cannot
// start a thread each; beyond the ceiling calls wait their turn in order. Idle workers end after
// a while. submit() may be called from any thread; wait_idle() blocks until no task runs or is
// queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin {

class TaskPool {
 public:
  static constexpr std::size_t kDefaultMaxWorkers = 16;
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{30000};

  explicit TaskPool(std::size_t max_workers = kDefaultMaxWorkers,
                    std::chrono::milliseconds idle_timeout = kDefaultIdleTimeout);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  void submit(std::function<void()> task);
  void wait_idle();

 private:
  void work();
  void join_ended(std::unique_lock<std::mutex>& lock);

  const std::size_t max_workers_;
  const std::chrono::milliseconds idle_timeout_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::vector<std::thread::id> ended_;  // workers that left after idling, still to be joined
  std::size_t waiting_ = 0;  // workers blocked on an empty queue
  std::size_t running_ = 0;  // tasks in progress
  bool stopping_ = false;
};

}  // namespace tavrin
