// The asynchronous runtime: a worker pool for command tasks, a blocking pool for calls that wait on
// the system (credential store, dialogs, file hashing), and posting back to the main thread.
//
// Worker tasks run as fibers (Boost.Context, on guard-paged stacks that are reused) on a bounded
// set of threads (up to one per core, at least two, started as tasks call for them and then kept).
// When no stack can be had, the task runs on its worker thread instead. spawn_here starts a task
// on the calling thread, where it runs until its first wait, so a task that answers without
// waiting costs no hand-over to a worker and back. A task that
// waits (a network call of the HTTP client, a Gate, run_blocking) is set aside and its thread
// serves other tasks meanwhile: waiting holds no thread, so a quick task never queues behind
// unrelated slow work. Should every worker be stuck in a wait the runtime does not know (a plain
// mutex or condition variable), the pool adds a thread for the queued tasks, up to its maximum;
// such extra threads end once idle.
//
// The blocking pool stays elastic: it adds a thread whenever a call would otherwise wait for a free
// one and lets idle threads above its minimum end again. Threads are made by the runtime's own
// starter thread, never by the thread that posts (the main thread posts every command).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace quorin {

struct PoolLimits {
  std::size_t min_threads = 2;     // workers: the set kept once started; blocking: kept at rest
  std::size_t max_threads = 1024;  // beyond this, tasks wait in order for a free thread
  std::chrono::milliseconds idle_limit{10'000};  // an idle thread above the minimum ends after this
};

struct PoolStats {
  std::size_t threads = 0;  // live threads, starting ones included
  std::size_t idle = 0;     // threads waiting for a task
  std::size_t queued = 0;   // tasks (or woken tasks) not yet taken
  std::size_t waiting = 0;  // worker tasks set aside while they wait
};

class Runtime {
 public:
  // Workers: one per core, at least 2; 16 more at most while all are stuck.
  static PoolLimits default_workers();
  static constexpr PoolLimits default_blocking{1, 1024, std::chrono::milliseconds(10'000)};

  explicit Runtime(PoolLimits workers = default_workers(), PoolLimits blocking = default_blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process's runtime, made on first use; its threads start with the first task.
  static Runtime& instance();

  void spawn(std::function<void()> task);           // worker pool
  // A worker task that starts on the calling thread at once: what it does before its first wait
  // runs here, and after that wait it goes on on the worker pool. Inside a task, as spawn.
  void spawn_here(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);  // blocking pool
  // Runs task on the worker pool once `delay` has passed (at or after, never before); no thread
  // waits meanwhile.
  void spawn_after(std::chrono::nanoseconds delay, std::function<void()> task);
  // Runs fn on the main thread (the GLib default main context), in the order posted; safe from any
  // thread. On the main thread itself it runs later too, from the loop, never inside the caller.
  // Functions posted while the main thread is busy are run together in one turn of its loop.
  static void post_main(std::function<void()> fn);
  // True on the main thread outside tasks (a task started there runs on a stack of its own, where
  // GTK and WebKit must not be called).
  static bool on_main_thread();
  // Marks the calling thread as the main thread (called once by the shell before its loop).
  static void bind_main_thread();

  // Waits until the operation that `start` begins calls its `done` (from any thread, possibly
  // before `start` returns; a second call does nothing). In a worker task the task is set aside
  // meanwhile and its thread serves others; on any other thread the calling thread blocks. When
  // `start` throws before `done` was called, await throws that.
  static void await(std::function<void(std::function<void()> done)> start);
  // True inside a worker task.
  static bool in_task();
  // Called by every helper that is about to wait on the system outside a task. The main thread
  // never does: in a test build such a call stops the program with a message naming the fault,
  // so no caller there slips through; elsewhere it goes on in place.
  static void check_wait_off_main_thread();
  // A pointer that belongs to the current worker task (to the thread outside tasks); slots 0–3.
  static const void*& task_local(std::size_t slot);

  // Runs fn on the blocking pool and waits for its result (without holding a worker thread).
  template <typename F>
  auto run_blocking(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    if (in_task()) {
      await([this, task](std::function<void()> done) {
        spawn_blocking([task, done = std::move(done)] {
          (*task)();
          done();
        });
      });
    } else {
      check_wait_off_main_thread();
      spawn_blocking([task] { (*task)(); });
    }
    return fut.get();
  }

  PoolStats worker_stats() const;
  PoolStats blocking_stats() const;

  // Stops accepting work, runs what is queued (and the waiting tasks to their end) and waits for
  // every thread to end.
  void shutdown();

#ifdef QUORIN_TESTING
  // Tests: the next `count` fiber stacks fail to be mapped (Map) or get no guard page (Guard).
  enum class StackFault { Map, Guard };
  static void inject_stack_faults_for_tests(StackFault fault, std::size_t count);
  // Tests: the next `count` calls of spawn_blocking throw std::bad_alloc, as when its task cannot
  // be made.
  static void inject_spawn_blocking_failures_for_tests(std::size_t count);
#endif

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

// A mutex for gates held across a wait (a network call, the credential store): a task waiting for
// it is set aside and holds no thread. Handed over in the order of arrival. Satisfies Lockable, so
// std::lock_guard and std::unique_lock take it; it may be released on another thread than the one
// that took it.
class Gate {
 public:
  void lock();
  bool try_lock();
  void unlock();

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace quorin
