/*
 * Checks which plugin commands the main window may call and which addresses it may have opened. A
 * command key and a caller go to `authorize`, which gives either grants or a refusal text. Grants
 * lead through `scopes_of` to the URL patterns that `opener_url_allowed` applies. The last two
 * tests cover the matchers separately, because general names and URL patterns treat `?`
 * differently.
 */
#include <gtest/gtest.h>

#include <quorin/build_settings.hpp>

#include "config/permissions.hpp"

using namespace quorin::config;

namespace {
// The caller that meets the window and content conditions. The refused callers below differ from
// it in their names or in the final flag.
const Caller local_main{"main", "main", true};
}

// Pins the exact size of the set, so adding or removing a permission has to be matched here. The
// first and last keys show the byte order.
TEST(Permissions, CompiledSetHas118KeysInByteOrder) {
  auto set = build_permission_set();
  EXPECT_EQ(set.allowed.size(), 118u);
  EXPECT_EQ(set.allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(set.allowed.rbegin()->first, "plugin:window|title");
  EXPECT_TRUE(set.denied.empty());
  EXPECT_EQ(set.command_scopes.size(), 1u);
  EXPECT_TRUE(set.global_scopes.empty());
}

// Many rows pair an admitted command with a close relative that is refused, such as `restart` with
// `exit` and `open_url` with `open_path`. Admission therefore has to be decided for each command,
// not for the plugin as a whole.
TEST(Permissions, Decisions) {
  auto set = build_permission_set();
  struct Case {
    const char* key;
    Caller caller;
    bool admitted;
  } cases[] = {
      {"plugin:app|set_app_theme", local_main, false},
      {"plugin:app|version", local_main, true},
      {"plugin:process|restart", local_main, true},
      {"plugin:process|exit", local_main, false},
      {"plugin:dialog|open", local_main, false},
      {"plugin:dialog|message", local_main, false},
      {"plugin:dialog|confirm", local_main, false},
      {"plugin:deep-link|register", local_main, false},
      {"plugin:deep-link|get_current", local_main, true},
      {"plugin:window|start_dragging", local_main, false},
      {"plugin:window|internal_toggle_maximize", local_main, true},
      {"plugin:autostart|enable", local_main, true},
      {"plugin:opener|open_url", local_main, true},
      {"plugin:opener|open_path", local_main, false},
      {"plugin:event|listen", local_main, true},
      {"plugin:resources|close", local_main, true},
      {"plugin:updater|download_and_install", local_main, true},
      {"plugin:notification|notify", local_main, true},
      // window and content conditions
      {"plugin:app|version", {"Main", "Main", true}, false},
      {"plugin:app|version", {"main2", "main2", true}, false},
      {"plugin:app|version", {"other", "other", true}, false},
      {"plugin:app|version", {"main", "main", false}, false},
      // byte-exact keys
      {"plugin:app|Version", local_main, false},
      {"plugin:app|version ", local_main, false},
  };
  for (const auto& c : cases) {
    auto r = set.authorize(c.key, c.caller);
    EXPECT_EQ(r.has_value(), c.admitted) << c.key << " from " << c.caller.window_label;
    if (!r) {
      // The refusal repeats the key exactly as it was passed, including the trailing space in the
      // last row.
      EXPECT_EQ(r.error(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

TEST(Permissions, OpenerScope) {
  auto set = build_permission_set();
  auto grants = set.authorize("plugin:opener|open_url", local_main);
  // Must hold before `*grants` is used in the next step.
  ASSERT_TRUE(grants);
  auto scopes = set.scopes_of(*grants);
  ASSERT_EQ(scopes.size(), 1u);
  const std::string web(quorin::build::csp_web_domain);
  const std::string store(quorin::build::store_web_host);
  const std::string docs(quorin::build::documents_base);
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://" + web + "/support", true},
      {"https://" + web + "/", true},
      {"https://" + web + "/workspaces/admin?tab=members&x=1", true},
      {"https://" + store + "/detail/9ABCDEFGHIJK", true},
      {docs + "/api/quorin-documents-connector/auth/device/verify?user_code=ABCD", true},
      {docs + "/api/quorin-documents-connector/auth/device/verify", true},
      {"https://" + web, false},
      {"https://sub." + web + "/support", false},
      {"http://" + web + "/support", false},
      {"HTTPS://" + web + "/support", false},
      {"https://other.example/", false},
      {docs + "/", false},
      {docs + "/api/other", false},
      {"mailto:someone@" + web, false},
      {"tel:+491234", false},
      // "?" in the verification pattern is the query's own "?", not a wildcard
      {docs + "/api/quorin-documents-connector/auth/device/verifyX", false},
      {docs + "/api/quorin-documents-connector/auth/device/verify/../../../../x", false},
      {docs + "/api/quorin-documents-connector/auth/device/verify#x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_url_allowed(scopes, c.url, std::nullopt), c.allowed) << c.url;
  // a call that names an application is not admitted by values that name none
  EXPECT_FALSE(opener_url_allowed(scopes, "https://" + web + "/support", std::string("firefox")));
  // The application name is added to the message only when the call gave one.
  EXPECT_EQ(opener_refusal("http://x", std::nullopt), "Not allowed to open url http://x");
  EXPECT_EQ(opener_refusal("http://x", std::string("firefox")), "Not allowed to open url http://x with firefox");
  EXPECT_EQ(plugin_not_found("autostart"), "plugin autostart not found");
}

// Here `*` matches any run of characters, including none and including slashes, and `?` stands for
// one character. The whole text must match, so `a*b*c` fails on `aXXbYY`, which has no final `c`.
TEST(Permissions, Glob) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("https://a/*", "https://a/b/c?d"));
  EXPECT_FALSE(glob_match("https://a/*", "https://a"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_TRUE(glob_match("ma?n", "main"));
}

TEST(Permissions, UrlPatternOnlyStarIsWild) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"https://a/*", "https://a/b/c?d", true},  {"https://a/*", "https://a", false},
      {"https://a/p?*", "https://a/p?q=1", true}, {"https://a/p?*", "https://a/pX", false},
      {"https://a/p?*", "https://a/p/../x", false}, {"https://a/p?", "https://a/p?", true},
      {"https://a/[b]", "https://a/b", false},    {"https://a/[b]", "https://a/[b]", true},
      {"https://a/*", "HTTPS://a/x", false},      {"*", "", true},
      {"a*b*c", "aXXbYYc", true},                 {"a*?", "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_pattern_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}
