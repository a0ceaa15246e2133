/*
 * Builds the content-security policy and adapts it to a page. configured_csp assembles the base
 * text from build settings; page_csp parses such a text into an ordered list, adds hashes, and
 * serializes it again. Directives and sources keep their order throughout.
 */
#include "config/csp.hpp"

#include <algorithm>
#include <quorin/build_settings.hpp>

namespace quorin::config {
namespace {

std::string https(std::string_view host) { return "https://" + std::string(host); }
std::string wildcard(std::string_view scheme, std::string_view domain) {
  return std::string(scheme) + "://*." + std::string(domain);
}

}  // namespace

bool lies_below(std::string_view host, std::string_view domain) {
  // The size test comes first so the index cannot underflow, and it excludes the domain itself.
  // With "example.com", "api.example.com" passes because index 15 - 11 - 1 = 3 is a dot;
  // "badexample.com" has "d" there and fails.
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::string configured_csp() {
  namespace b = quorin::build;
  CspDirectives d;
  // Browsers fall back to default-src for scripts, as no script-src is set here; page_csp adds one
  // when there are hashes.
  d.push_back({"default-src", {"'self'"}});
  std::vector<std::string> img = {"'self'", "asset:", std::string(asset_origin), https(b::csp_stock_image_host),
                                  wildcard("https", b::csp_api_domain), wildcard("https", b::csp_cloud_storage_domain)};
  for (auto host : b::csp_cdn_image_hosts) img.push_back(https(host));
  img.push_back("data:");
  img.push_back("blob:");
  d.push_back({"img-src", img});
  d.push_back({"media-src",
               {"'self'", "blob:", wildcard("https", b::csp_api_domain), wildcard("https", b::csp_cloud_storage_domain),
                https(b::csp_cdn_media_host), https(b::csp_video_vendor_media_host)}});
  d.push_back({"style-src", {"'self'", "'unsafe-inline'"}});
  std::vector<std::string> connect = {"'self'", "ipc:", std::string(ipc_origin), wildcard("https", b::csp_api_domain),
                                      wildcard("wss", b::csp_api_domain), wildcard("https", b::csp_web_domain),
                                      https(b::csp_workspace_bucket_host), https(b::csp_channel_bucket_host),
                                      "wss://" + std::string(b::realtime_xmpp_domain)};
  // Call hosts outside the API domain's wildcard are admitted one by one (requests and the socket).
  for (auto host : b::call_hosts) {
    // The https and wss wildcards above already admit these hosts. The bare API domain is not
    // below itself, so it would be listed.
    if (lies_below(host, b::csp_api_domain)) continue;
    connect.push_back(https(host));
    connect.push_back("wss://" + std::string(host));
  }
  d.push_back({"connect-src", connect});
  d.push_back({"font-src", {"'self'", "data:"}});
  return serialize_csp(d);
}

CspDirectives parse_csp(std::string_view policy) {
  CspDirectives out;
  while (!policy.empty()) {
    auto semi = policy.find(';');
    std::string_view part = policy.substr(0, semi);
    // Without a semicolon the rest is the last directive, and emptying the view ends the loop.
    policy = semi == std::string_view::npos ? std::string_view{} : policy.substr(semi + 1);
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
      std::size_t start = i;
      while (i < part.size() && part[i] != ' ' && part[i] != '\t') ++i;
      if (i > start) tokens.emplace_back(part.substr(start, i - start));
    }
    // Blank segments, as from ";;" or a trailing ";", yield no directive.
    if (tokens.empty()) continue;
    std::string name = tokens.front();
    tokens.erase(tokens.begin());
    out.emplace_back(std::move(name), std::move(tokens));
  }
  return out;
}

std::string serialize_csp(const CspDirectives& directives) {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string page_csp(std::string_view configured, std::span<const std::string> script_hashes,
                     std::span<const std::string> style_hashes) {
  CspDirectives d = parse_csp(configured);
  auto extend = [&d](std::string_view directive, std::span<const std::string> hashes) {
    // No hashes means no change. This matters for style-src: browsers ignore 'unsafe-inline' once
    // a hash is listed, so adding one would switch off the inline styles the configured policy
    // admits.
    if (hashes.empty()) return;
    auto it = std::find_if(d.begin(), d.end(), [&](const auto& e) { return e.first == directive; });
    if (it == d.end()) {
      d.emplace_back(std::string(directive), std::vector<std::string>{});
      // The append may reallocate and invalidate the iterator, so it is taken afresh.
      it = std::prev(d.end());
    }
    auto& sources = it->second;
    // A new directive replaces the default-src fallback, so it needs 'self' for the page's own
    // files. "default-src 'self'" plus hash H becomes "default-src 'self'; script-src 'self' H".
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
    for (const auto& h : hashes) sources.push_back(h);
  };
  extend("script-src", script_hashes);
  extend("style-src", style_hashes);
  return serialize_csp(d);
}

}  // namespace quorin::config
