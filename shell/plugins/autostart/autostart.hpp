// Autostart over an XDG autostart entry ($XDG_CONFIG_HOME/autostart/<identifier>.desktop) that starts
// the program with its launch arguments ("--background").
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace quorin::shell::plugins {

std::filesystem::path autostart_entry_path(std::string_view identifier);
// Quotes one argument for an Exec line of a desktop entry.
std::string desktop_exec_quote(std::string_view arg);

class Autostart {
 public:
  Autostart(std::string identifier, std::string name, std::string executable, std::vector<std::string> args)
      : identifier_(std::move(identifier)), name_(std::move(name)), exe_(std::move(executable)), args_(std::move(args)) {}
  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;
  // The system's state: the entry exists and is neither hidden nor switched off.
  std::expected<bool, std::string> is_enabled() const;
  std::string entry_text() const;

 private:
  std::string identifier_, name_, exe_;
  std::vector<std::string> args_;
};

class AutostartPlugin final : public Plugin {
 public:
  explicit AutostartPlugin(Autostart autostart) : autostart_(std::move(autostart)) {}
  std::string name() const override { return "autostart"; }
  void invoke(PluginCall call) override;

 private:
  Autostart autostart_;
};

}  // namespace quorin::shell::plugins
