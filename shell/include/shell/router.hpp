// Routes page calls: "plugin:<name>|<command>" keys through the permission set to their plugin,
// every other name to the program's command handler (local content only).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/permissions.hpp"
#include "shell/builder.hpp"
#include "shell/plugin.hpp"

namespace quorin::shell {

class Router {
 public:
  Router(const config::PermissionSet& permissions, CommandHandler handler)
      : permissions_(permissions), handler_(std::move(handler)) {}

  // Registers a plugin under its name; a later plugin of the same name replaces an earlier one.
  void add(std::unique_ptr<Plugin> plugin);
  void add_borrowed(Plugin* plugin);
  bool has_plugin(std::string_view name) const { return plugins_.count(std::string(name)) != 0; }

  // Decides and dispatches one call; the invocation is answered exactly once (now or later).
  void route(Invocation&& inv);

  // Splits "plugin:<name>|<command>"; false when the key has another form.
  static bool split_plugin_key(std::string_view key, std::string& plugin, std::string& command);

 private:
  const config::PermissionSet& permissions_;
  CommandHandler handler_;
  std::vector<std::unique_ptr<Plugin>> owned_;
  std::map<std::string, Plugin*> plugins_;
};

}  // namespace quorin::shell
