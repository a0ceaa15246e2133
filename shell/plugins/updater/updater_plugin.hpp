// The shell plugins "updater" (check, download, install, download_and_install), "resources"
// (close) and "process" (restart), over one Updater and its resource table.
#pragma once

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/plugin.hpp"
#include "updater/updater.hpp"

namespace quorin::updater {

// Opens the page's progress channel named by a call's `onEvent` argument; an empty sink drops the
// messages.
using ChannelOpener = std::function<EventSink(const shell::Invocation&, const nlohmann::json& channel)>;

// The plugin settings of the configuration ("endpoints", "pubkey") over the defaults. In testing
// builds an endpoint on the build's feed host follows the test platform's feed base.
Settings settings_from_config(const nlohmann::ordered_json& updater_config);

std::unique_ptr<shell::Plugin> make_updater_plugin(std::shared_ptr<Updater> updater, ChannelOpener channels);
std::unique_ptr<shell::Plugin> make_resources_plugin(std::shared_ptr<Updater> updater);
std::unique_ptr<shell::Plugin> make_process_plugin();

}  // namespace quorin::updater

namespace quorin::config {
struct ApplicationContext;
}

namespace quorin::shell::plugins {

// The process's one updater, made from the configuration at the first call; "updater" and
// "resources" share it (a handle of one is closed by the other).
std::shared_ptr<updater::Updater> process_updater(const config::ApplicationContext& context);
// Where "updater" sends download progress; set before the plugin is made. None: dropped.
void set_updater_channels(updater::ChannelOpener channels);

}  // namespace quorin::shell::plugins
