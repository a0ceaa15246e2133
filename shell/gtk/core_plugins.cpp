/*
 * Answers the built-in plugin commands a page can send: event subscriptions, facts about the app,
 * window state and webview geometry. make_core_plugins builds one object per plugin name; a router
 * picks the object by name() and hands it a PluginCall. Each invoke compares the command text,
 * reads its arguments from the JSON payload and settles the call through the responder. The event
 * plugin keeps no listeners itself but passes the work to the callbacks given at construction,
 * while the others read the app handle carried by the call or refuse with a fixed text.
 */
#include "shell/core_plugins.hpp"

#include <quorin/build_settings.hpp>

#include "config/app_context.hpp"

namespace quorin::shell {
namespace {

using nlohmann::json;

// A missing key and a value of another type both give nullopt, so callers cannot tell {"event": 5}
// from {}. A payload that is not an object ends here too, because find() then returns end().
std::optional<std::string> text_arg(const json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

class EventPlugin final : public Plugin {
 public:
  EventPlugin(AddListener add, RemoveListener remove, EmitEvent emit)
      : add_(std::move(add)), remove_(std::move(remove)), emit_(std::move(emit)) {}
  std::string name() const override { return "event"; }
  void invoke(PluginCall call) override {
    const auto& inv = call.invocation;
    const auto& p = inv.payload;
    auto event = text_arg(p, "event");
    // These four share one check, so the branches below may dereference event without testing it
    // again. unlisten needs a valid name as well, although the removal itself goes by eventId.
    if (call.command == "listen" || call.command == "unlisten" || call.command == "emit" ||
        call.command == "emit_to") {
      if (!event) {
        inv.responder.reject("invalid args `event` for command `" + call.command + "`: command " + call.command +
                             " missing required key event");
        return;
      }
      if (!valid_event_name(*event)) {
        inv.responder.reject(
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
        return;
      }
    }
    if (call.command == "listen") {
      inv.responder.resolve(add_(inv.caller.window_label, *event));
    } else if (call.command == "unlisten") {
      auto it = p.find("eventId");
      // Parsed JSON stores 7 as an unsigned number, but -1 as a signed one and 7.0 as a float. The
      // last two are refused, which keeps the conversion to uint64 below exact.
      if (it == p.end() || !it->is_number_unsigned()) {
        inv.responder.reject("invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId");
        return;
      }
      remove_(inv.caller.window_label, it->get<std::uint64_t>());
      inv.responder.resolve(nullptr);
    } else if (call.command == "emit") {
      // The payload is const here, and operator[] on a const json must not be asked for an absent
      // key, hence contains() first. Without a payload the event carries JSON null. The empty
      // label names no window.
      emit_("", *event, p.contains("payload") ? p["payload"] : json());
      inv.responder.resolve(nullptr);
    } else if (call.command == "emit_to") {
      std::string label;
      // A target may be a plain string or an object with a string label: "main" and {"label":
      // "main"} both give main. Other shapes leave label empty, and emit_ is then called in the
      // same form as for emit.
      if (auto t = p.find("target"); t != p.end()) {
        if (t->is_string()) label = t->get<std::string>();
        else if (t->is_object() && t->contains("label") && (*t)["label"].is_string()) label = (*t)["label"];
      }
      emit_(label.empty() ? "" : label, *event, p.contains("payload") ? p["payload"] : json());
      inv.responder.resolve(nullptr);
    } else {
      unknown_command(call);
    }
  }

 private:
  AddListener add_;
  RemoveListener remove_;
  EmitEvent emit_;
};

class AppPlugin final : public Plugin {
 public:
  std::string name() const override { return "app"; }
  void invoke(PluginCall call) override {
    const auto& inv = call.invocation;
    const auto& ctx = inv.app.context();
    const std::string& c = call.command;
    if (c == "version") inv.responder.resolve(ctx.package.version_text);
    else if (c == "name") inv.responder.resolve(ctx.package.name);
    else if (c == "identifier") inv.responder.resolve(ctx.config.identifier);
    else if (c == "shell_version") inv.responder.resolve(std::string(quorin::build::version));
    // Linux builds of this program are not packaged by an installer kind of the platform.
    else if (c == "bundle_type") inv.responder.resolve(nullptr);
    else if (c == "supports_multiple_windows") inv.responder.resolve(false);
    else if (c == "register_listener" || c == "remove_listener") inv.responder.reject(unsupported_text(name(), c));
    else unknown_command(call);
  }
};

class WindowPlugin final : public Plugin {
 public:
  std::string name() const override { return "window"; }
  void invoke(PluginCall call) override {
    const auto& inv = call.invocation;
    std::string label = inv.caller.window_label;
    // A label in the payload lets one window ask about another. Without it, or when it is not a
    // string, the question is about the caller's own window.
    if (auto l = text_arg(inv.payload, "label")) label = *l;
    const std::string& c = call.command;
    if (c == "get_all_windows") {
      json labels = json::array();
      for (auto& w : inv.app.windows()) labels.push_back(w->label());
      inv.responder.resolve(labels);
      return;
    }
    // From here on a window is required, so even an unknown command is answered with "window not
    // found" when the label matches none.
    auto w = inv.app.window(label);
    if (!w) {
      inv.responder.reject("window not found");
      return;
    }
    auto pos = [](const Window::Rect& r) { return json{{"x", r.x}, {"y", r.y}}; };
    auto size = [](const Window::Rect& r) { return json{{"width", r.width}, {"height", r.height}}; };
    // A window that cannot be resized is left as it is. The call resolves with null in either
    // case, so the page does not learn whether the size changed.
    if (c == "internal_toggle_maximize") {
      if (w->is_resizable()) (void)w->toggle_maximize();
      inv.responder.resolve(nullptr);
    } else if (c == "title") inv.responder.resolve(w->title());
    else if (c == "is_visible") inv.responder.resolve(w->is_visible());
    else if (c == "is_minimized") inv.responder.resolve(w->is_minimized());
    else if (c == "is_maximized") inv.responder.resolve(w->is_maximized());
    else if (c == "is_focused") inv.responder.resolve(w->is_focused());
    else if (c == "is_fullscreen") inv.responder.resolve(w->is_fullscreen());
    else if (c == "is_resizable" || c == "is_maximizable") inv.responder.resolve(w->is_resizable());
    else if (c == "is_decorated") inv.responder.resolve(w->is_decorated());
    else if (c == "is_minimizable" || c == "is_closable" || c == "is_enabled") inv.responder.resolve(true);
    else if (c == "is_always_on_top") inv.responder.resolve(false);
    else if (c == "scale_factor") inv.responder.resolve(w->scale_factor());
    else if (c == "inner_position") inv.responder.resolve(pos(w->inner()));
    else if (c == "outer_position") inv.responder.resolve(pos(w->outer()));
    else if (c == "inner_size") inv.responder.resolve(size(w->inner()));
    else if (c == "outer_size") inv.responder.resolve(size(w->outer()));
    else if (c == "theme") inv.responder.resolve("light");
    else if (c == "activity_name" || c == "scene_identifier") inv.responder.resolve(nullptr);
    else if (c == "available_monitors" || c == "current_monitor" || c == "primary_monitor" ||
             c == "monitor_from_point" || c == "cursor_position")
      inv.responder.reject(unsupported_text(name(), c));
    else unknown_command(call);
  }
};

class WebviewPlugin final : public Plugin {
 public:
  std::string name() const override { return "webview"; }
  void invoke(PluginCall call) override {
    const auto& inv = call.invocation;
    const std::string& c = call.command;
    if (c == "get_all_webviews") {
      json list = json::array();
      for (auto& w : inv.app.windows()) list.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
      inv.responder.resolve(list);
      return;
    }
    // Unlike the window plugin, this one does not read a label from the payload: the answer is
    // about the caller's own window.
    auto w = inv.app.window(inv.caller.window_label);
    if (!w) {
      inv.responder.reject("webview not found");
      return;
    }
    if (c == "webview_position") inv.responder.resolve(json{{"x", 0}, {"y", 0}});
    else if (c == "webview_size")
      inv.responder.resolve(json{{"width", w->inner().width}, {"height", w->inner().height}});
    else if (c == "internal_toggle_devtools") inv.responder.reject(unsupported_text(name(), c));
    else unknown_command(call);
  }
};

// Granted commands with no meaning here: a fixed answer instead of a hang.
class UnsupportedPlugin final : public Plugin {
 public:
  explicit UnsupportedPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  void invoke(PluginCall call) override { call.invocation.responder.reject(unsupported_text(name_, call.command)); }

 private:
  std::string name_;
};

}  // namespace

// Only ASCII letters, digits and - / : _ pass: "app:ready" is valid, "app ready" and the empty
// string are not. The explicit ranges keep the result independent of the locale.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
              ch == '/' || ch == ':' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

std::string unsupported_text(std::string_view plugin, std::string_view command) {
  return "plugin:" + std::string(plugin) + "|" + std::string(command) + " is not supported by Quorin Desktop";
}

// The callbacks move into the event plugin, and the caller owns the returned objects. The names in
// the last loop get a plugin of their own so that their commands are refused as unsupported, not
// as an unknown plugin.
std::vector<std::unique_ptr<Plugin>> make_core_plugins(AddListener add, RemoveListener remove, EmitEvent emit) {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(std::make_unique<EventPlugin>(std::move(add), std::move(remove), std::move(emit)));
  out.push_back(std::make_unique<AppPlugin>());
  out.push_back(std::make_unique<WindowPlugin>());
  out.push_back(std::make_unique<WebviewPlugin>());
  for (const char* n : {"path", "image", "menu", "tray"}) out.push_back(std::make_unique<UnsupportedPlugin>(n));
  return out;
}

}  // namespace quorin::shell
