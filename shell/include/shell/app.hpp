// The application handle: what hooks, plugins and command handlers get from the shell.
//
// All window and event calls must be made on the main thread (post_main gets there from a task).
// The handle is cheap to copy and stays valid for the life of the process.
#pragma once

#include <any>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorin::config {
struct ApplicationContext;
}

namespace quorin::shell {

class Plugin;

// One native window with its webview. Every method runs on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> toggle_maximize() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_decorated() const = 0;
  virtual std::string title() const = 0;
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  virtual Rect inner() const = 0;  // physical pixels: position and size of the content
  virtual Rect outer() const = 0;  // physical pixels: the frame
  virtual double scale_factor() const = 0;
  virtual std::string current_url() const = 0;
  // Hands a script to the window's webview; the result only says whether it could be handed
  // over, not what the script did.
  virtual std::expected<void, std::string> evaluate_script(std::string_view) {
    return std::unexpected(std::string("window has no webview"));
  }
};

// What the backend behind a handle provides; tests can supply their own.
class AppCore {
 public:
  virtual ~AppCore() = default;
  virtual const config::ApplicationContext& context() const = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // Delivers an event with a JSON payload to every page listener of the event (from any thread).
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  [[noreturn]] virtual void exit(int code) = 0;
  // Requests a new start of the program and ends this one (exit code 0).
  [[noreturn]] virtual void restart() = 0;
  virtual const std::vector<std::string>& args() const = 0;
  virtual std::any state(std::type_index type) const = 0;
  virtual Plugin* plugin(std::string_view name) const = 0;
  // Delivers one message on a page's callback channel (see shell/channel.hpp); from any thread. The
  // message is dropped once the window has loaded another page than the one that opened the channel.
  virtual void send_channel(std::string_view window_label, std::uint64_t page_load, std::uint64_t channel,
                            const nlohmann::json& message) = 0;
  // Runs fn on the main thread just before a restart spawns the new process.
  virtual void on_restart(std::function<void()> fn) = 0;
  // Adds a plugin to the running application (main thread); it replaces one of the same name.
  virtual std::expected<void, std::string> add_plugin(std::unique_ptr<Plugin> plugin) = 0;
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  const config::ApplicationContext& context() const { return core_->context(); }
  // The window with this label (labels are compared exactly), or null.
  std::shared_ptr<Window> window(std::string_view label) const { return core_->window(label); }
  std::vector<std::shared_ptr<Window>> windows() const { return core_->windows(); }
  void emit(std::string_view event, const nlohmann::json& payload) const { core_->emit(event, payload); }
  [[noreturn]] void exit(int code) const {
    core_->exit(code);
    __builtin_unreachable();
  }
  [[noreturn]] void restart() const {
    core_->restart();
    __builtin_unreachable();
  }
  // The process's command line, program path first.
  const std::vector<std::string>& args() const { return core_->args(); }

  // A managed state object by type; null when that type was never registered.
  template <typename T>
  std::shared_ptr<T> state() const {
    auto any = core_->state(std::type_index(typeid(T)));
    if (!any.has_value()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(any);
  }

  // A registered plugin by name and type; null when absent or of another type.
  template <typename T>
  T* plugin(std::string_view name) const {
    return dynamic_cast<T*>(core_->plugin(name));
  }
  void on_restart(std::function<void()> fn) const { core_->on_restart(std::move(fn)); }
  void send_channel(std::string_view window_label, std::uint64_t page_load, std::uint64_t channel,
                    const nlohmann::json& message) const {
    core_->send_channel(window_label, page_load, channel, message);
  }
  std::expected<void, std::string> add_plugin(std::unique_ptr<Plugin> plugin) const;

  // Threads (see support/runtime.hpp): the main thread, the worker pool, the blocking pool.
  static void post_main(std::function<void()> fn);
  static void spawn(std::function<void()> task);
  static void spawn_blocking(std::function<void()> task);

  bool valid() const { return core_ != nullptr; }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace quorin::shell
