// Callback channels: a page passes `window.__QUORIN_SHELL__.channel(handler)` as an argument
// (for example `onEvent`), which arrives here as {"__quorinChannel": id}; the plugin sends
// messages on it, each delivered to the handler as a parsed JSON value, in order.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "shell/invocation.hpp"

namespace quorin::shell {

using ChannelSink = std::function<void(const nlohmann::json& message)>;
// Makes the sink of the channel named by an argument value; an empty sink when the value names no
// channel (its messages are then dropped). The sink may be called from any thread.
using ChannelOpener = std::function<ChannelSink(const Invocation& call, const nlohmann::json& channel)>;

ChannelOpener channel_opener();

// The channel id an argument value names, or none.
std::optional<std::uint64_t> channel_id(const nlohmann::json& value);

}  // namespace quorin::shell
