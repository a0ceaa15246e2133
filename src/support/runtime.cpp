#include "support/runtime.hpp"

#include <glib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quorin {
namespace {

std::atomic<std::thread::id> main_thread_id{};

// Tasks run libcurl, OpenSSL and the JSON reader (whose nesting is limited): 2 MiB is ample, and a
// thousand waiting tasks then reserve 2 GiB of address space rather than 8.
constexpr std::size_t thread_stack_bytes = 2 * 1024 * 1024;

bool start_thread(void* (*entry)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, thread_stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  const bool ok = pthread_create(&id, &attr, entry, arg) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

class Starter;

// One elastic pool. Every count is guarded by `mutex`.
class Pool {
 public:
  Pool(const char* name, PoolLimits limits, Starter& starter) : name_(name), limits_(limits), starter_(starter) {
    limits_.min_threads = std::max<std::size_t>(limits_.min_threads, 1);
    limits_.max_threads = std::max(limits_.max_threads, limits_.min_threads);
  }

  void post(std::function<void()> task);

  // Makes the threads the queue (and the minimum) call for. Runs on the starter thread.
  void grow() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (missing() == 0) return;
        ++threads_;
        ++starting_;
      }
      if (!start_thread(&Pool::entry, this)) {
        std::lock_guard lock(mutex_);
        --threads_;
        --starting_;
        ended_.notify_all();
        return;  // tried again at the next post
      }
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
  }

  void wait_ended() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return threads_ == 0 && queue_.empty(); });
  }

  bool ended() {
    std::lock_guard lock(mutex_);
    return threads_ == 0 && queue_.empty();
  }

  PoolStats stats() const {
    std::lock_guard lock(mutex_);
    return {threads_, idle_, queue_.size()};
  }

 private:
  // Threads still to make: one for every queued task that no idle or starting thread will take,
  // and up to the minimum while running.
  std::size_t missing() const {
    const std::size_t ready = idle_ + starting_;
    std::size_t want = queue_.size() > ready ? queue_.size() - ready : 0;
    if (!stopping_ && threads_ < limits_.min_threads) want = std::max(want, limits_.min_threads - threads_);
    const std::size_t room = limits_.max_threads > threads_ ? limits_.max_threads - threads_ : 0;
    return std::min(want, room);
  }

  static void* entry(void* self) {
    auto* pool = static_cast<Pool*>(self);
    pthread_setname_np(pthread_self(), pool->name_);
    pool->run();
    return nullptr;
  }

  void run() {
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      if (!queue_.empty()) {
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
          task();
        } catch (...) {
          // A task's failure is its own; the thread goes on serving.
        }
        task = nullptr;  // captured state is released outside the lock
        lock.lock();
        continue;
      }
      if (stopping_) break;
      ++idle_;
      const bool woken =
          work_.wait_for(lock, limits_.idle_limit, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken && threads_ > limits_.min_threads) break;
    }
    --threads_;
    if (threads_ == 0) ended_.notify_all();
  }

  const char* name_;
  PoolLimits limits_;
  Starter& starter_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0, idle_ = 0, starting_ = 0;
  bool stopping_ = false;
};

// The one thread that makes pool threads, so a poster (the main thread) never pays for it. It also
// keeps the timers of spawn_after: a due task is posted to the worker pool, no thread waits for it.
class Starter {
 public:
  using Clock = std::chrono::steady_clock;

  void wake() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    cv_.notify_one();
  }

  void add_timer(Clock::time_point due, std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      timers_.emplace(due, std::move(task));
    }
    cv_.notify_one();
  }

  void run(const std::vector<Pool*>& pools, Pool& timer_pool) {
    for (;;) {
      std::vector<std::function<void()>> due;
      {
        std::unique_lock lock(mutex_);
        const auto ready = [&] { return pending_ || quit_ || (!timers_.empty() && timers_.begin()->first <= Clock::now()); };
        if (timers_.empty())
          cv_.wait(lock, ready);
        else
          cv_.wait_until(lock, timers_.begin()->first, ready);
        if (quit_) return;
        pending_ = false;
        const auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
          due.push_back(std::move(timers_.begin()->second));
          timers_.erase(timers_.begin());
        }
      }
      for (auto& task : due) timer_pool.post(std::move(task));
      for (Pool* p : pools) p->grow();
    }
  }

  void quit() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = true;  // the first round makes the minimum threads
  bool quit_ = false;
  std::multimap<Clock::time_point, std::function<void()>> timers_;
};

void Pool::post(std::function<void()> task) {
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    more = missing() > 0;
  }
  work_.notify_one();
  if (more) starter_.wake();
}

}  // namespace

struct Runtime::Pools {
  Starter starter;
  Pool workers;
  Pool blocking;
  std::thread starter_thread;
  bool stopped = false;

  Pools(PoolLimits w, PoolLimits b) : workers("quorin-worker", w, starter), blocking("quorin-blocking", b, starter) {
    starter_thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "quorin-starter");
      starter.run({&workers, &blocking}, workers);
    });
  }
};

Runtime::Runtime(PoolLimits workers, PoolLimits blocking) : pools_(std::make_unique<Pools>(workers, blocking)) {}
Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::instance() {
  static Runtime* runtime = new Runtime();  // lives until the process ends; never torn down at exit
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) { pools_->workers.post(std::move(task)); }
void Runtime::spawn_blocking(std::function<void()> task) { pools_->blocking.post(std::move(task)); }

void Runtime::spawn_after(std::chrono::nanoseconds delay, std::function<void()> task) {
  const auto now = std::chrono::steady_clock::now();
  const auto due = delay.count() > 0 ? now + std::chrono::ceil<std::chrono::steady_clock::duration>(delay) : now;
  pools_->starter.add_timer(due, std::move(task));
}

PoolStats Runtime::worker_stats() const { return pools_->workers.stats(); }
PoolStats Runtime::blocking_stats() const { return pools_->blocking.stats(); }

void Runtime::post_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool Runtime::on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }
void Runtime::bind_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

void Runtime::shutdown() {
  if (!pools_ || pools_->stopped) return;
  pools_->stopped = true;
  pools_->workers.stop();
  pools_->blocking.stop();
  // Queued tasks still run (the starter makes threads for them while any pool has work left).
  pools_->starter.wake();
  pools_->workers.wait_ended();
  pools_->blocking.wait_ended();
  pools_->starter.quit();
  pools_->starter_thread.join();
}

}  // namespace quorin
