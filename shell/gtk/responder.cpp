#include "shell/app.hpp"
#include "shell/invocation.hpp"
#include "support/runtime.hpp"

namespace quorin::shell {

// ---- Responder ----

struct Responder::State {
  std::atomic<bool> done{false};
  Sink sink;
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(nlohmann::json value) const {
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
    st->sink(false, nlohmann::json(std::move(error)));
  else
    Runtime::post_main([st, e = std::move(error)]() mutable { st->sink(false, nlohmann::json(std::move(e))); });
}

bool Responder::answered() const { return state_ && state_->done.load(); }

// ---- AppHandle statics ----

void AppHandle::post_main(std::function<void()> fn) { Runtime::post_main(std::move(fn)); }
void AppHandle::spawn(std::function<void()> task) { Runtime::instance().spawn(std::move(task)); }
void AppHandle::spawn_blocking(std::function<void()> task) { Runtime::instance().spawn_blocking(std::move(task)); }

}  // namespace quorin::shell
