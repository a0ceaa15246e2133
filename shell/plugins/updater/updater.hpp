// The updater plugin: checks a signed https feed, downloads and verifies the package against the
// configured minisign key, and replaces the program's file atomically.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorin::updater {

// What a check answers in a build without a verification key.
inline constexpr std::string_view updates_not_configured_text = "Updates are not configured in this build.";

using Json = nlohmann::json;

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};
std::optional<Version> parse_version(std::string_view text);
// Semantic-version precedence: <0, 0, >0.
int compare_versions(const Version& a, const Version& b);

struct Settings {
  std::vector<std::string> endpoints;  // may hold {{target}} and {{arch}}, also percent-encoded
  std::string pubkey;                  // base64 of the minisign key file; empty: updates are not configured
  std::string current_version;
  std::filesystem::path install_path;  // the program's file that an update replaces
};
// Endpoint and key from the build; the installed file is the running executable.
Settings default_settings();

std::string default_target();
std::string current_arch();
// Fills both placeholders (literal and percent-encoded); the values are percent-encoded.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch);

struct FeedEntry {
  std::string version;
  std::string url;
  std::string signature;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  Json raw;
};
std::expected<FeedEntry, std::string> read_feed_entry(std::string_view body);

struct Update {
  std::string current_version;
  FeedEntry entry;
  bool allow_downgrades = false;
};

struct CheckOptions {
  std::optional<std::string> target;
  bool allow_downgrades = false;
  long timeout_ms = 30000;
};

// Progress events of a download: {"event":"Started","data":{"contentLength":N|null}}, "Progress"
// with {"chunkLength":N}, and {"event":"Finished"}.
using EventSink = std::function<void(const Json&)>;

// Whether the feed's version is offered over the installed one.
bool is_offered(const Version& current, const Version& candidate, bool allow_downgrades);

// Verifies a downloaded package: signature of the configured key, trusted comment naming the
// announced version.
std::expected<void, std::string> verify_package(std::string_view package, const FeedEntry& entry,
                                                std::string_view pubkey);

// Replaces `target` with `package` atomically (temporary file in the same folder, then rename).
std::expected<void, std::string> install_package(std::string_view package, const std::filesystem::path& target);

class Updater {
 public:
  explicit Updater(Settings settings);

  std::expected<std::optional<Update>, std::string> check(const CheckOptions& options);
  std::expected<std::string, std::string> download(const Update& update, const EventSink& on_event);
  std::expected<void, std::string> install(std::string_view package);

  // The plugin's commands; rids live in the plugin's resource table.
  std::expected<Json, std::string> command_check(const Json& args);
  std::expected<Json, std::string> command_download(const Json& args, const EventSink& on_event);
  std::expected<Json, std::string> command_install(const Json& args);
  std::expected<Json, std::string> command_download_and_install(const Json& args, const EventSink& on_event);
  std::expected<Json, std::string> command_close_resource(const Json& args);

  const Settings& settings() const { return settings_; }

 private:
  struct Bytes {
    std::string data;
  };
  using Resource = std::variant<std::shared_ptr<Update>, std::shared_ptr<Bytes>>;
  std::uint32_t add(Resource r);
  std::optional<Resource> find(std::uint32_t rid);
  // The resource of that kind named by the argument `key`, or the argument's or the id's failure text.
  template <typename T>
  std::expected<std::shared_ptr<T>, std::string> resource_arg(const Json& args, const char* key);

  Settings settings_;
  std::mutex mutex_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, Resource> resources_;
  std::mutex install_mutex_;  // one installation at a time
};

}  // namespace quorin::updater

namespace quorin::config {
struct ApplicationContext;
}
namespace quorin::shell {
class Plugin;
}
namespace quorin::shell::plugins {

// The "updater" and "resources" plugins over the process's one updater (updater_plugin.cpp,
// target quorin_plugin_updater).
std::unique_ptr<Plugin> make_updater_plugin(const config::ApplicationContext& context);
std::unique_ptr<Plugin> make_resources_plugin(const config::ApplicationContext& context);

}  // namespace quorin::shell::plugins
