#include "support/runtime.hpp"

#include <cxxabi.h>
#include <glib.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/context/fiber.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace quorin {
namespace {

namespace ctx = boost::context;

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

// ---- Fiber stacks ----

// Mapped on demand (pages are only backed once touched) with a guard page below; a stack whose
// guard page cannot be set is never used. Finished tasks give their stack back for the next task
// as it is; a worker that has been idle a while trims the spares to their top pages.
constexpr std::size_t fiber_stack_bytes = 512 * 1024;
constexpr std::size_t kept_stacks = 16;
constexpr std::size_t hot_stack_bytes = 16 * 1024;  // kept backed in a trimmed spare

class StackPool {
 public:
  StackPool() : guard_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) { spare_.reserve(kept_stacks); }

  std::optional<ctx::stack_context> take() {
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty() && map_faults_ == 0 && guard_faults_ == 0) {
        void* base = spare_.back().base;
        spare_.pop_back();
        return context_of(base);
      }
    }
    void* base = ::mmap(nullptr, fiber_stack_bytes + guard_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (consume(map_faults_) && base != MAP_FAILED) {
      ::munmap(base, fiber_stack_bytes + guard_);
      base = MAP_FAILED;
    }
    if (base == MAP_FAILED) return std::nullopt;
    const bool guarded = ::mprotect(base, guard_, PROT_NONE) == 0;
    if (!guarded || consume(guard_faults_)) {
      ::munmap(base, fiber_stack_bytes + guard_);
      return std::nullopt;
    }
    return context_of(base);
  }

  void give(const ctx::stack_context& stack) noexcept {
    void* base = static_cast<char*>(stack.sp) - stack.size - guard_;
    {
      std::lock_guard lock(mutex_);
      if (spare_.size() < kept_stacks) {
        spare_.push_back({base, true});  // room reserved: never reallocates
        return;
      }
    }
    ::munmap(base, fiber_stack_bytes + guard_);
  }

  bool dirty() {
    std::lock_guard lock(mutex_);
    return std::any_of(spare_.begin(), spare_.end(), [](const Spare& s) { return s.dirty; });
  }

  // Returns the touched pages of the spares, all but each one's top, to the system. The stacks
  // are out of the list meanwhile, so no task runs on one while it is trimmed.
  void trim() noexcept {
    void* trimming[kept_stacks];
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex_);
      for (auto it = spare_.begin(); it != spare_.end();) {
        if (it->dirty) {
          trimming[n++] = it->base;
          it = spare_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (std::size_t i = 0; i < n; ++i)
      ::madvise(static_cast<char*>(trimming[i]) + guard_, fiber_stack_bytes - hot_stack_bytes, MADV_DONTNEED);
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < n; ++i) {
      if (spare_.size() < kept_stacks)
        spare_.push_back({trimming[i], false});
      else
        ::munmap(trimming[i], fiber_stack_bytes + guard_);
    }
  }

#ifdef QUORIN_TESTING
  void inject(Runtime::StackFault fault, std::size_t count) {
    (fault == Runtime::StackFault::Map ? map_faults_ : guard_faults_) += count;
  }
#endif

 private:
  struct Spare {
    void* base;
    bool dirty;  // touched since it was last trimmed
  };

  ctx::stack_context context_of(void* base) const {
    ctx::stack_context s;
    s.size = fiber_stack_bytes;
    s.sp = static_cast<char*>(base) + guard_ + fiber_stack_bytes;
    return s;
  }

  static bool consume(std::atomic<std::size_t>& faults) {
    std::size_t n = faults.load();
    while (n > 0 && !faults.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
  }

  const std::size_t guard_;
  std::mutex mutex_;
  std::vector<Spare> spare_;
  std::atomic<std::size_t> map_faults_{0}, guard_faults_{0};  // injected by tests
};

// Never destroyed: workers may still take and give stacks while the process runs its exit handlers.
StackPool& stacks() {
  static auto* pool = new StackPool;
  return *pool;
}

// Boost.Context's stack allocator interface over the pool; fibers are made on a stack taken
// beforehand, so only deallocate is ever called.
struct PooledStack {
  ctx::stack_context allocate() {
    auto s = stacks().take();
    if (!s) throw std::bad_alloc();
    return *s;
  }
  void deallocate(ctx::stack_context& s) noexcept { stacks().give(s); }
};

// ---- Tasks ----

class Starter;
class Pool;

