// The application builder: plugins, hooks, managed state objects and the command handler are
// registered here, then build() makes the application from the compiled-in context.
#pragma once

#include <any>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "config/app_context.hpp"
#include "shell/app.hpp"
#include "shell/invocation.hpp"
#include "shell/plugin.hpp"

namespace quorin::shell {

struct PageLoad {
  std::string window_label;
  std::string url;
  bool finished = false;  // false: started, true: finished
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Destroyed };
struct WindowEvent {
  WindowEventKind kind;
  bool prevent_default = false;  // set by the hook to keep a close request from closing
};

using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;
using PageLoadHook = std::function<void(AppHandle&, Window&, const PageLoad&)>;
using WindowEventHook = std::function<void(AppHandle&, Window&, WindowEvent&)>;
// Takes an invocation of one of the program's own commands; false when the name is unknown
// (the shell then rejects it with "Command <name> not found").
using CommandHandler = std::function<bool(Invocation&&)>;

class App;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& on_page_load(PageLoadHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // Registers a managed state object; a second object of the same type is a fatal error.
  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_any(std::type_index(typeid(T)), std::any(std::move(state)));
  }
  // The command line the shell hands to plugins and hooks (program path first).
  Builder& args(std::vector<std::string> args);

  std::expected<App, std::string> build(config::ApplicationContext context);

 private:
  Builder& manage_any(std::type_index type, std::any state);
  friend class App;

 public:
  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

class App {
 public:
  App(App&&) noexcept;
  ~App();
  AppHandle handle() const;
  // Runs the event loop; creates the configured windows and calls the setup hook at its first
  // event. Never returns: the process ends from inside the loop with the requested exit code.
  [[noreturn]] void run();

 private:
  friend class Builder;
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorin::shell
