// Calls that wait on the system (D-Bus, files, child processes), kept off the worker threads.
// Built on the runtime's public API only.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <type_traits>
#include <utility>

#include "support/runtime.hpp"

namespace quorin {

// In a worker task fn runs on the blocking pool while the task waits set aside; on any other
// thread (main, blocking pool, a plain thread) it runs right here.
template <typename F>
auto off_workers(F&& fn) -> std::invoke_result_t<F> {
  if (!Runtime::in_task()) return std::forward<F>(fn)();
  return Runtime::instance().run_blocking(std::forward<F>(fn));
}

// Calls from worker tasks that must run one at a time, in order of arrival, on the blocking pool.
// However many tasks wait, one blocking thread works through them; a waiting task holds no thread.
// On any other thread fn runs right here, as with off_workers.
class SerialLane {
 public:
  template <typename F>
  auto run(F&& fn) -> std::invoke_result_t<F> {
    if (!Runtime::in_task()) return std::forward<F>(fn)();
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
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (draining_) return;
      draining_ = true;
    }
    Runtime::instance().spawn_blocking([this] { drain(); });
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
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;
};

}  // namespace quorin
