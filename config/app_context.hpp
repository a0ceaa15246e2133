// The compiled-in application context: everything the shell needs to build the application.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/asset_table.hpp"
#include "config/permissions.hpp"

namespace quorin::config {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool visible = true;
  bool create = true;
  bool resizable = true;
  std::string background_throttling;  // "disabled", "suspend", "throttle" or empty (shell default)
  std::optional<std::string> additional_browser_args;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};
// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; none when malformed.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name, version_text;
  SemVer version;
  std::string authors, description, package_name;
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct ApplicationConfig {
  std::string product_name, version, identifier;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json plugins;  // "deep-link", "updater"
};

struct ApplicationContext {
  ApplicationConfig config;
  PackageInfo package;
  Icon default_window_icon;
  PermissionSet permissions;
  AssetTable assets{{}, {}};
};

// The browser arguments a window gets when it has none of its own.
inline constexpr std::string_view default_browser_args =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

ApplicationContext generate_context();
ApplicationContext create_context();

// The deep-link schemes of the configuration ("quorin").
std::vector<std::string> deep_link_schemes(const ApplicationConfig& config);

}  // namespace quorin::config
