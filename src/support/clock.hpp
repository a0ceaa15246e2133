// The monotonic clock behind every expiry (sessions, leases, upload tokens, grants).
//
// The real source counts time spent in suspend (CLOCK_BOOTTIME), so an expiry passes while the
// machine sleeps; wall-clock changes never move it. Tests replace the source with a manual clock
// so they never sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace quorin::support {

using MonotonicTime = std::chrono::steady_clock::time_point;

MonotonicTime monotonic_now();

// The system's own timers and poll time-outs stop during suspend, unlike this clock: a wait toward a
// deadline of monotonic_now() waits in slices of at most this length and reads the clock after each.
inline constexpr std::chrono::milliseconds kClockRecheck{1000};

// The next slice of a wait toward `deadline`: what is left, at most kClockRecheck; zero once it passed.
std::chrono::milliseconds wait_slice(MonotonicTime deadline);

// Adds seconds to an instant, saturating at the largest representable instant.
MonotonicTime add_seconds_saturating(MonotonicTime base, std::uint64_t seconds);

// A clock that only moves when told. While one is installed, monotonic_now() reads it.
class ManualClock {
 public:
  ManualClock();
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  void advance(std::chrono::nanoseconds by);
  MonotonicTime now() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorin::support
