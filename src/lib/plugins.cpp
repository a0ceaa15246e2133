#include "lib/plugins.hpp"

#include "deep_link/deep_link.hpp"
#include "dialog/dialog.hpp"
#include "lib/main_window.hpp"
#include "notification/notification.hpp"
#include "opener/opener.hpp"
#include "shell/channel.hpp"
#include "single_instance/single_instance.hpp"
#include "updater/updater_plugin.hpp"

namespace quorin::lib {

// The registration point of the program's plugins, in their order. A plugin registered later under
// the same name replaces an earlier one in the router.
void register_plugins(shell::Builder& builder, const config::ApplicationContext& context) {
  namespace p = shell::plugins;
  builder.plugin(std::make_unique<p::SingleInstancePlugin>(context.config.identifier, handle_second_instance));
  builder.plugin(std::make_unique<p::DeepLinkPlugin>(config::deep_link_schemes(context.config)));
  builder.plugin(std::make_unique<p::OpenerPlugin>());
  builder.plugin(std::make_unique<p::DialogPlugin>());
  // The updater and its resource table ("plugin:resources|close") share one updater; download
  // progress goes to the page's callback channel.
  p::set_updater_channels(shell::channel_opener());
  builder.plugin(p::make_updater_plugin(context));
  builder.plugin(p::make_resources_plugin(context));
  builder.plugin(updater::make_process_plugin());
  builder.plugin(std::make_unique<p::NotificationPlugin>(context.config.product_name));
}

}  // namespace quorin::lib
