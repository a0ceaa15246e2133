#include "support/runtime.hpp"

#include <cxxabi.h>
#include <glib.h>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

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

// Pool threads run the schedulers and the blocking calls (the credential store, dialogs, file
// reads); tasks themselves run on their fibers' stacks.
constexpr std::size_t thread_stack_bytes = 1024 * 1024;

// The C++ runtime's per-thread exception state (libstdc++'s __cxa_eh_globals): a fiber keeps its
// own, so a task set aside inside a catch block does not mix its exceptions with another's.
struct EhGlobals {
  void* caught = nullptr;
  unsigned int uncaught = 0;
};
EhGlobals* eh_globals() { return reinterpret_cast<EhGlobals*>(abi::__cxa_get_globals()); }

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
class Pool;

// A task's own stack and context while it runs as a fiber.
struct Fiber {
  ucontext_t context{};
  ucontext_t* back = nullptr;  // the scheduler of the thread that runs it now
  void* stack = nullptr;
  std::function<void()> task;
  std::function<void()> after_switch;  // run by the scheduler once the fiber has stepped aside
  Pool* pool = nullptr;
  const void* locals[4] = {};
  EhGlobals eh{};
  bool finished = false;
};

thread_local Fiber* current_fiber = nullptr;
thread_local const void* thread_locals[4] = {};

// Fiber stacks: mapped on demand (pages are only backed once touched), with a guard page below;
// a few are kept for reuse.
constexpr std::size_t fiber_stack_bytes = 512 * 1024;
constexpr std::size_t guard_bytes = 4096;
// Never destroyed: workers may still take and give stacks while the process runs its exit handlers.
struct SpareStacks {
  std::mutex mutex;
  std::vector<void*> stacks;
};
SpareStacks& spare() {
  static auto* store = new SpareStacks;
  return *store;
}

