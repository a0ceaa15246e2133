// Shell plugins: each owns the "plugin:<name>|…" commands of one name and may add a page script.
//
// Register a plugin with Builder::plugin(); the shell routes every admitted call of its name to
// invoke() on the main thread. A plugin answers through call.invocation.responder, at once or from a
// task (AppHandle::spawn); a command it does not know must still be answered (unknown_command()).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invocation.hpp"

namespace quorin::shell {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs while the application is built, in registration order; an error fails the build.
  virtual std::expected<void, std::string> setup(AppHandle&) { return {}; }
  // A script injected at document start into the top frame of every page, after the bridge.
  virtual std::optional<std::string> page_script() const { return std::nullopt; }
  virtual void invoke(PluginCall call) = 0;
};

// The answer for a command a plugin does not have.
inline void unknown_command(const PluginCall& call) {
  call.invocation.responder.reject("command " + call.command + " not found");
}

}  // namespace quorin::shell
