#include "lib/plugins.hpp"

namespace quorin::lib {

void register_plugins(shell::Builder&, const config::ApplicationContext&) {
  // single instance, deep link, opener, dialog, updater, process, notification
}

}  // namespace quorin::lib
