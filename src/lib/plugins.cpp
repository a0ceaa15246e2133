#include "lib/plugins.hpp"

#include "updater/updater_plugin.hpp"

namespace quorin::lib {

void register_plugins(shell::Builder& builder, const config::ApplicationContext& context) {
  namespace p = shell::plugins;
  // single instance, deep link, opener, dialog, updater, process, notification
  // The shell has no callback-channel transport yet: download progress is dropped until it has.
  builder.plugin(p::make_updater_plugin(context));
  builder.plugin(p::make_resources_plugin(context));
  builder.plugin(updater::make_process_plugin());
}

}  // namespace quorin::lib