void* take_stack() {
  {
    auto& store = spare();
    std::lock_guard lock(store.mutex);
    if (!store.stacks.empty()) {
      void* s = store.stacks.back();
      store.stacks.pop_back();
      return s;
    }
  }
  void* base = ::mmap(nullptr, fiber_stack_bytes + guard_bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  ::mprotect(base, guard_bytes, PROT_NONE);
  return base;
}

void give_stack(void* base) {
  {
    auto& store = spare();
    std::lock_guard lock(store.mutex);
    if (store.stacks.size() < 8) {
      // Kept for reuse, but its touched pages go back to the system.
      ::madvise(static_cast<char*>(base) + guard_bytes, fiber_stack_bytes, MADV_DONTNEED);
      store.stacks.push_back(base);
      return;
    }
  }
  ::munmap(base, fiber_stack_bytes + guard_bytes);
}

void fiber_entry() {
  Fiber* f = current_fiber;
  try {
    f->task();
  } catch (...) {
    // A task's failure is its own; the thread goes on serving.
  }
  f->task = nullptr;  // captured state is released on the fiber, before it ends
  f->finished = true;
  ::swapcontext(&f->context, f->back);
}

// Steps the current fiber aside; `arm` runs on the scheduler once the fiber's context is saved.
__attribute__((noinline)) void step_aside(Fiber* f, std::function<void()> arm) {
  f->after_switch = std::move(arm);
  ::swapcontext(&f->context, f->back);
}

__attribute__((noinline)) Fiber* make_fiber(void* stack, std::function<void()> task, Pool* pool) {
  auto* f = new Fiber;
  f->stack = stack;
  f->task = std::move(task);
  f->pool = pool;
  ::getcontext(&f->context);
  f->context.uc_stack.ss_sp = static_cast<char*>(stack) + guard_bytes;
  f->context.uc_stack.ss_size = fiber_stack_bytes;
  f->context.uc_link = nullptr;
  ::makecontext(&f->context, &fiber_entry, 0);
  return f;
}

// Runs the fiber on this thread until it ends or steps aside; answers it again.
__attribute__((noinline)) Fiber* switch_into(Fiber* fiber) {
  ucontext_t here;
  fiber->back = &here;
  current_fiber = fiber;
  EhGlobals* eh = eh_globals();
  const EhGlobals mine = *eh;
  *eh = fiber->eh;
  ::swapcontext(&here, &fiber->context);
  // Back on this thread's scheduler: the fiber that stepped aside is still the current one.
  Fiber* f = current_fiber;
  eh = eh_globals();
  f->eh = *eh;
  *eh = mine;
  current_fiber = nullptr;
  return f;
}

// One pool. Every count is guarded by `mutex`. With fibers, its threads grow with the queue up to
// a fixed set, which then stays (plus extra ones while all are stuck); without, it grows with its
// queue without that bound.
class Pool {
 public:
  Pool(const char* name, PoolLimits limits, Starter& starter, bool fibers)
      : name_(name), limits_(limits), starter_(starter), fibers_(fibers) {
    limits_.min_threads = std::max<std::size_t>(limits_.min_threads, 1);
    limits_.max_threads = std::max(limits_.max_threads, limits_.min_threads);
  }

  void post(std::function<void()> task);
  void wake(Fiber* fiber);
  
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

  // Called by the starter now and then while tasks are queued: when no thread has taken a task
  // since the last look and none is idle, every thread is stuck, and one more may start.
  bool stalled() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - last_look_ < std::chrono::milliseconds(20)) return false;
    last_look_ = now;
    const bool stuck = fibers_ && !queue_.empty() && idle_ == 0 && starting_ == 0 &&
                       threads_ >= limits_.min_threads + extra_ && taken_ == taken_seen_;
    taken_seen_ = taken_;
    if (stuck && extra_ < limits_.max_threads - limits_.min_threads) ++extra_;
    return stuck;
  }
  bool has_queued() {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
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
    ended_.wait(lock, [&] { return threads_ == 0 && queue_.empty() && fibers_alive_ == 0; });
  }

  PoolStats stats() const {
    std::lock_guard lock(mutex_);
    return {threads_, idle_, queue_.size(), waiting_};
  }

 private:
  struct Item {
    std::function<void()> task;
    Fiber* fiber = nullptr;  // a waiting task woken again
  };

  // Whether the starter must look: to make threads, or, with every thread busy, to watch for a stall
  // (it only watches while it knows of queued work).
  bool needs_starter() const { return missing() > 0 || (fibers_ && idle_ == 0 && starting_ == 0); }

  // Threads still to make.
  std::size_t missing() const {
    std::size_t want = 0;
    if (fibers_) {
      // One for every queued task that no idle or starting thread will take, up to the fixed set
      // plus the extra ones granted; the fixed set's threads then stay.
      const std::size_t ready = idle_ + starting_;
      const std::size_t cap = limits_.min_threads + extra_;
      want = queue_.size() > ready ? queue_.size() - ready : 0;
      want = std::min(want, cap > threads_ ? cap - threads_ : 0);
    } else {
      // One for every queued task that no idle or starting thread will take, and the minimum.
      const std::size_t ready = idle_ + starting_;
      want = queue_.size() > ready ? queue_.size() - ready : 0;
      if (used_ && !stopping_ && threads_ < limits_.min_threads) want = std::max(want, limits_.min_threads - threads_);
    }
    const std::size_t room = limits_.max_threads > threads_ ? limits_.max_threads - threads_ : 0;
    return std::min(want, room);
  }

  static void* entry(void* self) {
    auto* pool = static_cast<Pool*>(self);
    pthread_setname_np(pthread_self(), pool->name_);
    pool->run();
    return nullptr;
  }

  // Runs a new task, or goes on with a woken one, until it ends or steps aside.
  void run_fiber(Item& item) {
    Fiber* f = item.fiber;
    if (f == nullptr) {
      void* stack = take_stack();
      if (stack == nullptr) {
        // No memory for a stack: the task runs on this thread instead.
        item.task();
        return;
      }
      f = make_fiber(stack, std::move(item.task), this);
    }
    f = switch_into(f);
    if (f->finished) {
      give_stack(f->stack);
      delete f;
      std::lock_guard lock(mutex_);
      --fibers_alive_;
      if (fibers_alive_ == 0) {
        work_.notify_all();
        ended_.notify_all();
      }
      return;
    }
    {
      std::lock_guard lock(mutex_);
      ++waiting_;
    }
    // The fiber is set aside; whatever wakes it may run it on another thread at once, so it is
    // not touched here after this.
    std::function<void()> arm = std::move(f->after_switch);
    f->after_switch = nullptr;
    arm();
  }

  void run() {
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      if (!queue_.empty()) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        ++taken_;
        if (fibers_ && item.fiber == nullptr) ++fibers_alive_;
        if (item.fiber != nullptr) --waiting_;
        lock.unlock();
        if (fibers_) {
          run_fiber(item);
        } else {
          try {
            item.task();
          } catch (...) {
            // A task's failure is its own; the thread goes on serving.
          }
        }
        item.task = nullptr;  // captured state is released outside the lock
        lock.lock();
        continue;
      }
      if (stopping_ && (!fibers_ || fibers_alive_ == 0)) break;
      ++idle_;
      const bool woken = work_.wait_for(lock, limits_.idle_limit, [&] {
        return !queue_.empty() || (stopping_ && (!fibers_ || fibers_alive_ == 0));
      });
      --idle_;
      if (!woken && threads_ > limits_.min_threads) {
        if (extra_ > 0) --extra_;
        break;
      }
    }
    --threads_;
    if (threads_ == 0) ended_.notify_all();
  }

  friend class Starter;
  const char* name_;
  PoolLimits limits_;
  Starter& starter_;
  const bool fibers_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable ended_;
  std::deque<Item> queue_;
  std::size_t threads_ = 0, idle_ = 0, starting_ = 0, extra_ = 0, waiting_ = 0, fibers_alive_ = 0;
  std::uint64_t taken_ = 0, taken_seen_ = 0;
  std::chrono::steady_clock::time_point last_look_{};
  bool stopping_ = false;
  bool used_ = false;  // no thread is made before the first task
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
      pending_ = true;  // the wait is set again, for the new timer's instant
    }
    cv_.notify_one();
  }

  void run(const std::vector<Pool*>& pools, Pool& timer_pool) {
    constexpr auto stall_check = std::chrono::milliseconds(20);
    for (;;) {
      std::vector<std::function<void()>> due;
      bool check = false;
      for (Pool* p : pools) check = check || p->has_queued();
      {
        std::unique_lock lock(mutex_);
        const auto ready = [&] { return pending_ || quit_ || (!timers_.empty() && timers_.begin()->first <= Clock::now()); };
        auto until = timers_.empty() ? Clock::time_point::max() : timers_.begin()->first;
        if (check) until = std::min(until, Clock::now() + stall_check);
        if (until == Clock::time_point::max())
          cv_.wait(lock, ready);
        else
          cv_.wait_until(lock, until, ready);
        if (quit_) return;
        pending_ = false;
        const auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
          due.push_back(std::move(timers_.begin()->second));
          timers_.erase(timers_.begin());
        }
      }
      for (auto& task : due) timer_pool.post(std::move(task));
      for (Pool* p : pools) {
        p->stalled();
        p->grow();
      }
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
    used_ = true;
    queue_.push_back(Item{std::move(task), nullptr});
    more = needs_starter();
  }
  work_.notify_one();
  if (more) starter_.wake();
}

