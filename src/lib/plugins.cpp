#include "lib/plugins.hpp"

#include "deep_link/deep_link.hpp"
#include "dialog/dialog.hpp"
#include "lib/main_window.hpp"
#include "notification/notification.hpp"
#include "opener/opener.hpp"
#include "process/process.hpp"
#include "single_instance/single_instance.hpp"
#if __has_include("updater/updater.hpp")
#include "updater/updater.hpp"
#define QUORIN_HAVE_UPDATER_PLUGIN 1
#endif

namespace quorin::lib {

// The registration point of the program's plugins, in their order. A plugin registered later under
// the same name replaces an earlier one in the router.
void register_plugins(shell::Builder& builder, const config::ApplicationContext& context) {
  namespace p = shell::plugins;
  builder.plugin(std::make_unique<p::SingleInstancePlugin>(context.config.identifier, handle_second_instance));
  builder.plugin(std::make_unique<p::DeepLinkPlugin>(config::deep_link_schemes(context.config)));
  builder.plugin(std::make_unique<p::OpenerPlugin>());
  builder.plugin(std::make_unique<p::DialogPlugin>());
#ifdef QUORIN_HAVE_UPDATER_PLUGIN
  // updater/updater.hpp (shell/plugins/updater) declares
  //   std::unique_ptr<shell::Plugin> shell::plugins::make_updater_plugin(const config::ApplicationContext&);
  builder.plugin(p::make_updater_plugin(context));
#endif
  builder.plugin(std::make_unique<p::ProcessPlugin>());
  builder.plugin(std::make_unique<p::NotificationPlugin>(context.config.product_name));
}

}  // namespace quorin::lib
