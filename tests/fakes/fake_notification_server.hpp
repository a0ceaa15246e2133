// A fake desktop notification server for tests: owns org.freedesktop.Notifications on a D-Bus
// bus, records every Notify and CloseNotification call, and emits ActionInvoked and
// NotificationClosed on request.
//
//   quorin::fakes::FakeNotificationServer server;          // the session bus of the environment
//   ... code under test shows a notification ...
//   ASSERT_TRUE(server.wait_for_notifications(1, std::chrono::seconds(5)));
//   EXPECT_EQ(server.notifications()[0].summary, "Title");
//   server.emit_action_invoked(server.notifications()[0].id, "default");
//
// It serves on a connection of its own and a thread of its own, so code under test in the same
// process reaches it through the bus like any client. Run such tests on a private bus
// (tests/fakes/run-with-private-bus), never on the desktop's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorin::fakes {

struct NotifyCall {
  std::uint32_t id = 0;  // the id the fake answered
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon, summary, body;
  std::vector<std::string> actions;  // key, label, key, label, …
  nlohmann::json hints = nlohmann::json::object();  // basic values as JSON, others as GVariant text
  std::int32_t expire_timeout = -1;

  nlohmann::json to_json() const;
};

class FakeNotificationServer {
 public:
  // Connects to the bus at `bus_address` (empty: the session bus of DBUS_SESSION_BUS_ADDRESS) and
  // takes the name. Throws std::runtime_error when the bus cannot be reached or the name is taken.
  explicit FakeNotificationServer(std::string bus_address = {});
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  std::vector<NotifyCall> notifications() const;
  std::vector<std::uint32_t> close_requests() const;  // ids given to CloseNotification
  // The process name (/proc/PID/comm, at most 15 bytes) of each caller of GetServerInformation.
  std::vector<std::string> information_callers() const;
  // Waits until at least n Notify calls arrived; false after the limit.
  bool wait_for_notifications(std::size_t n, std::chrono::milliseconds limit) const;

  // Signals to every client, as a server does when the user clicks an action or the
  // notification goes away (reason 1 expired, 2 dismissed, 3 closed by a call, 4 undefined).
  void emit_action_invoked(std::uint32_t id, const std::string& action_key);
  void emit_notification_closed(std::uint32_t id, std::uint32_t reason);

  // While set, Notify fails with this D-Bus error message (org.freedesktop.DBus.Error.Failed).
  void fail_notify(std::optional<std::string> message);
  // Called on the server's thread after each recorded call.
  void on_notify(std::function<void(const NotifyCall&)> fn);
  void on_close_request(std::function<void(std::uint32_t)> fn);
  void on_information_request(std::function<void(const std::string& caller)> fn);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorin::fakes
