/*
 * Runs submitted tasks on worker threads that it creates on demand and then reuses. Idle workers
 * block on `wake_`, and the last task to finish wakes `wait_idle()` through `idle_`.
 */
#include "task_pool.hpp"

namespace tavrin {

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void TaskPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // A thread is added only when the blocked workers cannot take every queued task. For example,
  // one waiting worker and two queued tasks adds a thread.
  if (waiting_ < queue_.size()) {
    workers_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --waiting_;
    // The pool is stopping, so queued tasks still run before their worker exits.
    if (queue_.empty()) return;  // stopping
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace tavrin
