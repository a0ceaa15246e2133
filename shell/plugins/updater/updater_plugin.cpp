/*
 * Answers page commands through a shared Updater and builds its settings from the configuration.
 * The updater's commands run on a spawned task, while closing a resource is done on the calling
 * thread; both send their outcome back through the call's responder. The channel opener has to be
 * set before the updater plugin is made, since the plugin keeps its own copy.
 */
#include "updater/updater_plugin.hpp"

#include <mutex>

#include <quorin/build_settings.hpp>

#include "config/app_context.hpp"

#include "support/test_platform.hpp"

namespace quorin::updater {
namespace {

void answer(const shell::Responder& responder, std::expected<Json, std::string> result) {
  if (result) responder.resolve(std::move(*result));
  else responder.reject(std::move(result.error()));
}

class UpdaterPlugin final : public shell::Plugin {
 public:
  UpdaterPlugin(std::shared_ptr<Updater> updater, ChannelOpener channels)
      : updater_(std::move(updater)), channels_(std::move(channels)) {}
  std::string name() const override { return "updater"; }

  void invoke(shell::PluginCall call) override {
    const std::string command = call.command;
    if (command != "check" && command != "download" && command != "install" && command != "download_and_install")
      return shell::unknown_command(call);
    // Stays empty for check and install, for a call without onEvent and when no opener was given.
    EventSink sink;
    if ((command == "download" || command == "download_and_install") && channels_) {
      auto it = call.invocation.payload.find("onEvent");
      // Opened before the task starts, because the task captures only the resulting sink and not
      // channels_.
      if (it != call.invocation.payload.end()) sink = channels_(call.invocation, *it);
    }
    // Network and file work runs off the main thread.
    shell::AppHandle::spawn([updater = updater_, command, payload = call.invocation.payload,
                             responder = call.invocation.responder, sink] {
      // The captured copies outlive the call object, and the shared pointer keeps the Updater
      // alive until the task ends. The last branch can only be download_and_install, as the name
      // list at the top refused the rest; a new command needs an entry in both places.
      if (command == "check") answer(responder, updater->command_check(payload));
      else if (command == "download") answer(responder, updater->command_download(payload, sink));
      else if (command == "install") answer(responder, updater->command_install(payload));
      else answer(responder, updater->command_download_and_install(payload, sink));
    });
  }

 private:
  std::shared_ptr<Updater> updater_;
  ChannelOpener channels_;
};

class ResourcesPlugin final : public shell::Plugin {
 public:
  explicit ResourcesPlugin(std::shared_ptr<Updater> updater) : updater_(std::move(updater)) {}
  std::string name() const override { return "resources"; }
  void invoke(shell::PluginCall call) override {
    if (call.command != "close") return shell::unknown_command(call);
    answer(call.invocation.responder, updater_->command_close_resource(call.invocation.payload));
  }

 private:
  std::shared_ptr<Updater> updater_;
};

class ProcessPlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "process"; }
  void invoke(shell::PluginCall call) override {
    if (call.command != "restart") return shell::unknown_command(call);
    // Resolved before the restart is queued, so the reply is handed over while the process still
    // runs.
    call.invocation.responder.resolve(nullptr);
    shell::AppHandle::post_main([app = call.invocation.app] { app.restart(); });
  }
};

}  // namespace

Settings settings_from_config(const nlohmann::ordered_json& config) {
  Settings s = default_settings();
  if (!config.is_object()) return s;
  if (auto it = config.find("endpoints"); it != config.end() && it->is_array()) {
    // An array replaces the default endpoints, even an empty one; a missing or non-array value
    // keeps them.
    s.endpoints.clear();
    const std::string build_base = "https://" + std::string(build::update_feed_host);
    const std::string feed_base = support::platform_settings()->update_feed_base;
    for (const auto& e : *it) {
      if (!e.is_string()) continue;
      std::string endpoint = e.get<std::string>();
      // The slash ends the host, so a longer host name that begins with the same text does not
      // match. For a one-letter host build_base has 9 characters, and substr(9) keeps the path
      // with its leading slash.
      if (build::testing_build && endpoint.starts_with(build_base + "/"))
        endpoint = feed_base + endpoint.substr(build_base.size());
      s.endpoints.push_back(std::move(endpoint));
    }
  }
  if (auto it = config.find("pubkey"); it != config.end() && it->is_string()) s.pubkey = it->get<std::string>();
  return s;
}

std::unique_ptr<shell::Plugin> make_updater_plugin(std::shared_ptr<Updater> updater, ChannelOpener channels) {
  return std::make_unique<UpdaterPlugin>(std::move(updater), std::move(channels));
}
std::unique_ptr<shell::Plugin> make_resources_plugin(std::shared_ptr<Updater> updater) {
  return std::make_unique<ResourcesPlugin>(std::move(updater));
}
std::unique_ptr<shell::Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace quorin::updater

namespace quorin::shell::plugins {

std::shared_ptr<updater::Updater> process_updater(const config::ApplicationContext& context) {
  static std::once_flag once;
  static std::shared_ptr<updater::Updater> instance;
  // The first caller's context decides the settings and later contexts are ignored. If
  // construction throws, the next call tries again.
  std::call_once(once, [&] {
    const auto& plugins = context.config.plugins;
    // Indexing a const JSON object needs an existing key, hence the contains test; the null value
    // used otherwise yields the default settings.
    instance = std::make_shared<updater::Updater>(updater::settings_from_config(
        plugins.contains("updater") ? plugins["updater"] : nlohmann::ordered_json()));
  });
  return instance;
}

namespace {
std::mutex channels_mutex;
updater::ChannelOpener channel_opener;
}  // namespace

void set_updater_channels(updater::ChannelOpener channels) {
  std::lock_guard lock(channels_mutex);
  channel_opener = std::move(channels);
}

std::unique_ptr<Plugin> make_updater_plugin(const config::ApplicationContext& context) {
  updater::ChannelOpener channels;
  {
    std::lock_guard lock(channels_mutex);
    channels = channel_opener;
  }
  return updater::make_updater_plugin(process_updater(context), std::move(channels));
}

std::unique_ptr<Plugin> make_resources_plugin(const config::ApplicationContext& context) {
  return updater::make_resources_plugin(process_updater(context));
}

}  // namespace quorin::shell::plugins
