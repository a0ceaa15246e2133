// The program's plugins, registered with the builder in their order.
#pragma once

#include "config/app_context.hpp"
#include "shell/builder.hpp"

namespace quorin::lib {

void register_plugins(shell::Builder& builder, const config::ApplicationContext& context);

}  // namespace quorin::lib