// One task from its spawn to its end: the queue link, the work, and while it runs as a fiber its
// own context and the scheduler that runs it now.
struct Task {
  Task* next = nullptr;
  std::function<void()> work;
  ctx::fiber context;  // the task's own: not yet started, or set aside
  ctx::fiber back;     // the scheduler of the thread that runs it now
  std::function<void()> after_switch;  // run by the scheduler once the fiber has stepped aside
  Pool* pool = nullptr;
  const void* locals[4] = {};
  EhGlobals eh{};
  std::exception_ptr failure;  // an await whose operation could not begin
  bool started = false;
};

// A first-in, first-out list of tasks through their own links: adding never allocates, so a
// wake-up cannot fail.
class TaskQueue {
 public:
  void push(Task* t) noexcept {
    t->next = nullptr;
    (tail_ ? tail_->next : head_) = t;
    tail_ = t;
    ++size_;
  }
  Task* pop() noexcept {
    Task* t = head_;
    if (t == nullptr) return nullptr;
    head_ = t->next;
    if (head_ == nullptr) tail_ = nullptr;
    --size_;
    t->next = nullptr;
    return t;
  }
  bool empty() const { return head_ == nullptr; }
  std::size_t size() const { return size_; }

 private:
  Task* head_ = nullptr;
  Task* tail_ = nullptr;
  std::size_t size_ = 0;
};

thread_local Task* current_task = nullptr;  // the fiber running on this thread
thread_local const void* thread_locals[4] = {};

void run_caught(std::function<void()>& work) noexcept {
  try {
    work();
  } catch (...) {
    // A task's failure is its own; the thread goes on serving.
  }
}

// Switches and the code around them are kept out of line, so that no thread-local address is
// cached across a switch: a fiber set aside on one thread may go on on another.
__attribute__((noinline)) void step_aside(Task* t, std::function<void()> arm) {
  t->after_switch = std::move(arm);
  t->back = std::move(t->back).resume();
}

__attribute__((noinline)) void start_fiber(Task* t, const ctx::stack_context& stack) noexcept {
  t->context = ctx::fiber(std::allocator_arg, ctx::preallocated(stack.sp, stack.size, stack), PooledStack{},
                          [t](ctx::fiber&& scheduler) {
                            t->back = std::move(scheduler);
                            try {
                              t->work();
                            } catch (const ctx::detail::forced_unwind&) {
                              throw;
                            } catch (...) {
                              // A task's failure is its own; the thread goes on serving.
                            }
                            t->work = nullptr;  // captured state is released on the fiber, before it ends
                            return std::move(t->back);
                          });
  t->started = true;
}

