/*
 * Supplies the service addresses the program connects to, as a shared snapshot that is not
 * modified once published. The first call of platform_settings builds it from the compiled-in
 * values and, in a QUORIN_TESTING build, lays the members of a JSON file over them; later calls
 * hand out the same pointer. The file's values pass through small readers that return either a
 * value or an error text, and the first error refuses the file. The snapshot pointer is the shared
 * mutable state, and g_mutex is held whenever it is read or replaced.
 */
#include "support/test_platform.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <quorin/build_settings.hpp>

#include "support/strict_json.hpp"

namespace quorin::support {
namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
// compare below 0x20 and be refused as a control character.
bool has_control(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

std::expected<std::string, std::string> read_text(const json::Json& v, std::string_view key) {
  if (!v.is_string()) return std::unexpected("test platform: `" + std::string(key) + "` must be a string");
  auto s = v.get<std::string>();
  if (s.empty() || has_control(s)) return std::unexpected("test platform: `" + std::string(key) + "` is not valid");
  return s;
}

std::expected<std::string, std::string> read_base(const json::Json& v, std::string_view key) {
  auto s = read_text(v, key);
  if (!s) return s;
  if (!(s->starts_with("https://") || s->starts_with("http://")) || s->ends_with("/")) {
    return std::unexpected("test platform: `" + std::string(key) + "` must be an origin without a trailing \"/\"");
  }
  return s;
}

// The first bad item refuses the list, and its error carries the list's key, not the item's
// position. An empty array is accepted and gives an empty list.
std::expected<std::vector<std::string>, std::string> read_list(const json::Json& v, std::string_view key) {
  if (!v.is_array()) return std::unexpected("test platform: `" + std::string(key) + "` must be a list of strings");
  std::vector<std::string> out;
  for (const auto& item : v) {
    auto s = read_text(item, key);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

std::mutex g_mutex;
std::shared_ptr<const PlatformSettings> g_settings;  // guarded by g_mutex

// Runs with g_mutex held by platform_settings, so it must not call that function itself:
// std::mutex is not recursive.
std::shared_ptr<const PlatformSettings> load_in_force() {
  PlatformSettings settings = build_platform_settings();
#ifdef QUORIN_TESTING
  {
    const char* path = std::getenv("QUORIN_DESKTOP_TEST_PLATFORM");
    if (path != nullptr && *path != '\0') {
      std::ifstream in(path, std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      // A path that cannot be opened leaves failbit set, so the stream is neither good nor at its
      // end and the process stops here instead of parsing an empty buffer.
      if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "test platform file %s cannot be read\n", path);
        std::exit(70);
      }
      // The settings are moved in and come back with the file's values laid over them. On failure
      // the process exits, so the moved-from object is not used.
      auto read = read_test_platform(buffer.str(), std::move(settings));
      if (!read) {
        std::fprintf(stderr, "test platform file %s: %s\n", path, read.error().c_str());
        std::exit(70);
      }
      settings = std::move(*read);
    }
  }
#endif
  return std::make_shared<const PlatformSettings>(std::move(settings));
}

}  // namespace

// Leaves connect_to and ca_file empty; they get values only from a test platform file or from
// set_platform_settings_for_tests.
PlatformSettings build_platform_settings() {
  PlatformSettings s;
  s.mobile_api_base = std::string(build::mobile_api_base);
  s.messenger_api_base = std::string(build::messenger_api_base);
  s.web_sign_in_base = std::string(build::web_sign_in_base);
  s.workspace_api_base = std::string(build::workspace_api_base);
  s.documents_base = std::string(build::documents_base);
  // The build value is a bare host while `updateFeedBase` in a file carries its scheme, so the
  // scheme is added to give both the same form.
  s.update_feed_base = "https://" + std::string(build::update_feed_host);
  s.storage_hosts = {std::string(build::documents_storage_host)};
  s.uploads_host = std::string(build::uploads_host);
  s.storage_service_domain = std::string(build::storage_service_domain);
  s.storage_buckets.assign(build::storage_buckets.begin(), build::storage_buckets.end());
  s.workspace_storage_host = std::string(build::workspace_storage_host);
  return s;
}

// `base` is this function's own copy, so members applied before an error vanish with it: the
// caller gets the complete result or none.
std::expected<PlatformSettings, std::string> read_test_platform(std::string_view text, PlatformSettings base) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected("test platform: " + parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("test platform: the file must hold a JSON object"));
  struct BaseKey {
    std::string_view key;
    std::string PlatformSettings::*member;
  };
  // Pairs each JSON name with a pointer to the string it sets, so one loop serves them all and a
  // new base address needs just a new row.
  static const BaseKey bases[] = {
      {"mobileApiBase", &PlatformSettings::mobile_api_base},
      {"messengerApiBase", &PlatformSettings::messenger_api_base},
      {"webSignInBase", &PlatformSettings::web_sign_in_base},
      {"workspaceApiBase", &PlatformSettings::workspace_api_base},
      {"documentsBase", &PlatformSettings::documents_base},
      {"updateFeedBase", &PlatformSettings::update_feed_base},
  };
  for (const auto& [key, value] : parsed->items()) {
    bool known = false;
    for (const auto& b : bases) {
      if (b.key != key) continue;
      auto v = read_base(value, key);
      if (!v) return std::unexpected(v.error());
      base.*b.member = std::move(*v);
      known = true;
    }
    if (known) continue;
    // A list from the file replaces the built-in one as a whole; nothing is appended.
    if (key == "storageHosts" || key == "connectTo" || key == "storageBuckets") {
      auto list = read_list(value, key);
      if (!list) return std::unexpected(list.error());
      if (key == "storageBuckets" && list->size() != 3)
        return std::unexpected(std::string("test platform: `storageBuckets` must name three buckets"));
      (key == "storageHosts" ? base.storage_hosts : key == "connectTo" ? base.connect_to : base.storage_buckets) =
          std::move(*list);
    } else if (key == "caFile" || key == "uploadsHost" || key == "storageServiceDomain" ||
               key == "workspaceStorageHost") {
      // The chained conditional below names the member itself, so the assignment writes into
      // `base`. Its last arm takes whatever key is left, so a new key needs its own arm as well as
      // a place in the test above.
      auto v = read_text(value, key);
      if (!v) return std::unexpected(v.error());
      (key == "caFile"                ? base.ca_file
       : key == "uploadsHost"         ? base.uploads_host
       : key == "storageServiceDomain" ? base.storage_service_domain
                                       : base.workspace_storage_host) = std::move(*v);
    } else {
      return std::unexpected("test platform: unknown member " + json::dump(json::Json(key)));
    }
  }
  return base;
}

// Holds the lock while loading, so threads racing on the first call wait and the load happens
// once. The returned pointer keeps its snapshot alive even if a test replaces the settings later.
std::shared_ptr<const PlatformSettings> platform_settings() {
  std::lock_guard lock(g_mutex);
  if (!g_settings) g_settings = load_in_force();
  return g_settings;
}

#ifdef QUORIN_TESTING
// Called before the first platform_settings, this also keeps the file named in the environment
// from being read, because g_settings is then no longer empty.
void set_platform_settings_for_tests(PlatformSettings settings) {
  std::lock_guard lock(g_mutex);
  g_settings = std::make_shared<const PlatformSettings>(std::move(settings));
}
#endif

}  // namespace quorin::support
