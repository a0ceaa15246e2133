/*
 * Exercises the notification code over a D-Bus session bus against a fake server that holds its
 * name only as long as its object lives. The PrivateBus tests check the permission probe, the
 * fields that reach the server and the signals it sends back; each creates its own server, because
 * a second owner of the name is refused. The NoBus test expects the probe to fail, so the two
 * suites need different bus environments.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/fake_notification_server.hpp"
#include "notification_permission/notification_permission.hpp"
#include "platform/notifications.hpp"

namespace np = quorin::notification_permission;
using namespace std::chrono_literals;

TEST(PrivateBus, ProbeFailsWithoutServerAndGrantsWithOne) {
  // Has to run before the server below is created: the error must name the service that nobody
  // owns yet.
  auto without = np::read_notification_permission("app.quorin.desktop", false);
  ASSERT_FALSE(without);
  EXPECT_TRUE(without.error().starts_with("Notification status could not be read: ")) << without.error();
  EXPECT_NE(without.error().find("org.freedesktop.Notifications"), std::string::npos) << without.error();
  {
    quorin::fakes::FakeNotificationServer server;
    EXPECT_EQ(np::read_notification_permission("app.quorin.desktop", true), std::string("granted"));
    EXPECT_EQ(np::read_notification_permission("app.quorin.desktop", false), std::string("granted"));
  }
  // The name goes with the server.
  EXPECT_FALSE(np::read_notification_permission("app.quorin.desktop", false));
}

TEST(PrivateBus, FakeRecordsNotifyAndRefusesASecondOwner) {
  quorin::fakes::FakeNotificationServer server;
  // The first server still holds the bus name, so the second constructor has to throw rather than
  // wait for the name or take it over.
  EXPECT_THROW(quorin::fakes::FakeNotificationServer second, std::runtime_error);
  auto first = quorin::platform::show_notification({"Quorin", "Titel", "Text ü", ""});
  auto again = quorin::platform::show_notification({"Quorin", "Zwei", "", "dialog-information"});
  // The streamed error() is evaluated only when the check fails, so it is not called on a success.
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(*first, *again);
  ASSERT_TRUE(server.wait_for_notifications(2, 5s));
  auto calls = server.notifications();
  EXPECT_EQ(calls[0].id, *first);
  EXPECT_EQ(calls[0].app_name, "Quorin");
  EXPECT_EQ(calls[0].summary, "Titel");
  EXPECT_EQ(calls[0].body, "Text ü");
  EXPECT_EQ(calls[1].app_icon, "dialog-information");

  // From here the server answers with an error. The refused call is not recorded, so the count
  // below stays at 2.
  server.fail_notify("refused by the test");
  auto refused = quorin::platform::show_notification({"Quorin", "Drei", "", ""});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("refused by the test"), std::string::npos) << refused.error();
  EXPECT_EQ(server.notifications().size(), 2u);
}

TEST(PrivateBus, FakeEmitsActionInvokedAndNotificationClosed) {
  quorin::fakes::FakeNotificationServer server;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GMainContext* ctx = g_main_context_new();
  // GDBus delivers signal callbacks in the context that is the thread default at the time of
  // subscribing, so this push has to come before the subscription.
  g_main_context_push_thread_default(ctx);
  struct Seen {
    std::vector<std::string> signals;
  } seen;
  guint sub = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.Notifications", "org.freedesktop.Notifications", nullptr, "/org/freedesktop/Notifications",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* params, gpointer data) {
        // FALSE leaves out type annotations: the pair 7 and default prints as (7, 'default') and
        // not as (uint32 7, 'default').
        gchar* text = g_variant_print(params, FALSE);
        static_cast<Seen*>(data)->signals.push_back(std::string(name) + " " + text);
        g_free(text);
      },
      &seen, nullptr);
  // A round trip makes sure the match rule is in place before the signals go out.
  ASSERT_TRUE(quorin::platform::notification_server_information());
  server.emit_action_invoked(7, "default");
  server.emit_notification_closed(7, 2);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Callbacks fire only while this loop iterates the context. The iteration does not block, so the
  // deadline can end the wait if a signal never comes.
  while (seen.signals.size() < 2 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(ctx, FALSE),
                                                                                   std::this_thread::sleep_for(5ms);
  g_dbus_connection_signal_unsubscribe(bus, sub);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  g_object_unref(bus);
  ASSERT_EQ(seen.signals.size(), 2u);
  EXPECT_EQ(seen.signals[0], "ActionInvoked (7, 'default')");
  EXPECT_EQ(seen.signals[1], "NotificationClosed (7, 2)");
}

// Without a bus the caller gets the same error prefix as on a bus that has no server; the detail
// after it is left open here.
TEST(NoBus, ProbeAnswersTheReadFailure) {
  auto answer = np::read_notification_permission("app.quorin.desktop", false);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Notification status could not be read: ")) << answer.error();
}
