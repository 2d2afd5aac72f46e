#include "runtime/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orvane::runtime {
namespace {

// Threads start lazily up to `max_threads`; idle blocking threads retire.
class Pool {
 public:
  Pool(unsigned max_threads, bool retire_idle) : max_threads_(max_threads), retire_idle_(retire_idle) {}

  void push(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ == 0 && threads_ < max_threads_) {
      ++threads_;
      std::thread([this] { loop(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool woke = ready_.wait_for(lock, std::chrono::seconds(10), [this] { return !queue_.empty(); });
      --idle_;
      if (!woke) {
        if (retire_idle_) {
          --threads_;
          return;
        }
        continue;
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Tasks report their own failures; nothing may end a worker.
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  unsigned max_threads_;
  bool retire_idle_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
};

Pool& workers() {
  static Pool* pool = new Pool(worker_count(), false);
  return *pool;
}

Pool& blocking() {
  static Pool* pool = new Pool(512, true);
  return *pool;
}

}  // namespace

unsigned worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void spawn(std::function<void()> task) { workers().push(std::move(task)); }

void spawn_blocking(std::function<void()> task) { blocking().push(std::move(task)); }

}  // namespace orvane::runtime
