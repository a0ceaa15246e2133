// Process plugin: "plugin:process|restart" starts the program again and ends this instance.
#pragma once

#include "shell/plugin.hpp"

namespace quorin::shell::plugins {

class ProcessPlugin final : public Plugin {
 public:
  std::string name() const override { return "process"; }
  void invoke(PluginCall call) override;
};

}  // namespace quorin::shell::plugins
