// The asynchronous runtime: a worker pool for command tasks, a blocking pool for calls that wait on
// the system (credential store, dialogs, file hashing), and posting back to the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace quorin {

class Runtime {
 public:
  Runtime(std::size_t workers = 64, std::size_t blocking = 32);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process's runtime, made on first use.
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

  // Stops accepting work and joins the pools.
  void shutdown();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace quorin
