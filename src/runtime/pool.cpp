// The thread pool: threads started on demand up to a limit, tasks in order.
#include "runtime/pool.h"

#include <thread>

namespace orvane::runtime {

Pool::Pool(unsigned max_threads, std::optional<std::chrono::milliseconds> idle_limit)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_limit_(idle_limit) {}

Pool::~Pool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  ready_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

void Pool::push(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Each idle thread takes one task. Waking the same idle thread twice runs
  // only one of two quick pushes, and the other would wait behind it: every
  // task beyond the idle threads gets a thread of its own.
  if (queue_.size() > idle_ && threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { loop(); }).detach();
  }
  if (idle_ > 0) ready_.notify_one();
}

unsigned Pool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

unsigned Pool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void Pool::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    auto has_work = [this] { return !queue_.empty() || stopping_; };
    bool woke = true;
    if (idle_limit_) {
      woke = ready_.wait_for(lock, *idle_limit_, has_work);
    } else {
      ready_.wait(lock, has_work);
    }
    --idle_;
    if (!woke || queue_.empty()) break;  // idle too long, or stopping with nothing left
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Tasks report their own failures; nothing may end a thread.
    }
    lock.lock();
  }
  --threads_;
  ended_.notify_all();
}

}  // namespace orvane::runtime
