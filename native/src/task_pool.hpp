// Runs background commands. A worker is added whenever every worker is busy, so a long
// download or scan never keeps another command waiting; idle workers are reused.
// submit() may be called from any thread; wait_idle() blocks until no task runs or is queued.
#pragma once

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
  TaskPool() = default;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  void submit(std::function<void()> task);
  void wait_idle();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t waiting_ = 0;  // workers blocked on an empty queue
  std::size_t running_ = 0;  // tasks in progress
  bool stopping_ = false;
};

}  // namespace tavrin
