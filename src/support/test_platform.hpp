// Where the platform's services live: the build settings, and in QUORIN_TESTING builds the
// test platform file named by QUORIN_DESKTOP_TEST_PLATFORM (tests/README.md describes it).
// Release builds never read the environment for this.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::support {

struct PlatformSettings {
  std::string mobile_api_base;     // "https://host", no trailing "/"
  std::string messenger_api_base;
  std::string web_sign_in_base;
  std::string workspace_api_base;
  std::string documents_base;
  std::string update_feed_base;
  std::vector<std::string> storage_hosts;
  // Upload allow-list: the uploads host, the object store's domain and its three buckets.
  std::string uploads_host;
  std::string storage_service_domain;
  std::vector<std::string> storage_buckets;
  std::string workspace_storage_host;   // the one host that workspace download plans may name
  std::string ca_file;                  // PEM bundle to trust instead of the system's; empty: system
  std::vector<std::string> connect_to;  // CURLOPT_CONNECT_TO entries, e.g. "api.quorin.test:443:127.0.0.1:18443"
};

// The compiled-in addresses.
PlatformSettings build_platform_settings();

// Reads a test platform file's text over `base`. Members are optional; unknown members, a wrong
// type or a value with control characters refuse the whole file.
std::expected<PlatformSettings, std::string> read_test_platform(std::string_view text, PlatformSettings base);

// The settings in force. In a testing build with QUORIN_DESKTOP_TEST_PLATFORM set, the file is read
// once, at the first call; a file that cannot be read or is invalid stops the process with a message
// on standard error, so a misconfigured test never reaches the real platform.
std::shared_ptr<const PlatformSettings> platform_settings();

#ifdef QUORIN_TESTING
// In-process tests point the program at their fakes with this (replaces what is in force).
void set_platform_settings_for_tests(PlatformSettings settings);
#endif

}  // namespace quorin::support
