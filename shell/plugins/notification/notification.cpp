#include "notification/notification.hpp"

#include <gio/gio.h>

#include "shell/core_plugins.hpp"

namespace quorin::shell::plugins {
namespace {

GDBusConnection* session_bus(std::string& error) {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    error = e ? e->message : "no session bus";
    if (e) g_error_free(e);
  }
  return bus;
}

std::string text_field(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<std::uint32_t, std::string> show_desktop_notification(const DesktopNotification& n,
                                                                      const std::string& app_name) {
  std::string error;
  GDBusConnection* bus = session_bus(error);
  if (!bus) return std::unexpected(error);
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, n.icon.c_str(), n.title.c_str(), n.body.c_str(), &actions,
                    &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  g_object_unref(bus);
  if (!reply) {
    std::string message = e ? e->message : "notification failed";
    if (e) g_error_free(e);
    return std::unexpected(message);
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

bool notification_server_available() {
  std::string error;
  GDBusConnection* bus = session_bus(error);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

std::optional<std::string> NotificationPlugin::page_script() const {
  return R"JS((function () {
  if (window.top !== window || !window.__QUORIN_SHELL__) return;
  var shell = window.__QUORIN_SHELL__;
  var permission = "default";
  shell.invoke("plugin:notification|is_permission_granted").then(function (granted) {
    permission = granted ? "granted" : "denied";
  }, function () {});
  function QuorinNotification(title, options) {
    options = options || {};
    this.title = String(title);
    this.body = options.body ? String(options.body) : "";
    this.icon = options.icon ? String(options.icon) : "";
    this.tag = options.tag ? String(options.tag) : "";
    this.onclick = null;
    this.onclose = null;
    this.onerror = null;
    this.onshow = null;
    var self = this;
    shell.invoke("plugin:notification|notify", { options: { title: this.title, body: this.body, icon: this.icon } })
      .then(function () { if (typeof self.onshow === "function") self.onshow(); },
            function () { if (typeof self.onerror === "function") self.onerror(); });
  }
  QuorinNotification.prototype.close = function () {};
  QuorinNotification.prototype.addEventListener = function () {};
  QuorinNotification.prototype.removeEventListener = function () {};
  Object.defineProperty(QuorinNotification, "permission", { get: function () { return permission; } });
  QuorinNotification.requestPermission = function (callback) {
    return shell.invoke("plugin:notification|request_permission").then(function (state) {
      permission = state;
      if (typeof callback === "function") callback(state);
      return state;
    });
  };
  Object.defineProperty(window, "Notification", { value: QuorinNotification, writable: true, configurable: true });
})();)JS";
}

void NotificationPlugin::invoke(PluginCall call) {
  const auto& inv = call.invocation;
  const std::string c = call.command;
  auto r = inv.responder;
  if (c == "is_permission_granted" || c == "request_permission" || c == "permission_state" ||
      c == "check_permissions") {
    AppHandle::spawn_blocking([r, c] {
      bool ok = notification_server_available();
      if (c == "is_permission_granted")
        r.resolve(ok);
      else if (c == "check_permissions")
        r.resolve(nlohmann::json{{"display", ok ? "granted" : "denied"}});
      else
        r.resolve(ok ? "granted" : "denied");
    });
  } else if (c == "notify" || c == "show") {
    const nlohmann::json& p = inv.payload;
    const nlohmann::json& o = p.contains("options") && p["options"].is_object() ? p["options"] : p;
    DesktopNotification n{text_field(o, "title"), text_field(o, "body"), text_field(o, "icon")};
    // Only named icons; page-supplied paths or addresses are not handed to the server.
    if (n.icon.find_first_of("/:") != std::string::npos) n.icon.clear();
    std::string app = app_name_;
    AppHandle::spawn_blocking([r, n, app] {
      auto shown = show_desktop_notification(n, app);
      shown ? r.resolve(nullptr) : r.reject(shown.error());
    });
  } else {
    r.reject(unsupported_text(name(), c));
  }
}

}  // namespace quorin::shell::plugins
