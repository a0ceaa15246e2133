// Calls that wait on the system (D-Bus, files, child processes), kept off the worker threads.
// Built on the runtime's public API only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <type_traits>
#include <utility>

#include "support/runtime.hpp"

namespace quorin {

// In a worker task fn runs on the blocking pool while the task waits set aside; on the blocking
// pool or a plain thread it runs right here. The main thread outside a task never calls it: it
// hands such work to a task or to the blocking pool (Runtime::check_wait_off_main_thread).
template <typename F>
auto off_workers(F&& fn) -> std::invoke_result_t<F> {
  if (!Runtime::in_task()) {
    Runtime::check_wait_off_main_thread();
    return std::forward<F>(fn)();
  }
  return Runtime::instance().run_blocking(std::forward<F>(fn));
}

// Calls from worker tasks that must run one at a time, in order of arrival, on the blocking pool.
// However many tasks wait, one blocking thread works through them; a waiting task holds no thread.
// On any other thread fn runs right here, as with off_workers (never on the main thread).
class SerialLane {
 public:
  template <typename F>
  auto run(F&& fn) -> std::invoke_result_t<F> {
    if (!Runtime::in_task()) {
      Runtime::check_wait_off_main_thread();
      return std::forward<F>(fn)();
    }
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::forward<F>(fn));
    auto result = task.get_future();
    // `task` stays on this stack until done() has run: the caller waits for it.
    Runtime::await([this, &task](std::function<void()> done) {
      post([&task, done = std::move(done)] {
        task();
        done();
      });
    });
    return result.get();
  }

 private:
  struct Job {
    std::uint64_t id;
    std::function<void()> run;
  };

  // Exception-safe: when no drain can be started (spawn_blocking throws), the job is taken back
  // before the throw reaches the caller, whose stack it points into, and the lane is not left
  // marked as draining; jobs of others queued meanwhile get a drain of their own if one can start.
  void post(std::function<void()> run) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++last_id_;
      jobs_.push_back({id, std::move(run)});
      if (draining_) return;
      draining_ = true;
    }
    try {
      Runtime::instance().spawn_blocking([this] { drain(); });
    } catch (...) {
      bool others = false;
      {
        std::lock_guard lock(mutex_);
        std::erase_if(jobs_, [id](const Job& j) { return j.id == id; });
        others = !jobs_.empty();
        draining_ = others;
      }
      if (others) {
        try {
          Runtime::instance().spawn_blocking([this] { drain(); });
        } catch (...) {
          std::lock_guard lock(mutex_);
          draining_ = false;  // the next post starts the drain for them
        }
      }
      throw;
    }
  }

  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
          draining_ = false;
          return;
        }
        job = std::move(jobs_.front().run);
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::deque<Job> jobs_;
  std::uint64_t last_id_ = 0;
  bool draining_ = false;
};

}  // namespace quorin
