/*
 * Picks a link out of a command line and remembers the latest one. During setup the link is only
 * stored, for the page to fetch with get_current; handle_args stores a later one and also emits
 * it.
 */
#include "deep_link/deep_link.hpp"

#include "support/whatwg_url.hpp"

namespace quorin::shell::plugins {

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  auto u = url::parse(args[1]);
  if (!u) return std::nullopt;
  // The URL parser lowercases the scheme, so `schemes` must hold lower-case names: with "demo"
  // listed, "DEMO:x" matches and comes back as "demo:x".
  for (const auto& s : schemes)
    if (u->scheme == s) return u->href();
  return std::nullopt;
}

std::expected<void, std::string> DeepLinkPlugin::setup(AppHandle& app) {
  if (auto link = deep_link_from_args(app.args(), schemes_)) current_ = std::vector<std::string>{*link};
  return {};
}

bool DeepLinkPlugin::handle_args(const AppHandle& app, const std::vector<std::string>& args) {
  auto link = deep_link_from_args(args, schemes_);
  if (!link) return false;
  current_ = std::vector<std::string>{*link};
  app.emit(deep_link_event, nlohmann::json::array({*link}));
  return true;
}

void DeepLinkPlugin::invoke(PluginCall call) {
  const auto& r = call.invocation.responder;
  if (call.command == "get_current") {
    if (current_)
      r.resolve(*current_);
    else
      r.resolve(nullptr);
  } else {
    unknown_command(call);
  }
}

}  // namespace quorin::shell::plugins
