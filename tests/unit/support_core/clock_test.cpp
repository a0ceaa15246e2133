/*
 * Checks that a ManualClock drives monotonic_now() while it is in scope, and that adding too many
 * seconds yields the latest time point instead of wrapping around.
 */
#include "support/clock.hpp"

#include <gtest/gtest.h>

namespace qs = quorin::support;
using namespace std::chrono_literals;

TEST(Clock, ManualClockReplacesTheSourceWhileInstalled) {
  const auto real_before = qs::monotonic_now();
  {
    qs::ManualClock clock;
    const auto t0 = qs::monotonic_now();
    EXPECT_EQ(t0, clock.now());
    clock.advance(61s);
    EXPECT_EQ(qs::monotonic_now() - t0, 61s);
  }
  // The manual clock is destroyed by now.
  EXPECT_GE(qs::monotonic_now(), real_before);
}

TEST(Clock, AddingSecondsSaturates) {
  const auto now = qs::monotonic_now();
  EXPECT_EQ(qs::add_seconds_saturating(now, 60) - now, 60s);
  EXPECT_EQ(qs::add_seconds_saturating(now, UINT64_MAX), qs::MonotonicTime::max());
}
