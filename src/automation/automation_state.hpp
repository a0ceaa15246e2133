// Managed state of the automation channel.
//
// Lock order: the operation lock first (held across a whole enable, revocation or server clean-up);
// then the request gate (shared by every automation request for its whole run, exclusive only while
// the stored credential is removed); the grant mutex last and only for short work that never waits.
// The grant is taken out and the grant mutex released before the gate is asked for exclusively.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "automation_protocol/records.hpp"
#include "support/clock.hpp"
#include "support/runtime.hpp"

namespace quorin::automation {

// Set once; wakes whoever subscribed. Subscribing after it was set calls back at once.
class CancelToken {
 public:
  void cancel() {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_.exchange(true)) return;
      for (auto& [id, fn] : callbacks_) callbacks.push_back(std::move(fn));
      callbacks_.clear();
    }
    for (auto& fn : callbacks) fn();
  }
  bool cancelled() const { return cancelled_.load(); }
  const std::atomic<bool>& flag() const { return cancelled_; }
  // 0 when it already was cancelled (fn has run).
  std::uint64_t subscribe(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      if (!cancelled_) {
        callbacks_[++next_] = std::move(fn);
        return next_;
      }
    }
    fn();
    return 0;
  }
  void unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    callbacks_.erase(id);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
};

// The grant's stop signal: raising it, or destroying the grant that holds it, stops the grant's server.
using StopSignal = CancelToken;

// Reader-writer lock without data. A waiting writer keeps new readers out, so a revocation is never
// starved by a stream of requests.
class RequestGate {
 public:
  // False when `cancel` fired before the gate was obtained.
  bool lock_shared(CancelToken* cancel = nullptr) {
    std::uint64_t sub = 0;
    if (cancel) {
      sub = cancel->subscribe([this] {
        std::lock_guard lock(mutex_);
        cv_.notify_all();
      });
    }
    bool got = false;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return (cancel && cancel->cancelled()) || (!writer_ && writers_waiting_ == 0); });
      if (!(cancel && cancel->cancelled())) {
        ++readers_;
        got = true;
      }
    }
    if (cancel && sub) cancel->unsubscribe(sub);
    return got;
  }
  void unlock_shared() {
    std::lock_guard lock(mutex_);
    if (--readers_ == 0) cv_.notify_all();
  }
  void lock() {
    std::unique_lock lock(mutex_);
    ++writers_waiting_;
    cv_.wait(lock, [&] { return !writer_ && readers_ == 0; });
    --writers_waiting_;
    writer_ = true;
  }
  void unlock() {
    std::lock_guard lock(mutex_);
    writer_ = false;
    cv_.notify_all();
  }
  // For tests: whether a writer waits or holds the gate.
  bool writer_present() {
    std::lock_guard lock(mutex_);
    return writer_ || writers_waiting_ > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int readers_ = 0;
  int writers_waiting_ = 0;
  bool writer_ = false;
};

// The grant in force.
struct AutomationGrant {
  std::string sessionId;  // version-4 UUID, hyphenated lower case; names the grant and its server
  std::string workspaceId;
  std::string membershipId;
  std::vector<automation_protocol::Capability> capabilities;
  support::MonotonicTime deadline{};  // the grant is in force strictly before this instant
  std::shared_ptr<StopSignal> stopSignal;
  std::uint64_t expiresAtUnix = 0;

  AutomationGrant() = default;
  AutomationGrant(const AutomationGrant&) = delete;
  AutomationGrant& operator=(const AutomationGrant&) = delete;
  // Destroying the grant stops its server.
  ~AutomationGrant() {
    if (stopSignal) stopSignal->cancel();
  }
};

struct AutomationState {
  Gate operation_lock;  // held across the credential store and the server start
  RequestGate request_gate;
  std::mutex grant_mutex;
  std::shared_ptr<AutomationGrant> grant;  // guarded by grant_mutex; absent at start-up
};

}  // namespace quorin::automation
