/*
 * Talks to the desktop's notification server over the D-Bus session bus through GDBus. Requests go
 * through call(), which takes the blocking round trip off the workers and returns either a reply
 * tuple, which the caller unpacks and must release, or an error text. Watching for chosen actions
 * takes another path: it subscribes to a signal on the shared connection and calls no method, so
 * it does not wait for the server or report whether one is running.
 */
#include "platform/notifications.hpp"

#include <gio/gio.h>

#include "support/blocking_calls.hpp"

namespace quorin::platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

// Takes ownership of the error and copies its text out before freeing it.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// One call on the session bus (off the workers); the reply or the error text.
std::expected<GVariant*, std::string> call_now(const char* method, GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // The arguments arrive floating, and without a bus there is no call to consume them. Sinking
    // first turns that into an ordinary reference, and dropping it frees them.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return std::unexpected(take_error(error, "no session bus"));
  }
  // The call consumes the floating arguments and checks the reply against reply_type, so callers
  // can unpack the tuple without testing its shape. No answer within 5000 ms ends as an error.
  GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, kName, method, args, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return std::unexpected(take_error(error, "the notification server did not answer"));
  return reply;
}

std::expected<GVariant*, std::string> call(const char* method, GVariant* args, const char* reply_type) {
  return off_workers([&] { return call_now(method, args, reply_type); });
}

std::string take_string(GVariant* tuple, gsize index) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  std::string text = g_variant_get_string(child, nullptr);
  g_variant_unref(child);
  return text;
}

}  // namespace

std::expected<NotificationServerInfo, std::string> notification_server_information() {
  auto reply = call("GetServerInformation", nullptr, "(ssss)");
  if (!reply) return std::unexpected(reply.error());
  NotificationServerInfo info{take_string(*reply, 0), take_string(*reply, 1), take_string(*reply, 2),
                              take_string(*reply, 3)};
  g_variant_unref(*reply);
  return info;
}

std::expected<std::uint32_t, std::string> show_notification(const DesktopNotification& n,
                                                            const NotificationDelivery& delivery) {
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& a : delivery.actions) g_variant_builder_add(&actions, "s", a.c_str());
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!delivery.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(delivery.desktop_entry.c_str()));
  }
  // Building the tuple consumes both builders, so they need no clearing. The -1 leaves the display
  // time to the server.
  auto reply = call("Notify",
                    g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), delivery.replaces_id, n.icon.c_str(),
                                  n.title.c_str(), n.body.c_str(), &actions, &hints, -1),
                    "(u)");
  if (!reply) return std::unexpected(reply.error());
  guint32 id = 0;
  g_variant_get(*reply, "(u)", &id);
  g_variant_unref(*reply);
  return id;
}

std::expected<std::vector<std::string>, std::string> notification_server_capabilities() {
  auto reply = call("GetCapabilities", nullptr, "(as)");
  if (!reply) return std::unexpected(reply.error());
  std::vector<std::string> out;
  GVariantIter* iter = nullptr;
  const char* item = nullptr;
  // The iterator has to be freed separately. "&s" only lends each string from the reply, so the
  // strings are copied into out before the reply is released.
  g_variant_get(*reply, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &item)) out.emplace_back(item);
  g_variant_iter_free(iter);
  g_variant_unref(*reply);
  return out;
}

std::expected<void, std::string> watch_notification_actions(
    std::function<void(std::uint32_t id, const std::string& action_key)> on_action) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::unexpected(take_error(error, "no session bus"));
  using Handler = std::function<void(std::uint32_t, const std::string&)>;
  // On the heap because signals arrive after this function has returned; the destroy function
  // given to the subscription deletes it.
  auto* handler = new Handler(std::move(on_action));
  g_dbus_connection_signal_subscribe(
      bus, nullptr, kName, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        // g_variant_get() needs the exact type, so a signal of another shape is dropped here.
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
        guint32 id = 0;
        const char* key = nullptr;
        g_variant_get(params, "(u&s)", &id, &key);
        (*static_cast<Handler*>(data))(id, key);
      },
      handler, [](gpointer data) { delete static_cast<Handler*>(data); });
  // The reference is kept for the process's life: the subscription lives on this connection, and
  // the shared connection goes away with its last reference.
  return {};
}

}  // namespace quorin::platform
