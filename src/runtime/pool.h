/// A thread pool that starts threads on demand up to a limit. Used twice by the
/// runtime: the shared workers (threads stay) and the blocking pool (threads
/// that sit idle for `idle_limit` retire). Public so its tests can build small
/// pools with short limits.
///
/// Threading: every member may be called from any thread. A task's exception
/// is swallowed (tasks report their own failures) and never ends a thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace orvane::runtime {

class Pool {
 public:
  /// Threads retire after `idle_limit` without work; never when it is empty.
  Pool(unsigned max_threads, std::optional<std::chrono::milliseconds> idle_limit);
  /// Lets queued tasks finish, then waits for every thread to end.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// Queues `task`; starts a thread when queued tasks outnumber idle threads.
  void push(std::function<void()> task);

  /// Threads alive now, busy or idle.
  unsigned thread_count() const;
  /// Threads waiting for work now.
  unsigned idle_count() const;

 private:
  void loop();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;
  const unsigned max_threads_;
  const std::optional<std::chrono::milliseconds> idle_limit_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
  bool stopping_ = false;
};

}  // namespace orvane::runtime
