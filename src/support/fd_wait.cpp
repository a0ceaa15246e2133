/*
 * Waits on a descriptor either by polling in the calling thread or, inside a worker task, by
 * handing the wait to one shared watcher thread. wait_fd first polls without delay, then queues a
 * Waiting entry under the watcher's mutex and writes to an eventfd, so that the watcher's poll
 * returns and takes the entry in. The watcher stores the outcome through the entry's pointers and
 * calls its done callback after that, which lets the task go on.
 */
#include "support/fd_wait.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/clock.hpp"
#include "support/runtime.hpp"

namespace quorin::support {
namespace {

// Deadlines are instants of monotonic_now(), which counts suspend: polls wait in short slices.
struct Clock {
  using time_point = MonotonicTime;
  static time_point now() { return monotonic_now(); }
};

int poll_timeout(Clock::time_point deadline) { return static_cast<int>(wait_slice(deadline).count()); }

FdWait poll_here(int fd, short events, Clock::time_point deadline, int* error) {
  for (;;) {
    if (Clock::now() >= deadline) return FdWait::deadline;
    pollfd p{fd, events, 0};
    // The timeout is one slice and may end before the deadline, so a result of 0 goes round again
    // to the check above.
    const int rc = ::poll(&p, 1, poll_timeout(deadline));
    if (rc > 0) return FdWait::ready;
    if (rc < 0 && errno != EINTR) {
      if (error != nullptr) *error = errno;
      return FdWait::failed;
    }
  }
}

struct Waiting {
  int fd;
  short events;
  Clock::time_point deadline;
  // Both pointers lead into the stack frame of wait_fd, so they may be written only before done is
  // called.
  FdWait* result;
  int* error;
  std::function<void()> done;
};

// One thread that polls every waiting descriptor and wakes each wait once it is settled.
class Watcher {
 public:
  static Watcher& get() {
    static auto* watcher = new Watcher;  // never destroyed: waits may still end at exit
    return *watcher;
  }
  bool usable() const { return wake_ >= 0; }

  void add(Waiting wait) {
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(std::move(wait));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

 private:
  Watcher() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) return;
    try {
      std::thread([this] { run(); }).detach();
    } catch (...) {
      ::close(wake_);
      // Without a thread no wait would end, so usable() turns false and wait_fd polls in the
      // calling thread instead.
      wake_ = -1;
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), "quorin-fd-wait");
    std::vector<pollfd> fds;
    for (;;) {
      auto nearest = Clock::time_point::max();
      fds.assign(1, pollfd{wake_, POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        for (const auto& w : waits_) {
          fds.push_back(pollfd{w.fd, w.events, 0});
          nearest = std::min(nearest, w.deadline);
        }
      }
      // With no waits there is no timeout: the thread sleeps until add() writes to the eventfd.
      const int rc = ::poll(fds.data(), fds.size(), nearest == Clock::time_point::max() ? -1 : poll_timeout(nearest));
      const int poll_error = rc < 0 ? errno : 0;
      if (rc > 0 && fds[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
      }
      const auto now = Clock::now();
      std::vector<std::function<void()>> settled;
      {
        std::lock_guard lock(mutex_);
        // Only this thread removes waits, so the first ones are those just polled, in order.
        const std::size_t polled = fds.size() - 1;
        std::vector<Waiting> rest;
        // Waits added while the poll ran stand behind the polled ones and have no pollfd. With 2
        // polled and 3 held now, index 2 can end by its deadline only.
        for (std::size_t i = 0; i < waits_.size(); ++i) {
          Waiting& w = waits_[i];
          std::optional<FdWait> outcome;
          if (i < polled && rc > 0 && fds[i + 1].revents != 0) {
            outcome = FdWait::ready;
          } else if (i < polled && rc < 0 && poll_error != EINTR) {
            *w.error = poll_error;
            outcome = FdWait::failed;
          } else if (now >= w.deadline) {
            outcome = FdWait::deadline;
          }
          if (outcome) {
            *w.result = *outcome;
            settled.push_back(std::move(w.done));
          } else {
            rest.push_back(std::move(w));
          }
        }
        waits_ = std::move(rest);
      }
      // Called without the mutex, so a callback that leads to add() does not lock it twice.
      for (auto& done : settled) done();
    }
  }

  int wake_;
  std::mutex mutex_;
  std::vector<Waiting> waits_;
};

}  // namespace

FdWait wait_fd(int fd, short events, Clock::time_point deadline, int* error) {
  if (!Runtime::in_task() || !Watcher::get().usable()) return poll_here(fd, events, deadline, error);
  // Ready already: no hand-over.
  pollfd now{fd, events, 0};
  if (::poll(&now, 1, 0) > 0) return FdWait::ready;
  FdWait result = FdWait::failed;
  int err = 0;
  Runtime::await([&](std::function<void()> done) {
    Watcher::get().add(Waiting{fd, events, deadline, &result, &err, std::move(done)});
  });
  if (result == FdWait::failed && error != nullptr) *error = err;
  return result;
}

}  // namespace quorin::support