// Runs the fiber on this thread until it ends or steps aside.
__attribute__((noinline)) void switch_into(Task* t) {
  current_task = t;
  EhGlobals* eh = eh_globals();
  const EhGlobals mine = *eh;
  *eh = t->eh;
  t->context = std::move(t->context).resume();
  eh = eh_globals();
  t->eh = *eh;
  *eh = mine;
  current_task = nullptr;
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

  void post(Task* task) noexcept;  // a new task
  void wake(Task* task) noexcept;  // a task set aside, to go on

  // Runs a new task on the calling thread (outside any task) until it ends or first steps aside;
  // it then goes on on this pool's threads. Without a stack it is queued as posted.
  void run_here(Task* task) noexcept {
    task->pool = this;
    // The stack is taken outside the pool's lock: mapping a new one must not hold up the workers.
    auto stack = stacks().take();
    bool counted = false;
    if (stack) {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        used_ = true;
        ++alive_;
        counted = true;
      }
    }
    if (!counted) {
      if (stack) stacks().give(*stack);
      post(task);
      return;
    }
    start_fiber(task, *stack);
    go_on(task);
  }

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
  // Whether tasks are queued; once none are, the starter no longer watches this pool.
  bool has_queued() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) watched_ = false;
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
    ended_.wait(lock, [&] { return threads_ == 0 && queue_.empty() && alive_ == 0; });
  }

  PoolStats stats() const {
    std::lock_guard lock(mutex_);
    return {threads_, idle_, queue_.size(), waiting_};
  }

 private:
  // Whether the starter must look: to make threads, or, with tasks queued and every thread busy,
  // to watch for a stall. It watches for as long as anything is queued, so it is woken once for
  // that, not at every post.
  bool needs_starter() {
    if (missing() > 0) return true;
    if (!fibers_ || watched_ || queue_.empty() || idle_ > 0 || starting_ > 0) return false;
    watched_ = true;
    return true;
  }

  // Threads still to make.
  std::size_t missing() const {
    std::size_t want = 0;
    const std::size_t ready = idle_ + starting_;
    want = queue_.size() > ready ? queue_.size() - ready : 0;
    if (fibers_) {
      // One for every queued task that no idle or starting thread will take, up to the fixed set
      // plus the extra ones granted; the fixed set's threads then stay.
      const std::size_t cap = limits_.min_threads + extra_;
      want = std::min(want, cap > threads_ ? cap - threads_ : 0);
    } else if (used_ && !stopping_ && threads_ < limits_.min_threads) {
      // And the minimum.
      want = std::max(want, limits_.min_threads - threads_);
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
  void run_fiber(Task* t) {
    if (!t->started) {
      auto stack = stacks().take();
      if (!stack) {
        // No stack to be had (no memory, or no guard page): the task runs on this thread instead,
        // where its waits block the thread.
        run_caught(t->work);
        finish(t);
        return;
      }
      start_fiber(t, *stack);
    }
    go_on(t);
  }

  // Runs a started fiber on this thread until it ends or steps aside.
  void go_on(Task* t) {
    switch_into(t);
    if (!t->context) {  // the fiber ended; its stack went back to the pool
      finish(t);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      ++waiting_;
    }
    // The fiber is set aside; whatever wakes it may run it on another thread at once, so it is
    // not touched here after this.
    std::function<void()> arm = std::move(t->after_switch);
    t->after_switch = nullptr;
    arm();
  }

  void finish(Task* t) noexcept {
    delete t;
    std::lock_guard lock(mutex_);
    --alive_;
    // Only a stopping pool waits for its last task; else every idle thread would wake for nothing.
    if (alive_ == 0 && stopping_) {
      work_.notify_all();
      ended_.notify_all();
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    --starting_;
    bool spun = false;
    for (;;) {
      if (Task* t = queue_.pop()) {
        queued_.store(queue_.size(), std::memory_order_relaxed);
        spun = false;
        ++taken_;
        if (!t->started) ++alive_;
        if (t->started) --waiting_;
        const bool watch = needs_starter();
        lock.unlock();
        if (watch) wake_starter();
        if (fibers_) {
          run_fiber(t);
        } else {
          run_caught(t->work);
          finish(t);
        }
        lock.lock();
        continue;
      }
      if (stopping_ && alive_ == 0) break;
      if (fibers_ && !spun && spinners_ < max_spinners) {
        // A moment of looking before sleeping: a task posted meanwhile (a burst of commands) is
        // taken without a wake-up.
        spun = true;
        ++spinners_;
        ++idle_;
        lock.unlock();
        spin_for_work();
        lock.lock();
        --spinners_;
        --idle_;
        continue;
      }
      const auto ready = [&] { return !queue_.empty() || (stopping_ && alive_ == 0); };
      ++idle_;
      if (fibers_ && stacks().dirty()) {
        // Idle for a moment: the spare stacks give their touched pages back, then the long wait.
        const bool woken = work_.wait_for(lock, std::chrono::milliseconds(200), ready);
        --idle_;
        if (!woken) {
          lock.unlock();
          stacks().trim();
          // The heap gives back the free pages of every thread's arena too: what a burst of
          // commands freed would otherwise stay resident and grow with the hours.
          ::malloc_trim(0);
          lock.lock();
        }
        continue;
      }
      const bool woken = work_.wait_for(lock, limits_.idle_limit, ready);
      --idle_;
      if (!woken && threads_ > limits_.min_threads) {
        if (extra_ > 0) --extra_;
        break;
      }
    }
    --threads_;
    if (threads_ == 0) ended_.notify_all();
  }

  void wake_starter() noexcept;

  void spin_for_work() const noexcept {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (queued_.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    }
  }
  static constexpr std::size_t max_spinners = 2;

  friend class Starter;
  const char* name_;
  PoolLimits limits_;
  Starter& starter_;
  const bool fibers_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable ended_;
  TaskQueue queue_;
  std::atomic<std::size_t> queued_{0};  // queue_'s size, read without the lock by spinning threads
  std::size_t spinners_ = 0;
  // alive: tasks taken and not yet ended (running, set aside or woken again).
  std::size_t threads_ = 0, idle_ = 0, starting_ = 0, extra_ = 0, waiting_ = 0, alive_ = 0;
  std::uint64_t taken_ = 0, taken_seen_ = 0;
  std::chrono::steady_clock::time_point last_look_{};
  bool stopping_ = false;
  bool used_ = false;     // no thread is made before the first task
  bool watched_ = false;  // the starter knows tasks are queued here
};

// The one thread that makes pool threads, so a poster (the main thread) never pays for it. It also
// keeps the timers of spawn_after: a due task is posted to the worker pool, no thread waits for it.
class Starter {
 public:
  using Clock = std::chrono::steady_clock;

  ~Starter() {
    for (auto& [due, task] : timers_) delete task;
  }

  void wake() noexcept {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    cv_.notify_one();
  }

  // Takes the task only when the timer is set (else it stays the caller's, who gets the failure).
  void add_timer(Clock::time_point due, std::unique_ptr<Task>& task) {
    {
      std::lock_guard lock(mutex_);
      timers_.emplace(due, task.get());
      task.release();
      pending_ = true;  // the wait is set again, for the new timer's instant
    }
    cv_.notify_one();
  }

  void run(const std::vector<Pool*>& pools, Pool& timer_pool) {
    constexpr auto stall_check = std::chrono::milliseconds(20);
    for (;;) {
      TaskQueue due;
      bool check = false;
      for (Pool* p : pools) check = p->has_queued() || check;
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
          due.push(timers_.begin()->second);
          timers_.erase(timers_.begin());
        }
      }
      while (Task* t = due.pop()) timer_pool.post(t);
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
  std::multimap<Clock::time_point, Task*> timers_;
};

void Pool::wake_starter() noexcept { starter_.wake(); }

void Pool::post(Task* task) noexcept {
  task->pool = this;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    used_ = true;
    queue_.push(task);
    queued_.store(queue_.size(), std::memory_order_relaxed);
    more = needs_starter();
  }
  work_.notify_one();
  if (more) starter_.wake();
}

void Pool::wake(Task* task) noexcept {
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push(task);
    queued_.store(queue_.size(), std::memory_order_relaxed);
    more = needs_starter();
  }
  work_.notify_one();
  if (more) starter_.wake();
}

