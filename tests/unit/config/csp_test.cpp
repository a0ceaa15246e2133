/*
 * Checks the content security policy in two stages: the policy configured by the build, then the
 * one sent with a page after hashes are added. Expected hosts come from the build settings, so
 * changing a domain there does not break these tests.
 */
#include <gtest/gtest.h>

#include <quorin/build_settings.hpp>

#include "config/csp.hpp"

using namespace quorin::config;

// Order matters because the directives are read by position below. Parsing and serialising must
// give back the identical text, with no empty directive and no trailing semicolon.
TEST(Csp, ConfiguredPolicyHasTheSixDirectivesInOrder) {
  auto d = parse_csp(configured_csp());
  ASSERT_EQ(d.size(), 6u);
  const char* names[] = {"default-src", "img-src", "media-src", "style-src", "connect-src", "font-src"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(d[i].first, names[i]);
  EXPECT_EQ(d[0].second, std::vector<std::string>{"'self'"});
  EXPECT_EQ(d[3].second, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(d[5].second, (std::vector<std::string>{"'self'", "data:"}));
  // img-src: 'self', asset:, the app origin, stock host, two wildcards, six CDN hosts, data:, blob:
  ASSERT_EQ(d[1].second.size(), 14u);
  EXPECT_EQ(d[1].second[2], std::string(app_origin));
  EXPECT_EQ(d[1].second[4], "https://*." + std::string(quorin::build::csp_api_domain));
  EXPECT_EQ(d[1].second.back(), "blob:");
  ASSERT_EQ(d[4].second.size(), 9u);
  EXPECT_EQ(d[4].second[1], "ipc:");
  EXPECT_EQ(d[4].second[4], "wss://*." + std::string(quorin::build::csp_api_domain));
  EXPECT_EQ(d[4].second.back(), "wss://" + std::string(quorin::build::realtime_xmpp_domain));
  EXPECT_EQ(serialize_csp(d), configured_csp());
  EXPECT_EQ(configured_csp().find(";;"), std::string::npos);
  EXPECT_NE(configured_csp().back(), ';');
}

// A wildcard source covers subdomains but not the domain itself, and `lies_below` follows that.
// `evilquorin.app` ends in the same letters but has no dot before them, so it does not count.
TEST(Csp, CallHostsOutsideTheApiWildcardAreAdmittedOneByOne) {
  EXPECT_TRUE(lies_below("calls.quorin.app", "quorin.app"));
  EXPECT_TRUE(lies_below("a.b.quorin.app", "quorin.app"));
  EXPECT_FALSE(lies_below("quorin.app", "quorin.app"));
  EXPECT_FALSE(lies_below("evilquorin.app", "quorin.app"));
  auto policy = configured_csp();
  for (auto host : quorin::build::call_hosts) {
    bool covered = lies_below(host, quorin::build::csp_api_domain);
    // Tests both directions: a host outside the wildcard must be listed, and a covered one must
    // not be listed again.
    EXPECT_EQ(policy.find(" wss://" + std::string(host)) != std::string::npos, !covered) << host;
  }
}

// Hashes are appended to the directive if it exists; otherwise a new one is created. `'self'` is
// added only when absent.
TEST(Csp, PagePolicyAddsScriptSrcWithSelfAndHashes) {
  std::vector<std::string> hashes = {"'sha256-x'", "'sha256-y'"};
  EXPECT_EQ(page_csp("default-src 'self'", hashes), "default-src 'self'; script-src 'self' 'sha256-x' 'sha256-y'");
  // an existing script-src gets 'self' once
  EXPECT_EQ(page_csp("script-src 'self' https://a", hashes), "script-src 'self' https://a 'sha256-x' 'sha256-y'");
  // The sources already present keep their place, then come `'self'` and the hashes.
  EXPECT_EQ(page_csp("script-src https://a", hashes), "script-src https://a 'self' 'sha256-x' 'sha256-y'");
  // no hashes: nothing is added
  EXPECT_EQ(page_csp("default-src 'self'", {}), "default-src 'self'");
  std::vector<std::string> styles = {"'sha256-s'"};
  // With script hashes empty and style hashes given, only `style-src` changes and no `script-src`
  // appears.
  EXPECT_EQ(page_csp("style-src 'unsafe-inline'", {}, styles), "style-src 'unsafe-inline' 'self' 'sha256-s'");
}
