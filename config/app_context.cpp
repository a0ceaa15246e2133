/*
 * Assembles the context the application starts with: window, security policy, plugin settings,
 * package data, permissions, icon and assets. Values come from the build settings, literals and a
 * few helpers, and the built-in version must parse before the package data can be filled in. The
 * deep-link schemes are stored as plugin JSON and read back from there by a separate lookup, so
 * both sides must agree on the key names.
 */
#include "config/app_context.hpp"

#include <charconv>
#include <quorin/build_settings.hpp>
#include <stdexcept>

#include "config/csp.hpp"

namespace quorin::config {
namespace {

// The default window icon: a 32x32 opaque mark in the product colours.
Icon make_default_icon() {
  Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      auto* p = &icon.rgba[(y * 32 + x) * 4];
      int dx = static_cast<int>(x) - 16, dy = static_cast<int>(y) - 16;
      int r2 = dx * dx + dy * dy;
      // Compares squared distances from (16, 16), avoiding a square root: 64 to 121 is a band 8 to
      // 11 pixels out. Pixel (16, 7) gives 81 and is drawn.
      bool ring = r2 >= 64 && r2 <= 121;
      // Keeps pixels whose x and y differ by at most one, a short diagonal stroke. The bounds of
      // 20 come first, so the unsigned subtractions cannot wrap.
      bool tail = x >= 20 && x <= 25 && y >= 20 && y <= 25 && x - 20 <= y - 20 + 1 && y - 20 <= x - 20 + 1;
      if (ring || tail) {
        p[0] = 0xf7, p[1] = 0xf6, p[2] = 0xf4;
      } else {
        p[0] = 0x2b, p[1] = 0x4a, p[2] = 0x6f;
      }
      p[3] = 0xff;
    }
  }
  return icon;
}

// Accepts "0" but not "01". A value too large for 64 bits fails through ec, and the pointer test
// refuses trailing characters, as in "1x".
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && ptr == s.data() + s.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is cut off before looking for a dash, because it may contain one: "1.2.3+a-b"
  // has build "a-b" and no pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

ApplicationContext generate_context() {
  namespace b = quorin::build;
  ApplicationContext ctx;
  auto& c = ctx.config;
  c.product_name = std::string(b::product_name);
  c.version = std::string(b::version);
  c.identifier = std::string(b::identifier);

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Quorin";
  main.width = 1440;
  main.height = 900;
  main.min_width = 420;
  main.min_height = 640;
  main.visible = false;
  main.background_throttling = "disabled";
  c.windows.push_back(main);

  c.csp = configured_csp();
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  c.plugins = nlohmann::ordered_json::object();
  c.plugins["deep-link"] = {{"desktop", {{"schemes", {"quorin"}}}}};
  c.plugins["updater"] = nlohmann::ordered_json::object();
  c.plugins["updater"]["endpoints"] = {"https://" + std::string(b::update_feed_host) +
                                       "/quorin-desktop/updates/{{target}}/{{arch}}/latest.json"};
  c.plugins["updater"]["pubkey"] = std::string(b::updater_pubkey);

  auto version = parse_semver(b::version);
  // A malformed built-in version stops startup with an exception, because PackageInfo needs the
  // parsed value.
  if (!version) throw std::logic_error("the built-in version is not a semantic version");
  ctx.package = PackageInfo{"Quorin Desktop", std::string(b::version), *version, std::string(b::publisher),
                            "Quorin desktop workspace for Windows and macOS", "quorin-desktop"};

  ctx.permissions = build_permission_set();
  ctx.default_window_icon = make_default_icon();
  ctx.assets = AssetTable::embedded();
  return ctx;
}

ApplicationContext create_context() { return generate_context(); }

// Returns the schemes in configured order, skipping entries that are not strings. Without the
// plugin entry or a scheme list, the result is empty.
std::vector<std::string> deep_link_schemes(const ApplicationConfig& config) {
  std::vector<std::string> out;
  auto it = config.plugins.find("deep-link");
  if (it == config.plugins.end()) return out;
  const auto& desktop = (*it)["desktop"];
  if (!desktop.is_object() || !desktop.contains("schemes")) return out;
  for (const auto& s : desktop["schemes"])
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

}  // namespace quorin::config
