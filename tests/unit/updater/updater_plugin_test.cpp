/*
 * Reads updater settings from a JSON configuration while a FakePlatform is installed, and checks
 * that the feed's host is swapped for the test host while the other endpoints and the key pass
 * through as written.
 */
#include "updater/updater_plugin.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_https_server.hpp"

namespace u = quorin::updater;

TEST(UpdaterSettings, ConfigurationEndpointsFollowTheTestPlatformFeed) {
  quorin::fakes::FakePlatform platform;
  platform.install();
  nlohmann::ordered_json config = {
      {"endpoints",
       {"https://updates.quorin.app/quorin-desktop/updates/{{target}}/{{arch}}/latest.json",
        "https://updates.quorin.app.evil/feed.json", "https://other.example/feed.json"}},
      {"pubkey", "a2V5"}};
  auto s = u::settings_from_config(config);
  // The second host merely begins with the feed host's name, so a plain prefix match would wrongly
  // rewrite it.
  EXPECT_EQ(s.endpoints, (std::vector<std::string>{
                             "https://updates.quorin.test/quorin-desktop/updates/{{target}}/{{arch}}/latest.json",
                             "https://updates.quorin.app.evil/feed.json", "https://other.example/feed.json"}));
  EXPECT_EQ(s.pubkey, "a2V5");
  EXPECT_EQ(s.current_version, "0.1.104");
  EXPECT_FALSE(s.install_path.empty());
}
