/*
 * Puts a replacement for window.Notification into the page and answers the commands it sends. The
 * script turns each constructed notification into a "notify" command; invoke copies the texts out
 * of the payload and shows them from the blocking pool. The outcome travels back through the
 * responder and ends in the page's onshow or onerror handler.
 */
#include "notification/notification.hpp"

#include "platform/notifications.hpp"
#include "shell/core_plugins.hpp"

namespace quorin::shell::plugins {
namespace {

// A missing key or a value that is not a string gives an empty text, so wrong types never throw
// here.
std::string text_field(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> NotificationPlugin::page_script() const {
  // Installs itself only in the top frame and only where the shell object exists. `permission`
  // reads "default" until the first query is answered, and requestPermission updates it. onshow
  // and onerror are looked up when the answer arrives, so a page can still assign them after
  // calling the constructor.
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
  // Copied, because the tasks below answer after invoke has returned.
  auto r = inv.responder;
  if (c == "is_permission_granted" || c == "request_permission" || c == "permission_state" ||
      c == "check_permissions") {
    // One check serves four commands, but the answers differ in shape: a boolean, an object such
    // as {"display": "granted"}, or the plain word "granted" or "denied". The page script relies
    // on the first and the last.
    AppHandle::spawn_blocking([r, c] {
      bool ok = platform::notification_server_information().has_value();
      if (c == "is_permission_granted")
        r.resolve(ok);
      else if (c == "check_permissions")
        r.resolve(nlohmann::json{{"display", ok ? "granted" : "denied"}});
      else
        r.resolve(ok ? "granted" : "denied");
    });
  } else if (c == "notify" || c == "show") {
    const nlohmann::json& p = inv.payload;
    // Accepts both {"options": {"title": "Hi"}} and the flat {"title": "Hi"}; a value of "options"
    // that is not an object falls back to the flat form.
    const nlohmann::json& o = p.contains("options") && p["options"].is_object() ? p["options"] : p;
    platform::DesktopNotification n{app_name_, text_field(o, "title"), text_field(o, "body"), text_field(o, "icon")};
    // Only named icons; page-supplied paths or addresses are not handed to the server.
    if (n.icon.find_first_of("/:") != std::string::npos) n.icon.clear();
    AppHandle::spawn_blocking([r, n] {
      auto shown = platform::show_notification(n);
      shown ? r.resolve(nullptr) : r.reject(shown.error());
    });
  } else {
    r.reject(unsupported_text(name(), c));
  }
}

}  // namespace quorin::shell::plugins