std::unique_ptr<Task> make_task(std::function<void()> work) {
  auto t = std::make_unique<Task>();
  t->work = std::move(work);
  return t;
}

// ---- Posting to the main thread ----

// One source on the main context drains every function posted meanwhile in one dispatch, in the
// order they were posted; it may recurse, so a nested main loop run by one of them goes on with
// the rest.
class MainQueue {
 public:
  void post(std::function<void()> fn) {
    GMainContext* context = g_main_context_default();
    const bool owner = g_main_context_is_owner(context);
    bool arm = false;
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(fn));
      // A task on the owner's thread runs on a stack of its own, where WebKit must not be called:
      // the owner runs what it posts once the task has stepped aside (run_posted, or the drain
      // under way), so no wake-up is needed. The owner itself posts for later: its loop runs it,
      // after what the poster is doing now (a command's answer, for one).
      if (!armed_ && !(owner && current_task != nullptr)) armed_ = arm = true;
    }
    if (!arm) return;  // whoever armed the source sees to this one too
    g_source_set_ready_time(source(), 0);
    if (owner) return;
    // No loop holds the context: run what is queued here, as g_main_context_invoke does.
    if (g_main_context_acquire(context)) {
      drain();
      g_main_context_release(context);
    }
  }

  // On the context's owner, outside tasks: runs what was posted so far.
  void run_posted() { drain(); }

 private:
  GSource* source() {
    std::call_once(made_, [this] {
      static GSourceFuncs funcs = {nullptr, nullptr,
                                   [](GSource* s, GSourceFunc, gpointer) -> gboolean {
                                     reinterpret_cast<Source*>(s)->queue->drain();
                                     return G_SOURCE_CONTINUE;
                                   },
                                   nullptr, nullptr, nullptr};
      GSource* s = g_source_new(&funcs, sizeof(Source));
      reinterpret_cast<Source*>(s)->queue = this;
      g_source_set_priority(s, G_PRIORITY_DEFAULT);
      g_source_set_can_recurse(s, TRUE);
      g_source_set_ready_time(s, -1);
      g_source_attach(s, g_main_context_default());
      source_ = s;
    });
    return source_;
  }

  // Runs on the context's owner only. Takes what was posted in one step; a nested drain (a main
  // loop run by one of the functions) goes on with the same batch.
  void drain() {
    for (;;) {
      if (batch_.empty()) {
        std::lock_guard lock(mutex_);
        if (items_.empty()) {
          armed_ = false;
          if (source_ != nullptr) g_source_set_ready_time(source_, -1);
          return;
        }
        batch_.swap(items_);
      }
      std::function<void()> fn = std::move(batch_.front());
      batch_.pop_front();
      run_caught(fn);  // a throw would unwind through the main loop
    }
  }

  struct Source {
    GSource base;
    MainQueue* queue;
  };

  std::once_flag made_;
  GSource* source_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  std::deque<std::function<void()>> batch_;  // taken from items_, being run
  bool armed_ = false;  // the source is set to run
};

