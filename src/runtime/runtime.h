/// The shared runtime: a worker pool with one thread per logical processor for
/// async commands, and a separate, growing pool for blocking work so that slow
/// file or capture calls never starve the workers. Both are created on first
/// use and live until the process ends (threads are detached; exit never waits).
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <string>
#include <type_traits>

#include "core/result.h"

namespace orvane::runtime {

/// Queues `task` on the shared worker pool.
void spawn(std::function<void()> task);

/// Queues `task` on the blocking pool.
void spawn_blocking(std::function<void()> task);

/// Number of workers of the shared pool.
unsigned worker_count();

/// Runs `work` on the blocking pool and waits for it. A task that dies with an
/// exception yields its text as the error, for the caller to word ("OCR task failed: {}").
template <class F>
auto run_blocking(F&& work) -> Result<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  auto future = task->get_future();
  spawn_blocking([task] { (*task)(); });
  try {
    return future.get();
  } catch (const std::exception& e) {
    return make_error(e.what());
  } catch (...) {
    return make_error("unknown failure");
  }
}

}  // namespace orvane::runtime
