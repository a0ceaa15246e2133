/*
 * Pins the generated application context, such as window settings, deep-link scheme, updater
 * address, icon and package version, and checks the version parser with accepted and refused text.
 */
#include <gtest/gtest.h>

#include "config/app_context.hpp"

using namespace quorin::config;

TEST(Context, MainWindowAndIdentity) {
  auto ctx = generate_context();
  EXPECT_EQ(ctx.config.identifier, "app.quorin.desktop");
  EXPECT_EQ(ctx.config.product_name, "Quorin Desktop");
  // Fatal on a mismatch, because the next line indexes the list.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quorin");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 420);
  EXPECT_EQ(w.min_height, 640);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.additional_browser_args);
  EXPECT_EQ(deep_link_schemes(ctx.config), std::vector<std::string>{"quorin"});
  auto endpoint = ctx.config.plugins["updater"]["endpoints"][0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://"));
  // The placeholders in double braces must still be in the configured text, unreplaced.
  EXPECT_TRUE(endpoint.ends_with("/quorin-desktop/updates/{{target}}/{{arch}}/latest.json"));
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  // Four bytes make a pixel, so 4096 bytes are 1024 pixels. Starting at 3 visits each alpha byte,
  // and all must be opaque.
  for (std::size_t i = 3; i < 4096; i += 4) ASSERT_EQ(ctx.default_window_icon.rgba[i], 0xff);
  EXPECT_EQ(ctx.package.version.patch, 104u);
  EXPECT_EQ(ctx.package.package_name, "quorin-desktop");
}

TEST(Context, SemVer) {
  auto v = parse_semver("1.22.333-rc.1+b7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "b7");
  // Covers too few and too many parts, a leading zero, letters, an empty pre-release after the
  // dash, and empty text.
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "a.b.c", "1.2.3-", ""}) EXPECT_FALSE(parse_semver(bad)) << bad;
}
