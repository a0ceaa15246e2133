#include "platform/notifications.hpp"

#include <gio/gio.h>

namespace quorin::platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// One call on the session bus; the reply or the error text.
std::expected<GVariant*, std::string> call(const char* method, GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return std::unexpected(take_error(error, "no session bus"));
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, kName, method, args, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return std::unexpected(take_error(error, "the notification server did not answer"));
  return reply;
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

std::expected<std::uint32_t, std::string> show_notification(const DesktopNotification& n) {
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  auto reply = call("Notify",
                    g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, n.icon.c_str(), n.title.c_str(),
                                  n.body.c_str(), &actions, &hints, -1),
                    "(u)");
  if (!reply) return std::unexpected(reply.error());
  guint32 id = 0;
  g_variant_get(*reply, "(u)", &id);
  g_variant_unref(*reply);
  return id;
}

}  // namespace quorin::platform
