// The asynchronous runtime: a worker pool for command tasks, a blocking pool for calls that wait on
// the system (credential store, dialogs, file hashing), and posting back to the main thread.
//
// Both pools are elastic: they start small, add a thread whenever a task would otherwise wait for a
// free one, and let threads that stay idle end again. A task may block (network, gates, the
// credential store): that holds its own thread only, so a quick task never waits behind unrelated
// blocked work. Threads are made by the runtime's own starter thread, never by the thread that
// posts (the main thread posts every command).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace quorin {

struct PoolLimits {
  std::size_t min_threads = 2;     // kept also at rest
  std::size_t max_threads = 1024;  // beyond this, tasks wait in order for a free thread
  std::chrono::milliseconds idle_limit{10'000};  // an idle thread above the minimum ends after this
};

struct PoolStats {
  std::size_t threads = 0;  // live threads, starting ones included
  std::size_t idle = 0;     // threads waiting for a task
  std::size_t queued = 0;   // tasks not yet taken
};

class Runtime {
 public:
  static constexpr PoolLimits default_workers{4, 4096, std::chrono::milliseconds(10'000)};
  static constexpr PoolLimits default_blocking{2, 1024, std::chrono::milliseconds(10'000)};

  explicit Runtime(PoolLimits workers = default_workers, PoolLimits blocking = default_blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process's runtime, made on first use. The program makes it before the page loads, so its
  // first threads are started off the main thread and ready when the first command arrives.
  static Runtime& instance();

  void spawn(std::function<void()> task);           // worker pool
  void spawn_blocking(std::function<void()> task);  // blocking pool
  // Runs task on the worker pool once `delay` has passed (at or after, never before); no thread
  // waits meanwhile.
  void spawn_after(std::chrono::nanoseconds delay, std::function<void()> task);
  // Runs fn on the main thread (the GLib default main context); safe from any thread.
  static void post_main(std::function<void()> fn);
  static bool on_main_thread();
  // Marks the calling thread as the main thread (called once by the shell before its loop).
  static void bind_main_thread();

  // Runs fn on the blocking pool and waits for its result (from a worker task).
  template <typename F>
  auto run_blocking(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return fut.get();
  }

  PoolStats worker_stats() const;
  PoolStats blocking_stats() const;

  // Stops accepting work, runs what is queued and waits for every thread to end.
  void shutdown();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace quorin
