// Managed state of the automation channel.
//
// Lock order: the operation lock first (held across a whole enable, revocation or server clean-up);
// then the request gate (shared by every automation request for its whole run, exclusive only while
// the stored credential is removed); the grant mutex last and only for short work that never waits.
// The grant is taken out and the grant mutex released before the gate is asked for exclusively.
#pragma once

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <deque>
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
// starved by a stream of requests. A task waiting for it is set aside and holds no thread.
class RequestGate {
 public:
  // False when `cancel` fired before the gate was obtained.
  bool lock_shared(CancelToken* cancel = nullptr) {
    {
      std::lock_guard lock(mutex_);
      if (cancel && cancel->cancelled()) return false;
      if (readers_may_enter()) {
        ++readers_;
        return true;
      }
    }
    auto wait = std::make_shared<ReaderWait>();
    // Subscribed first; a cancel that comes before the wait is queued is seen when it is queued.
    const std::uint64_t sub = cancel ? cancel->subscribe([this, wait] { give_up(wait); }) : 0;
    Runtime::await([this, wait, cancel](std::function<void()> done) {
      {
        std::lock_guard lock(mutex_);
        if (!(cancel && cancel->cancelled())) {
          if (!readers_may_enter()) {
            wait->done = std::move(done);
            waiting_readers_.push_back(wait);
            return;  // whoever lets it in, or its cancel, calls done
          }
          ++readers_;
          wait->granted = true;
        }
      }
      done();
    });
    if (sub != 0) cancel->unsubscribe(sub);
    return wait->granted;
  }
  void unlock_shared() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (--readers_ == 0 && !waiting_writers_.empty()) next = admit_writer();
    }
    if (next) next();
  }
  void lock() {
    {
      std::lock_guard lock(mutex_);
      if (writer_may_enter()) {
        writer_ = true;
        return;
      }
    }
    Runtime::await([this](std::function<void()> done) {
      {
        std::unique_lock lock(mutex_);
        if (!writer_may_enter()) {
          waiting_writers_.push_back(std::move(done));
          return;
        }
        writer_ = true;
      }
      done();
    });
  }
  void unlock() {
    std::vector<std::function<void()>> next;
    {
      std::lock_guard lock(mutex_);
      writer_ = false;
      if (!waiting_writers_.empty()) {
        next.push_back(admit_writer());
      } else {
        for (auto& wait : waiting_readers_) {
          ++readers_;
          wait->granted = true;
          next.push_back(std::move(wait->done));
        }
        waiting_readers_.clear();
      }
    }
    for (auto& fn : next) fn();
  }
  // For tests: whether a writer waits or holds the gate.
  bool writer_present() {
    std::lock_guard lock(mutex_);
    return writer_ || !waiting_writers_.empty();
  }

 private:
  struct ReaderWait {
    std::function<void()> done;  // set while it waits
    bool granted = false;
  };

  bool readers_may_enter() const { return !writer_ && waiting_writers_.empty(); }
  bool writer_may_enter() const { return !writer_ && readers_ == 0 && waiting_writers_.empty(); }
  std::function<void()> admit_writer() {
    writer_ = true;
    auto next = std::move(waiting_writers_.front());
    waiting_writers_.pop_front();
    return next;
  }
  // A cancelled reader leaves the queue unless it was let in already.
  void give_up(const std::shared_ptr<ReaderWait>& wait) {
    std::function<void()> done;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find(waiting_readers_.begin(), waiting_readers_.end(), wait);
      if (it == waiting_readers_.end()) return;
      waiting_readers_.erase(it);
      done = std::move(wait->done);
    }
    done();
  }

  std::mutex mutex_;
  int readers_ = 0;
  bool writer_ = false;
  std::deque<std::function<void()>> waiting_writers_;
  std::vector<std::shared_ptr<ReaderWait>> waiting_readers_;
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
