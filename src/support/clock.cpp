/*
 * Answers time points from CLOCK_BOOTTIME, or from a manual counter while a ManualClock is
 * installed. The constructor publishes its counter in g_manual, which monotonic_now() checks first
 * and the destructor withdraws. wait_slice() measures against monotonic_now(), so advancing the
 * manual clock also shortens waits.
 */
#include "support/clock.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace quorin::support {

struct ManualClock::Impl {
  std::atomic<std::int64_t> nanos{0};
};

namespace {
std::mutex g_mutex;
std::shared_ptr<ManualClock::Impl> g_manual;  // guarded by g_mutex

MonotonicTime from_nanos(std::int64_t ns) {
  return MonotonicTime(std::chrono::duration_cast<MonotonicTime::duration>(std::chrono::nanoseconds(ns)));
}
}  // namespace

MonotonicTime monotonic_now() {
  {
    std::lock_guard lock(g_mutex);
    // The mutex guards the pointer only; the counter is atomic, so advance() needs no lock.
    if (g_manual) return from_nanos(g_manual->nanos.load());
  }
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::chrono::steady_clock::now();
  return from_nanos(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec);
}

std::chrono::milliseconds wait_slice(MonotonicTime deadline) {
  const auto now = monotonic_now();
  if (deadline <= now) return std::chrono::milliseconds::zero();
  // Rounds up, since 0.3 ms left must give 1 ms: a zero would mean the deadline has passed.
  return std::min(kClockRecheck, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
}

MonotonicTime add_seconds_saturating(MonotonicTime base, std::uint64_t seconds) {
  using Rep = MonotonicTime::duration::rep;
  const auto per_second = std::chrono::duration_cast<MonotonicTime::duration>(std::chrono::seconds(1)).count();
  // Whole seconds left before the maximum; comparing first keeps the conversion and the sum below
  // from overflowing.
  const Rep room = (MonotonicTime::max() - base).count() / per_second;
  if (seconds >= static_cast<std::uint64_t>(room)) return MonotonicTime::max();
  return base + std::chrono::duration_cast<MonotonicTime::duration>(std::chrono::seconds(seconds));
}

ManualClock::ManualClock() : impl_(std::make_shared<Impl>()) {
  // Start far from zero so that "now minus a margin" never underflows.
  impl_->nanos = std::int64_t{1'000'000} * 1'000'000'000;
  std::lock_guard lock(g_mutex);
  g_manual = impl_;
}

ManualClock::~ManualClock() {
  std::lock_guard lock(g_mutex);
  // A clock installed later has replaced this one and must stay installed.
  if (g_manual == impl_) g_manual.reset();
}

void ManualClock::advance(std::chrono::nanoseconds by) { impl_->nanos += by.count(); }

MonotonicTime ManualClock::now() const { return from_nanos(impl_->nanos.load()); }

}  // namespace quorin::support
