#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/invocation.hpp"
#include "shell/plugin.hpp"
#include "support/runtime.hpp"
#include "support/strict_json.hpp"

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
    return [app, label, load = call.page_load, id = *id](const nlohmann::json& message) {
      app.send_channel(label, load, id, message);
    };
  };
}

// ---- Responder ----

std::string answer_envelope(bool ok, nlohmann::ordered_json value) {
  nlohmann::ordered_json envelope = ok ? nlohmann::ordered_json{{"ok", true}, {"value", std::move(value)}}
                                       : nlohmann::ordered_json{{"ok", false}, {"error", std::move(value)}};
  std::string text = json::dump(envelope);
  if (text.size() <= max_answer_bytes) return text;
  return json::dump(nlohmann::ordered_json{{"ok", false}, {"error", std::string(answer_too_large_text)}});
}

struct Responder::State {
  std::atomic<bool> done{false};
  Sink sink;
  TextSink text_sink;

  // Serialises here, on the answering thread; the main thread only receives the finished text.
  void settle(bool ok, nlohmann::ordered_json value) {
    if (text_sink) {
      std::string text = answer_envelope(ok, std::move(value));
      if (Runtime::on_main_thread())
        text_sink(std::move(text));
      else
        Runtime::post_main([s = text_sink, t = std::move(text)]() mutable { s(std::move(t)); });
      return;
    }
    if (!sink) return;
    if (Runtime::on_main_thread())
      sink(ok, std::move(value));
    else
      Runtime::post_main([s = sink, v = std::move(value), ok]() mutable { s(ok, std::move(v)); });
  }

  // A call that nobody answered still settles, so the page never waits forever.
  ~State() {
    if (done.exchange(true)) return;
    settle(false, nlohmann::ordered_json("the call ended without an answer"));
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

Responder Responder::with_text(TextSink sink) {
  Responder r;
  r.state_ = std::make_shared<State>();
  r.state_->text_sink = std::move(sink);
  return r;
}

void Responder::resolve(nlohmann::ordered_json value) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->settle(true, std::move(value));
}

void Responder::reject(std::string error) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->settle(false, nlohmann::ordered_json(std::move(error)));
}

bool Responder::answered() const { return state_ && state_->done.load(); }

// ---- AppHandle statics ----

void AppHandle::post_main(std::function<void()> fn) { Runtime::post_main(std::move(fn)); }
void AppHandle::spawn(std::function<void()> task) { Runtime::instance().spawn(std::move(task)); }
void AppHandle::spawn_blocking(std::function<void()> task) { Runtime::instance().spawn_blocking(std::move(task)); }

}  // namespace quorin::shell
