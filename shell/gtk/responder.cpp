/*
 * Carries answers back to the page on the main thread and puts together texts too long for one
 * message. LongTextPieces gathers pieces per call until finish hands them over; the payload holds
 * markers with an index, which resolve_long_texts or take_long_text exchanges for the texts.
 * Copies of a Responder share one State, in which the first resolve or reject wins. A channel
 * opener turns a channel object from a call into a function that sends further messages to the
 * same window.
 */
#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/invocation.hpp"
#include "shell/plugin.hpp"
#include "support/runtime.hpp"
#include "support/strict_json.hpp"

#include <charconv>
#include <utility>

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
    // Everything is captured by value because the sink can outlive the call it came from. load is
    // the page load in which the channel was opened, and it goes along with each message.
    return [app, label, load = call.page_load, id = *id](const nlohmann::json& message) {
      app.send_channel(label, load, id, message);
    };
  };
}

// ---- Long texts ----

namespace {
// The explicit length of 13 counts the leading NUL. Built from the bare literal, the view would
// stop at that NUL and be empty, and then every string would seem to start with it.
constexpr std::string_view long_text_prefix{"\0quorin-text:", 13};

// Walks every string of a value; `visit` answers false to stop.
template <typename Visit>
bool each_string(nlohmann::json& value, Visit& visit) {
  if (value.is_string()) return visit(value);
  if (value.is_object() || value.is_array()) {
    for (auto& member : value)
      if (!each_string(member, visit)) return false;
  }
  return true;
}
}  // namespace

std::optional<std::size_t> long_text_index(std::string_view value) {
  if (!value.starts_with(long_text_prefix)) return std::nullopt;
  const std::string_view digits = value.substr(long_text_prefix.size());
  // Six digits cap the index at 999999, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  std::size_t index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

bool resolve_long_texts(Invocation& inv) {
  if (inv.long_texts.empty()) return true;
  std::vector<bool> used(inv.long_texts.size(), false);
  auto visit = [&](nlohmann::json& value) {
    auto index = long_text_index(value.get_ref<const std::string&>());
    if (!index) return true;
    // Each text may be used once, since its pieces are emptied below. A second marker for it, or
    // an index past the end, stops the walk and fails the call.
    if (*index >= inv.long_texts.size() || used[*index]) return false;
    used[*index] = true;
    auto& pieces = inv.long_texts[*index];
    std::size_t total = 0;
    for (const auto& p : pieces) total += p.size();
    std::string whole;
    whole.reserve(total);
    for (auto& p : pieces) {
      whole += p;
      // The swap frees each piece as soon as it is copied, so a long text is not held twice in
      // full.
      std::string().swap(p);
    }
    value = std::move(whole);
    return true;
  };
  const bool ok = each_string(inv.payload, visit);
  // Cleared on failure too, when the payload may already be partly replaced.
  inv.long_texts.clear();
  return ok;
}

std::vector<std::string> take_long_text(Invocation& inv, std::string text) {
  auto index = long_text_index(text);
  if (!index || *index >= inv.long_texts.size()) {
    std::vector<std::string> one;
    one.push_back(std::move(text));
    return one;
  }
  // The slot is left empty, so a second take of the same index returns no pieces.
  return std::exchange(inv.long_texts[*index], {});
}

// Reads the call number from the fixed start of the message without parsing the JSON. Digits and
// then a comma must follow the head; a number that runs to the end of the message is refused, and
// that test has to come before *end is read.
std::optional<std::uint64_t> long_text_piece_call(std::string_view message, std::string_view key) {
  const std::string head = R"({"key":")" + std::string(key) + R"(","command":"","call":)";
  if (!message.starts_with(head)) return std::nullopt;
  message.remove_prefix(head.size());
  std::uint64_t call = 0;
  const auto [end, error] = std::from_chars(message.data(), message.data() + message.size(), call);
  if (error != std::errc() || end == message.data() || end == message.data() + message.size() || *end != ',')
    return std::nullopt;
  return call;
}

LongTextPieces::Texts LongTextPieces::release(std::map<std::uint64_t, Texts>::iterator it) {
  if (it == calls_.end()) return {};
  // The budget is given back before the pieces leave.
  for (const auto& text : it->second)
    for (const auto& piece : text) bytes_ -= piece.size();
  Texts texts = std::move(it->second);
  calls_.erase(it);
  return texts;
}

bool LongTextPieces::take(std::uint64_t call, std::size_t text, std::size_t seq, std::string piece) {
  auto it = calls_.find(call);
  // A call is known from its first piece on: one that is not known can only start at text 0,
  // piece 0, so the rest of a dropped call never starts a text of its own.
  const std::size_t texts = it == calls_.end() ? 0 : it->second.size();
  const bool next_text = text == texts && seq == 0;
  // After pieces (0,0) and (0,1), only (0,2) or (1,0) fits. The test texts > 0 guards both the
  // unsigned subtraction and the use of it, which may be end().
  const bool next_piece = texts > 0 && text == texts - 1 && seq == it->second.back().size();
  // A piece holds at most long_text_piece_chars UTF-16 units, three bytes each at most in UTF-8.
  if ((!next_text && !next_piece) || piece.empty() || piece.size() > 3 * long_text_piece_chars ||
      piece.size() > budget_bytes - bytes_) {
    // One refused piece drops the whole call and gives its bytes back to the budget. release()
    // accepts end(), so an unknown call needs no test here.
    release(it);
    return false;
  }
  if (it == calls_.end()) it = calls_.emplace(call, Texts{}).first;
  if (next_text) it->second.emplace_back();
  bytes_ += piece.size();
  it->second.back().push_back(std::move(piece));
  return true;
}

std::optional<LongTextPieces::Texts> LongTextPieces::finish(std::uint64_t call, std::size_t count) {
  auto it = calls_.find(call);
  if (it == calls_.end()) return std::nullopt;
  // Released before the count is compared, so a mismatch drops the call as well.
  Texts texts = release(it);
  if (texts.size() != count) return std::nullopt;
  return texts;
}

void LongTextPieces::clear() {
  calls_.clear();
  bytes_ = 0;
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
  // Whoever exchanges this to true first settles the call; later answers, from whichever thread,
  // are ignored.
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
    // Settling from a destructor works because a closure posted to the main thread holds copies of
    // the sink and the answer, not a pointer to this State.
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
