#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/invocation.hpp"
#include "shell/plugin.hpp"
#include "support/runtime.hpp"

namespace quorin::shell {

std::expected<void, std::string> AppHandle::add_plugin(std::unique_ptr<Plugin> plugin) const {
  return core_->add_plugin(std::move(plugin));
}

std::optional<std::uint64_t> channel_id(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("__quorinChannel");
  if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

ChannelOpener channel_opener() {
  return [](const Invocation& call, const nlohmann::json& channel) -> ChannelSink {
    auto id = channel_id(channel);
    if (!id || !call.app.valid()) return {};
    AppHandle app = call.app;
    std::string label = call.caller.window_label;
    return [app, label, id = *id](const nlohmann::json& message) { app.send_channel(label, id, message); };
  };
}

// ---- Responder ----

struct Responder::State {
  std::atomic<bool> done{false};
  Sink sink;
  // A call that nobody answered still settles, so the page never waits forever.
  ~State() {
    if (done.exchange(true) || !sink) return;
    Sink s = std::move(sink);
    if (Runtime::on_main_thread())
      s(false, nlohmann::ordered_json("the call ended without an answer"));
    else
      Runtime::post_main([s] { s(false, nlohmann::ordered_json("the call ended without an answer")); });
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(nlohmann::ordered_json value) const {
  if (!state_ || state_->done.exchange(true)) return;
  auto st = state_;
  if (Runtime::on_main_thread())
    st->sink(true, std::move(value));
  else
    Runtime::post_main([st, v = std::move(value)]() mutable { st->sink(true, std::move(v)); });
}

void Responder::reject(std::string error) const {
  if (!state_ || state_->done.exchange(true)) return;
  auto st = state_;
  if (Runtime::on_main_thread())
    st->sink(false, nlohmann::ordered_json(std::move(error)));
  else
    Runtime::post_main([st, e = std::move(error)]() mutable { st->sink(false, nlohmann::ordered_json(std::move(e))); });
}

bool Responder::answered() const { return state_ && state_->done.load(); }

// ---- AppHandle statics ----

void AppHandle::post_main(std::function<void()> fn) { Runtime::post_main(std::move(fn)); }
void AppHandle::spawn(std::function<void()> task) { Runtime::instance().spawn(std::move(task)); }
void AppHandle::spawn_blocking(std::function<void()> task) { Runtime::instance().spawn_blocking(std::move(task)); }

}  // namespace quorin::shell
