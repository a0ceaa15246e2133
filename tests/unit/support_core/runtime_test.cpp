#include "support/runtime.hpp"
#include "support/blocking_calls.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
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

// The test thread as the main thread, owning the default main context while it lives.
struct MainThreadHere {
  GMainContext* context = g_main_context_default();
  bool owned = false;
  MainThreadHere() {
    Runtime::bind_main_thread();
    owned = g_main_context_acquire(context);
  }
  ~MainThreadHere() {
    if (owned) g_main_context_release(context);
  }
  // Runs the main loop until `done` holds, for 20 s at most.
  template <typename Pred>
  void run_until(Pred done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(context, FALSE);
  }
};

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

namespace {

// The mappings of this process from /proc/self/maps: start, end, permissions.
struct Mapping {
  std::uintptr_t start, end;
  std::string perms;
};
std::vector<Mapping> mappings() {
  std::vector<Mapping> out;
  std::ifstream in("/proc/self/maps");
  std::string line;
  while (std::getline(in, line)) {
    Mapping m{};
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &m.start, &m.end, perms) == 3) {
      m.perms = perms;
      out.push_back(m);
    }
  }
  return out;
}

// Whether the stack holding `address` has an inaccessible page right below it.
bool guarded_below(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  const auto maps = mappings();
  auto it = std::find_if(maps.begin(), maps.end(), [&](const Mapping& m) { return m.start <= a && a < m.end; });
  if (it == maps.end() || it == maps.begin()) return false;
  const Mapping& below = *std::prev(it);
  return below.end == it->start && below.perms.starts_with("---");
}

// Every task stack, new or reused, has its guard page; with more tasks alive at once than stacks
// are kept, and again after they have ended.
TEST(Runtime, TaskStacksHaveAGuardPage) {
  Runtime rt(PoolLimits{2, 4, 10s}, PoolLimits{1, 8, 10s});
  for (int round = 0; round < 2; ++round) {
    quorin::Gate gate;
    gate.lock();
    std::atomic<int> guarded{0}, done{0};
    constexpr int tasks = 40;
    for (int i = 0; i < tasks; ++i)
      rt.spawn([&] {
        int local = 0;
        if (guarded_below(&local)) ++guarded;
        std::lock_guard held(gate);  // all alive at once
        ++done;
      });
    EXPECT_TRUE(eventually([&] { return rt.worker_stats().waiting == tasks; }));
    gate.unlock();
    EXPECT_TRUE(eventually([&] { return done.load() == tasks; }));
    EXPECT_EQ(guarded.load(), tasks) << "round " << round;
  }
  rt.shutdown();
}

// Resident kB of the mapping that holds `address` (/proc/self/smaps).
long resident_kb(std::uintptr_t address) {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    std::uintptr_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
      inside = start <= address && address < end;
    } else if (inside && line.starts_with("Rss:")) {
      return std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  return -1;
}

// Stacks are reused as they are, but once the workers have been idle a moment the pages a deep
// task touched go back to the system.
TEST(Runtime, IdleSpareStacksGiveTheirPagesBack) {
  Runtime rt(PoolLimits{1, 2, 10s}, PoolLimits{1, 8, 10s});
  std::promise<std::uintptr_t> where;
  rt.spawn([&where] {
    volatile char deep[256 * 1024];
    for (std::size_t i = 0; i < sizeof deep; i += 1024) deep[i] = 1;
    where.set_value(reinterpret_cast<std::uintptr_t>(&deep[0]));
  });
  const auto address = where.get_future().get();
  EXPECT_GE(resident_kb(address), 256);
  EXPECT_TRUE(eventually([&] { return resident_kb(address) <= 32; }, 5s)) << resident_kb(address) << " kB";
  rt.shutdown();
}

