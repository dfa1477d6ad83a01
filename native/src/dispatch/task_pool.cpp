#include "dispatch/task_pool.hpp"

#include <algorithm>
#include <system_error>

namespace tavrin {

TaskPool::TaskPool(std::size_t max_workers, std::chrono::milliseconds idle_timeout)
    : max_workers_(std::max<std::size_t>(max_workers, 1)), idle_timeout_(idle_timeout) {}

TaskPool::~TaskPool() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (auto& t : workers) t.join();
}

// Joins the workers that have announced their end; they hold no lock and touch nothing of the
// pool any more, so the wait is only for their exit.
void TaskPool::join_ended(std::unique_lock<std::mutex>&) {
  for (const auto id : ended_) {
    const auto it = std::find_if(workers_.begin(), workers_.end(), [id](const std::thread& t) { return t.get_id() == id; });
    if (it == workers_.end()) continue;
    it->join();
    workers_.erase(it);
  }
  ended_.clear();
}

void TaskPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  join_ended(lock);
  queue_.push_back(std::move(task));
  if (waiting_ < queue_.size() && workers_.size() < max_workers_) {
    try {
      workers_.emplace_back([this] { work(); });
      return;
    } catch (const std::system_error&) {
      // No thread to be had now: the task waits for a worker that is already there.
      if (workers_.empty()) {
        // Nobody would ever take it: run it here rather than never answer.
        auto orphan = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        orphan();
        return;
      }
    }
  }
  wake_.notify_one();
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    const bool woken = wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
    --waiting_;
    if (queue_.empty()) {
      // Stopping, or idle for the whole timeout: this worker ends. The destructor joins it when
      // stopping; otherwise the next submit or the destructor does.
      if (!woken && !stopping_) ended_.push_back(std::this_thread::get_id());
      return;
    }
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