MainQueue& main_queue() {
  static auto* queue = new MainQueue;  // lives until the process ends, like the main context
  return *queue;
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

void Runtime::spawn(std::function<void()> task) { pools_->workers.post(make_task(std::move(task)).release()); }
void Runtime::spawn_here(std::function<void()> task) {
  Task* t = make_task(std::move(task)).release();
  if (current_task != nullptr) {
    pools_->workers.post(t);
    return;
  }
  pools_->workers.run_here(t);
  // What it posted for the main thread while it ran here (its answer, if it ended) runs now.
  if (g_main_context_is_owner(g_main_context_default())) main_queue().run_posted();
}
#ifdef QUORIN_TESTING
namespace {
std::atomic<std::size_t> spawn_blocking_faults{0};
}
void Runtime::inject_spawn_blocking_failures_for_tests(std::size_t count) { spawn_blocking_faults += count; }
#endif

void Runtime::spawn_blocking(std::function<void()> task) {
#ifdef QUORIN_TESTING
  for (std::size_t n = spawn_blocking_faults.load(); n > 0;)
    if (spawn_blocking_faults.compare_exchange_weak(n, n - 1)) throw std::bad_alloc();
#endif
  pools_->blocking.post(make_task(std::move(task)).release());
}

void Runtime::spawn_after(std::chrono::nanoseconds delay, std::function<void()> task) {
  const auto now = std::chrono::steady_clock::now();
  const auto due = delay.count() > 0 ? now + std::chrono::ceil<std::chrono::steady_clock::duration>(delay) : now;
  auto t = make_task(std::move(task));
  pools_->starter.add_timer(due, t);
}

PoolStats Runtime::worker_stats() const { return pools_->workers.stats(); }
PoolStats Runtime::blocking_stats() const { return pools_->blocking.stats(); }

void Runtime::post_main(std::function<void()> fn) { main_queue().post(std::move(fn)); }

bool Runtime::in_task() { return current_task != nullptr; }

void Runtime::check_wait_off_main_thread() {
#ifdef QUORIN_TESTING
  if (current_task == nullptr && on_main_thread()) {
    std::fputs("fault: a call that waits on the system ran on the main thread\n", stderr);
    std::abort();
  }
#endif
}

const void*& Runtime::task_local(std::size_t slot) {
  return current_task != nullptr ? current_task->locals[slot % 4] : thread_locals[slot % 4];
}

void Runtime::await(std::function<void(std::function<void()> done)> start) {
  Task* t = current_task;
  if (t == nullptr) {
    struct Plain {
      std::mutex mutex;
      std::condition_variable cv;
      bool done = false;
    };
    auto plain = std::make_shared<Plain>();
    start([plain] {
      {
        std::lock_guard lock(plain->mutex);
        plain->done = true;
      }
      plain->cv.notify_all();
    });
    std::unique_lock lock(plain->mutex);
    plain->cv.wait(lock, [&] { return plain->done; });
    return;
  }
  // The first of `done` and a throw from `start` lets the task go on; anything later is ignored.
  struct Wait {
    std::atomic<bool> settled{false};
    Task* task;
  };
  auto wait = std::make_shared<Wait>();
  wait->task = t;
  step_aside(t, [wait, start = std::move(start)] {
    try {
      start([wait] {
        if (!wait->settled.exchange(true)) wait->task->pool->wake(wait->task);
      });
    } catch (...) {
      if (!wait->settled.exchange(true)) {
        wait->task->failure = std::current_exception();
        wait->task->pool->wake(wait->task);
      }
    }
  });
  if (t->failure) std::rethrow_exception(std::exchange(t->failure, nullptr));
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

bool Runtime::on_main_thread() { return current_task == nullptr && main_thread_id.load() == std::this_thread::get_id(); }
void Runtime::bind_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

#ifdef QUORIN_TESTING
void Runtime::inject_stack_faults_for_tests(StackFault fault, std::size_t count) { stacks().inject(fault, count); }
#endif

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
