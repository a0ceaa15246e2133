#include "lib/plugins.hpp"

#include "updater/updater_plugin.hpp"

namespace quorin::lib {

void register_plugins(shell::Builder& builder, const config::ApplicationContext& context) {
  // single instance, deep link, opener, dialog, updater, process, notification
  auto updater = std::make_shared<updater::Updater>(updater::settings_from_config(
      context.config.plugins.contains("updater") ? context.config.plugins["updater"] : nlohmann::ordered_json()));
  // The shell has no callback-channel transport yet: progress messages are dropped until it has.
  builder.plugin(updater::make_updater_plugin(updater, nullptr));
  builder.plugin(updater::make_resources_plugin(updater));
  builder.plugin(updater::make_process_plugin());
}

}  // namespace quorin::lib
