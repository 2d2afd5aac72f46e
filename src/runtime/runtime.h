/// The shared runtime: a worker pool with one thread per logical processor for
/// async commands, and a separate, growing pool where blocking commands (the
/// router's `Mode::Blocking`: file, shell, network and capture calls) and the
/// update checks run from their start, so that a slow call never holds a
/// worker. Both are created on first use and live until the process ends
/// (threads are detached; exit never waits).
#pragma once

#include <functional>

namespace orvane::runtime {

/// Queues `task` on the shared worker pool.
void spawn(std::function<void()> task);

/// Queues `task` on the blocking pool.
void spawn_blocking(std::function<void()> task);

/// Number of workers of the shared pool.
unsigned worker_count();

}  // namespace orvane::runtime
