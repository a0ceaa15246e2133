/*
 * Counts the live ExitHold objects in one process-wide counter under a mutex, and lets a way out
 * wait on a condition variable until the count is zero or the limit has passed.
 */
#include "support/exit_holds.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quorin::support {
namespace {

struct Holds {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t count = 0;
};

Holds& holds() {
  static auto* h = new Holds;  // lives until the process ends: a hold may end during exit
  return *h;
}

}  // namespace

ExitHold::ExitHold() {
  std::lock_guard lock(holds().mutex);
  ++holds().count;
}

ExitHold::~ExitHold() {
  Holds& h = holds();
  {
    std::lock_guard lock(h.mutex);
    --h.count;
  }
  h.cv.notify_all();
}

bool wait_for_exit_holds(std::chrono::milliseconds limit) {
  Holds& h = holds();
  std::unique_lock lock(h.mutex);
  return h.cv.wait_for(lock, limit, [&] { return h.count == 0; });
}

void end_process(int code) {
  std::fflush(nullptr);
  (void)wait_for_exit_holds();
  // Flushed again, since work that ended during the wait may have written more, and _Exit flushes
  // nothing itself.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quorin::support
