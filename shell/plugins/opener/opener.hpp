// URL opener: "plugin:opener|open_url" within the permission set's URL scope, and the page script
// that hands link clicks meant for a new window to it.
#pragma once

#include "shell/plugin.hpp"

namespace quorin::shell::plugins {

class OpenerPlugin final : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  std::optional<std::string> page_script() const override;
  void invoke(PluginCall call) override;
};

}  // namespace quorin::shell::plugins