// Resident kB of the whole process (/proc/self/status).
long process_resident_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// What a task freed on the heap leaves the process's resident memory once the workers have been
// idle a moment, also where blocks still in use between the freed ones keep the heap from shrinking.
TEST(Runtime, IdleWorkersGiveFreedHeapPagesBack) {
  Runtime rt(PoolLimits{1, 2, 10s}, PoolLimits{1, 8, 10s});
  std::promise<long> freed;
  std::vector<void*> kept;
  rt.spawn([&] {
    std::vector<void*> blocks(4096);
    for (auto& b : blocks) {
      b = std::malloc(4096);
      std::memset(b, 1, 4096);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i)
      if (i % 16 == 15) kept.push_back(blocks[i]);
      else std::free(blocks[i]);
    freed.set_value(process_resident_kb());
  });
  const long held = freed.get_future().get();
  EXPECT_TRUE(eventually([&] { return process_resident_kb() <= held - 10'000; }, 5s)) << process_resident_kb() << " kB of " << held;
  rt.shutdown();
  for (void* b : kept) std::free(b);
}

// A task that gets no stack (none can be mapped, or its guard page cannot be set) runs on its
// worker thread, counted: a throw there ends neither thread nor process, its waits block that
// thread only, and shutdown returns once it is done.
TEST(Runtime, ATaskWithoutAStackRunsOnItsThread) {
  for (auto fault : {Runtime::StackFault::Map, Runtime::StackFault::Guard}) {
    Runtime rt(PoolLimits{2, 4, 10s}, PoolLimits{1, 8, 10s});
    Runtime::inject_stack_faults_for_tests(fault, 3);
    std::atomic<int> ran{0}, in_fiber{0};
    Gate slow;
    rt.spawn([&] { throw std::runtime_error("no stack and a failure"); });
    rt.spawn([&] {
      if (Runtime::in_task()) ++in_fiber;
      EXPECT_EQ(rt.run_blocking([&] {
        slow.wait();
        return 5;
      }), 5);
      ++ran;
    });
    rt.spawn([&] {
      if (Runtime::in_task()) ++in_fiber;
      ++ran;
    });
    EXPECT_TRUE(eventually([&] { return slow.waiting.load() == 1; }));
    rt.spawn([&] { ++ran; });  // on a fiber again
    EXPECT_TRUE(eventually([&] { return ran.load() == 2; }));
    slow.release();
    rt.shutdown();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(in_fiber.load(), 0);
  }
}

// The first of `done` and a throw from `start` lets the task go on: a throw before `done` is
// thrown by await in the task, a throw after it and a second `done` are ignored.
TEST(Runtime, AwaitSettlesOnce) {
  Runtime rt(PoolLimits{1, 2, 10s}, PoolLimits{1, 8, 10s});
  std::promise<std::vector<std::string>> result;
  rt.spawn([&] {
    std::vector<std::string> seen;
    try {
      Runtime::await([](std::function<void()>) { throw std::runtime_error("could not begin"); });
      seen.push_back("no throw");
    } catch (const std::runtime_error& e) {
      seen.push_back(e.what());
    }
    Runtime::await([](std::function<void()> done) {
      done();
      throw std::runtime_error("late");
    });
    seen.push_back("after a late throw");
    std::function<void()> again;
    Runtime::await([&again](std::function<void()> done) {
      done();
      again = done;
    });
    again();  // nothing happens
    rt.run_blocking([] {});
    seen.push_back("after a second done");
    result.set_value(seen);
  });
  auto ready = result.get_future();
  ASSERT_EQ(ready.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(ready.get(), (std::vector<std::string>{"could not begin", "after a late throw", "after a second done"}));
  rt.shutdown();
}

// Functions posted to the main thread run there in the order posted, also when one of them runs
// the main loop itself until a later one has run, or throws.
TEST(Runtime, PostMainKeepsOrderAndRecurses) {
  MainThreadHere main;
  ASSERT_TRUE(main.owned);
  GMainContext* context = main.context;
  Runtime rt(PoolLimits{2, 4, 10s}, PoolLimits{1, 8, 10s});
  std::vector<int> order;
  bool nested_done = false, on_main = true;
  rt.spawn([&] {
    Runtime::post_main([&] {
      // Like a restart that lets answers on their way reach the page first.
      while (order.size() < 3) g_main_context_iteration(context, TRUE);
      nested_done = true;
    });
    for (int i = 0; i < 200; ++i)
      Runtime::post_main([&, i] {
        on_main = on_main && Runtime::on_main_thread();
        order.push_back(i);
        if (i % 50 == 0) throw std::runtime_error("posted function failed");
      });
  });
  main.run_until([&] { return order.size() >= 200 && nested_done; });
  ASSERT_EQ(order.size(), 200u);
  EXPECT_TRUE(nested_done);
  EXPECT_TRUE(on_main);
  std::vector<int> expected(200);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  rt.shutdown();
}

// A task spawned here runs on the calling thread until its first wait, and goes on on a worker;
// what it posts to the main thread meanwhile runs there as soon as it steps aside. Spawned here
// from inside a task, it is queued as any other.
TEST(Runtime, SpawnHereRunsOnTheCallerUntilItsFirstWait) {
  MainThreadHere main;
  ASSERT_TRUE(main.owned);
  Runtime rt(PoolLimits{2, 4, 10s}, PoolLimits{1, 8, 10s});
  const auto caller = std::this_thread::get_id();
  std::thread::id before, after, nested;
  bool in_task = false, main_inside = true, posted_on_main = false, posted_ran = false, after_ran = false;
  rt.spawn_here([&] {
    before = std::this_thread::get_id();
    in_task = Runtime::in_task();
    main_inside = Runtime::on_main_thread();
    Runtime::post_main([&] {
      posted_on_main = Runtime::on_main_thread();
      posted_ran = true;
    });
  });
  EXPECT_EQ(before, caller);
  EXPECT_TRUE(in_task);
  EXPECT_FALSE(main_inside) << "the task's own stack is no place for GTK or WebKit";
  EXPECT_TRUE(posted_ran) << "what it posted ran before spawn_here returned";
  EXPECT_TRUE(posted_on_main);
  EXPECT_EQ(rt.worker_stats().threads, 0u) << "a task that never waits needs no worker";

  rt.spawn_here([&] {
    rt.run_blocking([] {});
    after = std::this_thread::get_id();
    rt.spawn_here([&] { nested = std::this_thread::get_id(); });
    Runtime::post_main([&] { after_ran = true; });
  });
  main.run_until([&] { return after_ran && nested != std::thread::id{}; });
  EXPECT_TRUE(after_ran);
  EXPECT_NE(after, caller) << "after its wait the task goes on on a worker";
  EXPECT_NE(nested, std::thread::id{});
  EXPECT_NE(nested, caller);
  rt.shutdown();
}

// A lane whose drain cannot be started hands the failure to its caller and takes the job back:
// the next call runs as usual instead of waiting for a drain that never comes.
TEST(SerialLane, AFailedStartLeavesTheLaneUsable) {
  static quorin::SerialLane lane;  // outlives a task left waiting should the lane get stuck
  auto result = std::make_shared<std::promise<std::vector<std::string>>>();
  Runtime::instance().spawn([result] {
    std::vector<std::string> seen;
    Runtime::inject_spawn_blocking_failures_for_tests(1);
    try {
      seen.push_back(std::to_string(lane.run([] { return 1; })));
    } catch (const std::bad_alloc&) {
      seen.push_back("refused");
    }
    seen.push_back(std::to_string(lane.run([] { return 2; })));
    seen.push_back(std::to_string(lane.run([] { return 3; })));
    result->set_value(seen);
  });
  auto ready = result->get_future();
  ASSERT_EQ(ready.wait_for(20s), std::future_status::ready) << "the lane stayed marked as draining";
  EXPECT_EQ(ready.get(), (std::vector<std::string>{"refused", "2", "3"}));
}

}  // namespace
