#include "support/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quorin::PoolLimits;
using quorin::Runtime;

// A latch that many tasks wait on until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waiting{0};
  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// More blocked tasks than the old fixed pools had threads (64 workers, 32 blocking): a quick task
// posted after them still runs while they all wait.
TEST(Runtime, QuickTaskRunsWhileManyTasksBlock) {
  Runtime rt;
  for (auto spawn : {&Runtime::spawn, &Runtime::spawn_blocking}) {
    Gate gate;
    constexpr int blocked = 200;
    for (int i = 0; i < blocked; ++i) (rt.*spawn)([&gate] { gate.wait(); });
    std::promise<void> quick;
    auto ran = quick.get_future();
    (rt.*spawn)([&quick] { quick.set_value(); });
    EXPECT_EQ(ran.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(eventually([&] { return gate.waiting.load() == blocked; }));
    gate.release();
  }
  rt.shutdown();
}

// A worker task waiting on the blocking pool does not starve the blocking pool's other callers.
TEST(Runtime, RunBlockingFromManyWorkers) {
  Runtime rt;
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 100; ++i)
    rt.spawn([&] {
      rt.run_blocking([&] { gate.wait(); });
      ++done;
    });
  EXPECT_TRUE(eventually([&] { return gate.waiting.load() == 100; }));
  EXPECT_EQ(rt.run_blocking([] { return 7; }), 7);
  gate.release();
  EXPECT_TRUE(eventually([&] { return done.load() == 100; }));
  rt.shutdown();
}

// Pools start with their minimum, grow with demand, and shrink back once idle.
TEST(Runtime, GrowsWithDemandAndShrinksAtRest) {
  Runtime rt(PoolLimits{2, 64, 50ms}, PoolLimits{1, 8, 50ms});
  EXPECT_TRUE(eventually([&] { return rt.worker_stats().threads == 2 && rt.blocking_stats().threads == 1; }));
  Gate gate;
  for (int i = 0; i < 20; ++i) rt.spawn([&gate] { gate.wait(); });
  EXPECT_TRUE(eventually([&] { return gate.waiting.load() == 20; }));
  EXPECT_GE(rt.worker_stats().threads, 20u);
  gate.release();
  EXPECT_TRUE(eventually([&] { return rt.worker_stats().threads == 2; }));
  rt.shutdown();
}

// The maximum holds: further tasks wait their turn and still all run.
TEST(Runtime, MaximumKeptAndQueuedTasksStillRun) {
  Runtime rt(PoolLimits{1, 4, 10s}, PoolLimits{1, 1, 10s});
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 12; ++i)
    rt.spawn([&] {
      gate.wait();
      ++ran;
    });
  EXPECT_TRUE(eventually([&] { return gate.waiting.load() == 4; }));
  EXPECT_EQ(rt.worker_stats().threads, 4u);
  EXPECT_EQ(rt.worker_stats().queued, 8u);
  gate.release();
  EXPECT_TRUE(eventually([&] { return ran.load() == 12; }));
  rt.shutdown();
}

// Timers run their task on the worker pool once due, never before, in the order they fall due.
TEST(Runtime, SpawnAfterRunsWhenDue) {
  Runtime rt;
  std::mutex m;
  std::vector<int> order;
  std::vector<std::chrono::steady_clock::duration> waited;
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> done{0};
  auto record = [&](int id) {
    return [&, id] {
      std::lock_guard lock(m);
      order.push_back(id);
      waited.push_back(std::chrono::steady_clock::now() - start);
      ++done;
    };
  };
  rt.spawn_after(120ms, record(2));
  rt.spawn_after(40ms, record(1));
  rt.spawn_after(-5ms, record(0));
  EXPECT_TRUE(eventually([&] { return done.load() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(waited[1], 40ms);
  EXPECT_GE(waited[2], 120ms);
  rt.shutdown();
}

// A throwing task does not take its thread (or the pool) down; shutdown runs what is queued.
TEST(Runtime, ThrowingTaskAndShutdownDrain) {
  std::atomic<int> ran{0};
  {
    Runtime rt(PoolLimits{1, 1, 10s}, PoolLimits{1, 1, 10s});
    rt.spawn([] { throw std::runtime_error("task failure"); });
    for (int i = 0; i < 10; ++i) rt.spawn([&] { ++ran; });
    rt.shutdown();
  }
  EXPECT_EQ(ran.load(), 10);
}

}  // namespace