void Pool::wake(Fiber* fiber) {
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Item{nullptr, fiber});
    more = needs_starter();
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

  Pools(PoolLimits w, PoolLimits b)
      : workers("quorin-worker", w, starter, true), blocking("quorin-blocking", b, starter, false) {
    starter_thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "quorin-starter");
      starter.run({&workers, &blocking}, workers);
    });
  }
};

PoolLimits Runtime::default_workers() {
  const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
  return PoolLimits{cores, cores + 16, std::chrono::milliseconds(10'000)};
}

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

bool Runtime::in_task() { return current_fiber != nullptr; }

const void*& Runtime::task_local(std::size_t slot) {
  return current_fiber != nullptr ? current_fiber->locals[slot % 4] : thread_locals[slot % 4];
}

void Runtime::await(std::function<void(std::function<void()> done)> start) {
  Fiber* f = current_fiber;
  if (f == nullptr) {
    auto finished = std::make_shared<std::promise<void>>();
    auto ready = finished->get_future();
    start([finished] { finished->set_value(); });
    ready.wait();
    return;
  }
  step_aside(f, [f, start = std::move(start)]() mutable { start([f] { f->pool->wake(f); }); });
}

void Gate::lock() {
  {
    std::lock_guard lock(mutex_);
    if (!held_) {
      held_ = true;
      return;
    }
  }
  Runtime::await([this](std::function<void()> done) {
    std::unique_lock lock(mutex_);
    if (!held_) {
      held_ = true;
      lock.unlock();
      done();
      return;
    }
    waiters_.push_back(std::move(done));
  });
}

bool Gate::try_lock() {
  std::lock_guard lock(mutex_);
  if (held_) return false;
  held_ = true;
  return true;
}

void Gate::unlock() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();  // the gate passes to the next waiter as it is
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
