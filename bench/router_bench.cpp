// Router overhead in-process: a sync command, an async command (worker pool and
// back) and a bare function call as the baseline, measured in the same run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "router/router.h"

namespace orvane {
namespace {

Reply answer(std::string id, int64_t limit) { return json{{"id", std::move(id)}, {"limit", limit}}; }

const Router& router() {
  static const Router r({command<&answer>("sync_answer", Mode::Sync, "id", "limit"),
                         command<&answer>("async_answer", Mode::Async, "id", "limit")});
  return r;
}

const json& args() {
  static const json a = json{{"id", "conversation-1"}, {"limit", 50}};
  return a;
}

void BareCall(benchmark::State& state) {
  for (auto _ : state) {
    Reply r = answer(args()["id"].get<std::string>(), args()["limit"].get<int64_t>());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BareCall);

void SyncRoad(benchmark::State& state) {
  for (auto _ : state) {
    router().invoke("sync_answer", args(), [](Reply r) { benchmark::DoNotOptimize(r); });
  }
}
BENCHMARK(SyncRoad);

void AsyncRoad(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable done;
  for (auto _ : state) {
    bool finished = false;
    router().invoke("async_answer", args(), [&](Reply r) {
      benchmark::DoNotOptimize(r);
      std::lock_guard lock(mutex);
      finished = true;
      done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
  }
}
BENCHMARK(AsyncRoad)->UseRealTime();

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
