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
