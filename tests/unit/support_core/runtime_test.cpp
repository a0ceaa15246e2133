#include "support/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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

// A waiting task holds no thread: a thousand tasks wait (on a Gate and on an operation of their
// own) on a pool of two threads, and a quick task posted after them still runs.
TEST(Runtime, WaitingTasksHoldNoThread) {
  Runtime rt(PoolLimits{2, 4, 10s}, PoolLimits{1, 8, 10s});
  quorin::Gate gate;
  gate.lock();
  std::mutex m;
  std::vector<std::function<void()>> pending;
  std::atomic<int> done{0};
  constexpr int waiting = 1000;
  for (int i = 0; i < waiting; ++i)
    rt.spawn([&, i] {
      if (i % 2 == 0) {
        std::lock_guard held(gate);
      } else {
        Runtime::await([&](std::function<void()> finish) {
          std::lock_guard lock(m);
          pending.push_back(std::move(finish));
        });
      }
      ++done;
    });
  EXPECT_TRUE(eventually([&] { return rt.worker_stats().waiting == waiting; }));
  std::promise<void> quick;
  auto ran = quick.get_future();
  rt.spawn([&quick] { quick.set_value(); });
  EXPECT_EQ(ran.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(rt.worker_stats().threads, 2u);
  gate.unlock();
  {
    std::lock_guard lock(m);
    for (auto& finish : pending) finish();
  }
  EXPECT_TRUE(eventually([&] { return done.load() == waiting; }));
  rt.shutdown();
}

// The gate lets one holder in at a time, in order of arrival, whether the waiters are tasks or
// plain threads, and may be released on another thread.
TEST(Runtime, GateExcludesAndHandsOverInOrder) {
  Runtime rt(PoolLimits{2, 4, 10s}, PoolLimits{1, 8, 10s});
  quorin::Gate gate;
  gate.lock();
  EXPECT_FALSE(gate.try_lock());
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> inside{0}, most{0};
  for (int i = 0; i < 20; ++i) {
    rt.spawn([&, i] {
      std::lock_guard held(gate);
      most = std::max(most.load(), ++inside);
      rt.run_blocking([] { std::this_thread::sleep_for(1ms); });  // set aside while holding it
      {
        std::lock_guard lock(m);
        order.push_back(i);
      }
      --inside;
    });
    EXPECT_TRUE(eventually([&] { return rt.worker_stats().waiting == static_cast<std::size_t>(i + 1); }));
  }
  std::thread plain([&] {
    std::lock_guard held(gate);
    std::lock_guard lock(m);
    order.push_back(20);
  });
  std::thread([&] { gate.unlock(); }).join();
  plain.join();
  std::vector<int> expected;
  for (int i = 0; i <= 20; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(gate.try_lock());
  gate.unlock();
  rt.shutdown();
}

// A task's own slots stay its own while other tasks run on the same threads in between.
TEST(Runtime, TaskLocalSlotsFollowTheTask) {
  Runtime rt(PoolLimits{1, 2, 10s}, PoolLimits{1, 8, 10s});
  std::atomic<int> right{0};
  for (int i = 0; i < 50; ++i)
    rt.spawn([&, i] {
      const int mine[1] = {i};
      Runtime::task_local(0) = mine;
      rt.run_blocking([] { std::this_thread::sleep_for(1ms); });
      if (static_cast<const int*>(Runtime::task_local(0))[0] == i) ++right;
      Runtime::task_local(0) = nullptr;
    });
  EXPECT_TRUE(eventually([&] { return right.load() == 50; }));
  rt.shutdown();
}

// A worker task waiting on the blocking pool does not starve the blocking pool's other callers,
// and the blocking pool grows with its queue (its calls do block their thread).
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
  EXPECT_GE(rt.blocking_stats().threads, 100u);
  EXPECT_EQ(rt.run_blocking([] { return 7; }), 7);
  gate.release();
  EXPECT_TRUE(eventually([&] { return done.load() == 100; }));
  rt.shutdown();
}

// No thread before the first task; then the fixed set. When every worker is stuck in a wait the
// runtime does not know, one more thread at a time joins, up to the maximum, and extra threads
// end again once idle.
TEST(Runtime, StuckWorkersGetHelpUpToTheMaximum) {
  Runtime rt(PoolLimits{2, 4, 50ms}, PoolLimits{1, 8, 50ms});
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(rt.worker_stats().threads, 0u);
  EXPECT_EQ(rt.blocking_stats().threads, 0u);
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 12; ++i)
    rt.spawn([&] {
      gate.wait();
      ++ran;
    });
  EXPECT_TRUE(eventually([&] { return gate.waiting.load() == 4; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rt.worker_stats().threads, 4u);
  EXPECT_EQ(gate.waiting.load(), 4);
  gate.release();
  EXPECT_TRUE(eventually([&] { return ran.load() == 12; }));
  EXPECT_TRUE(eventually([&] { return rt.worker_stats().threads == 2; }));
  rt.shutdown();
}

// A task that arrives after every worker has got stuck (the starter asleep, nothing queued when it
// last looked) still gets a thread.
TEST(Runtime, ATaskArrivingWhenAllWorkersAreStuckGetsHelp) {
  Runtime rt(PoolLimits{2, 4, 50ms}, PoolLimits{1, 8, 50ms});
  Gate gate;
  for (int i = 0; i < 2; ++i) rt.spawn([&] { gate.wait(); });
  EXPECT_TRUE(eventually([&] { return gate.waiting.load() == 2; }));
  std::this_thread::sleep_for(60ms);
  std::atomic<bool> ran{false};
  rt.spawn([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  gate.release();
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

// A timer added while the runtime waits with nothing to do (no timer, no thread yet) still runs.
TEST(Runtime, ATimerAddedToAnIdleRuntimeRuns) {
  for (int i = 0; i < 20; ++i) {
    Runtime rt;
    std::this_thread::sleep_for(2ms);  // the starter is waiting by now
    std::promise<void> fired;
    auto ran = fired.get_future();
    rt.spawn_after(1ms, [&fired] { fired.set_value(); });
    ASSERT_EQ(ran.wait_for(20s), std::future_status::ready) << "round " << i;
    rt.shutdown();
  }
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
