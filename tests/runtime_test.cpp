// The runtime's pools: a task never waits behind another while a thread could
// run it, a task that throws leaves its thread working, and idle threads retire.
#include "runtime/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;

// Generous: only reached when the behaviour is wrong.
constexpr auto kPatience = 10s;

// Polls `condition` until it holds or the patience runs out.
template <class F>
bool eventually(F condition) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Pushes a task and waits until it has run.
void run_one(Pool& pool) {
  std::promise<void> done;
  pool.push([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
}

TEST(Pool, TwoQuickTasksRunAtOnceWithOneIdleThread) {
  // Twice, to catch both orders in which the idle thread may pick the tasks.
  Pool pool(8, 60s);
  for (int round = 0; round < 2; ++round) {
    run_one(pool);
    ASSERT_TRUE(eventually([&] { return pool.idle_count() == pool.thread_count(); }));
    // Each task waits for the other: only both running at once ends them.
    std::promise<void> first_started, second_started;
    auto first = first_started.get_future().share();
    auto second = second_started.get_future().share();
    std::promise<bool> first_saw, second_saw;
    pool.push([&, second] {
      first_started.set_value();
      first_saw.set_value(second.wait_for(kPatience) == std::future_status::ready);
    });
    pool.push([&, first] {
      second_started.set_value();
      second_saw.set_value(first.wait_for(kPatience) == std::future_status::ready);
    });
    EXPECT_TRUE(first_saw.get_future().get()) << "round " << round;
    EXPECT_TRUE(second_saw.get_future().get()) << "round " << round;
  }
}

TEST(Pool, NeverStartsMoreThanItsLimit) {
  Pool pool(2, std::nullopt);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> finished = 0;
  for (int i = 0; i < 5; ++i) {
    pool.push([gate, &finished] {
      gate.wait();
      ++finished;
    });
  }
  EXPECT_EQ(pool.thread_count(), 2u);
  release.set_value();
  EXPECT_TRUE(eventually([&] { return finished == 5; })) << "queued tasks run once a thread is free";
  EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(Pool, AFailingTaskDoesNotEndItsThread) {
  Pool pool(1, std::nullopt);
  std::promise<void> thrown;
  pool.push([&] {
    thrown.set_value();
    throw std::runtime_error("task failed");
  });
  pool.push([] { throw 42; });
  thrown.get_future().wait();
  run_one(pool);
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(Pool, IdleThreadsRetireAndNewWorkStartsAFreshOne) {
  Pool pool(4, 20ms);
  run_one(pool);
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  run_one(pool);
}

TEST(Pool, ThreadsWithoutAnIdleLimitStay) {
  Pool pool(1, std::nullopt);
  run_one(pool);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(Pool, DestructionWaitsForQueuedTasks) {
  std::atomic<int> finished = 0;
  {
    Pool pool(1, std::nullopt);
    for (int i = 0; i < 3; ++i) {
      pool.push([&] {
        std::this_thread::sleep_for(5ms);
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished, 3);
}

}  // namespace
}  // namespace orvane::runtime
