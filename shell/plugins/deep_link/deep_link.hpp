// Deep links: the program's links arrive as its only argument, at the first start or a second start.
// "plugin:deep-link|get_current" answers the current links; "deep-link://new-url" announces new ones.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace quorin::shell::plugins {

inline constexpr std::string_view deep_link_event = "deep-link://new-url";

// The link of a command line: exactly one argument after the program path that parses as a URL
// of one of the schemes. Returns its serialization.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

class DeepLinkPlugin final : public Plugin {
 public:
  explicit DeepLinkPlugin(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}
  std::string name() const override { return "deep-link"; }
  std::expected<void, std::string> setup(AppHandle& app) override;
  void invoke(PluginCall call) override;

  // Applies the rule to a command line; a link becomes the current link and is emitted.
  bool handle_args(const AppHandle& app, const std::vector<std::string>& args);
  std::optional<std::vector<std::string>> current() const { return current_; }

 private:
  std::vector<std::string> schemes_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace quorin::shell::plugins
