// Shared set-up of the uploads tests: a manual clock and expiry timers that the test fires.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/clock.hpp"
#include "uploads/uploads.hpp"

namespace quorin::testing {

// Expiry tasks recorded instead of started; fire_due() runs those whose deadline has come.
struct RecordedTimers {
  struct Timer {
    support::MonotonicTime deadline;
    std::function<void()> pass;
  };
  std::shared_ptr<std::vector<Timer>> timers = std::make_shared<std::vector<Timer>>();

  uploads::ExpiryScheduler scheduler() {
    return [t = timers](support::MonotonicTime deadline, std::function<void()> pass) {
      t->push_back({deadline, std::move(pass)});
    };
  }
  void fire_due() {
    const auto now = support::monotonic_now();
    std::vector<Timer> due;
    std::erase_if(*timers, [&](Timer& t) {
      if (t.deadline > now) return false;
      due.push_back(std::move(t));
      return true;
    });
    for (auto& t : due) t.pass();
  }
};

// The error text of a result, "<ok>" for a success: a failed comparison prints words.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string("<ok>") : result.error();
}

inline uploads::SharedBytes bytes_of(std::size_t n, std::uint8_t fill = 'x') {
  return std::make_shared<const std::vector<std::uint8_t>>(n, fill);
}

class UploadsTest : public ::testing::Test {
 protected:
  void SetUp() override { state.schedule_expiry = timers.scheduler(); }

  support::MonotonicTime in(std::uint64_t seconds) { return support::add_seconds_saturating(clock.now(), seconds); }
  uploads::PendingUpload file_entry(std::string path = "/tmp/f.bin", std::uint64_t life = 600) {
    return {"f.bin", "application/octet-stream", std::filesystem::path(path), in(life)};
  }
  uploads::PendingUpload memory_entry(std::size_t n, std::uint64_t life = 600) {
    return {"m.png", "image/png", bytes_of(n), in(life)};
  }
  std::size_t size() {
    std::lock_guard lock(state.uploads->mutex);
    return state.uploads->value.size();
  }
  bool holds(const std::string& token) {
    std::lock_guard lock(state.uploads->mutex);
    return state.uploads->value.contains(token);
  }
  // Registers under a fresh 43-character token and returns it.
  std::string add(uploads::PendingUpload entry) {
    std::string token = "t" + std::to_string(next_++);
    token.resize(43, '-');
    auto ok = uploads::register_pending_upload(state, token, std::move(entry));
    EXPECT_TRUE(ok.has_value()) << ok.error();
    return token;
  }

  support::ManualClock clock;
  RecordedTimers timers;
  uploads::PendingUploadState state;
  int next_ = 0;
};

}  // namespace quorin::testing
