/*
 * Checks how platform settings are read from JSON and how a bad settings file ends the process.
 * Two tests hand text straight to the reader, with the build settings as the base that the JSON is
 * laid over, so they need neither a file nor the environment. The death test goes the whole way:
 * it writes a file, names it in an environment variable and expects the settings accessor to exit.
 */
#include "support/test_platform.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace qs = quorin::support;

TEST(TestPlatform, MembersOverrideTheBuildSettings) {
  auto read = qs::read_test_platform(R"({
    "mobileApiBase": "https://api.quorin.test",
    "storageHosts": ["s1.test", "s2.test"],
    "caFile": "/tmp/ca.pem",
    "connectTo": ["api.quorin.test:443:127.0.0.1:18443"],
    "uploadsHost": "uploads.test",
    "storageServiceDomain": "objects.test",
    "storageBuckets": ["a", "b", "c"]
  })", qs::build_platform_settings());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->mobile_api_base, "https://api.quorin.test");
  // The JSON above has no member for this address, so the value must come through unchanged from
  // the base settings.
  EXPECT_EQ(read->messenger_api_base, qs::build_platform_settings().messenger_api_base);
  EXPECT_EQ(read->storage_hosts, (std::vector<std::string>{"s1.test", "s2.test"}));
  EXPECT_EQ(read->ca_file, "/tmp/ca.pem");
  EXPECT_EQ(read->connect_to.size(), 1u);
  EXPECT_EQ(read->uploads_host, "uploads.test");
  EXPECT_EQ(read->storage_service_domain, "objects.test");
  EXPECT_EQ(read->storage_buckets, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TestPlatform, RefusesFaultyFiles) {
  // Each text must be refused as a whole. Among them are a name that differs only in the case of
  // one letter, a repeated member, and two buckets where the accepted text above has three. In the
  // raw string, \n is a JSON escape, so the address holds a line break only once it is decoded.
  for (const char* bad : {R"([])", R"({"mobileApiBase": 5})", R"({"mobileApiBase": "https://a.test/"})",
                          R"({"mobileApiBase": "ftp://a.test"})", R"({"mobileApiBase": "https://a\n.test"})",
                          R"({"storageHosts": "s1"})", R"({"connectTo": [1]})", R"({"mobileApibase": "https://a"})",
                          R"({"caFile": "a", "caFile": "b"})", R"({"storageBuckets": ["a", "b"]})",
                          R"({"uploadsHost": ""})", "{"}) {
    EXPECT_FALSE(qs::read_test_platform(bad, qs::build_platform_settings()).has_value()) << bad;
  }
}

TEST(TestPlatformDeathTest, AnInvalidFileStopsTheProcessAtFirstUse) {
  // In this style the child process starts the test binary again and reruns this body up to the
  // death statement, so it writes the file and sets the variable itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ::testing::TempDir() + "quorin-bad-platform.json";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(R"({"mobileApiBase": "https://api.quorin.test", "unknown": 1})", f);
  std::fclose(f);
  ::setenv("QUORIN_DESKTOP_TEST_PLATFORM", path.c_str(), 1);
  // The call runs only in the child, so this process never loads the bad settings. The last
  // argument is matched against what the child wrote to stderr.
  EXPECT_EXIT(qs::platform_settings(), ::testing::ExitedWithCode(70), "unknown member");
  ::setenv("QUORIN_DESKTOP_TEST_PLATFORM", (path + ".missing").c_str(), 1);
  EXPECT_EXIT(qs::platform_settings(), ::testing::ExitedWithCode(70), "cannot be read");
  ::unsetenv("QUORIN_DESKTOP_TEST_PLATFORM");
  std::remove(path.c_str());
}
