// The shared runtime's two pools, made on first use.
#include "runtime/runtime.h"

#include <chrono>
#include <thread>

#include "runtime/pool.h"

namespace orvane::runtime {
namespace {

Pool& workers() {
  // Allocated and never deleted, so the pool's destructor, which waits for every thread to end,
  // never runs at exit.
  static Pool* pool = new Pool(worker_count(), std::nullopt);
  return *pool;
}

Pool& blocking() {
  // Up to 512 threads; each retires after ten idle seconds.
  static Pool* pool = new Pool(512, std::chrono::seconds(10));
  return *pool;
}

}  // namespace

unsigned worker_count() {
  // hardware_concurrency returns 0 when unknown; one worker then.
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void spawn(std::function<void()> task) { workers().push(std::move(task)); }

void spawn_blocking(std::function<void()> task) { blocking().push(std::move(task)); }

}  // namespace orvane::runtime
