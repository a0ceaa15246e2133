// A call from the page: a command name, its JSON arguments, the caller, and the responder that
// settles the page's promise exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/permissions.hpp"
#include "shell/app.hpp"

namespace quorin::shell {

// Settles one page call. resolve/reject may be called from any thread; the answer is marshalled to
// the main thread. Only the first call counts.
class Responder {
 public:
  // Answers keep the key order they were built with (fixed-shape records stay in their order).
  using Sink = std::function<void(bool ok, nlohmann::ordered_json value)>;  // runs on the main thread
  // Receives the answer as the finished envelope text, {"ok":true,"value":…} or {"ok":false,"error":…},
  // serialised on the thread that answered; runs on the main thread.
  using TextSink = std::function<void(std::string envelope)>;
  Responder() = default;
  explicit Responder(Sink sink);
  static Responder with_text(TextSink sink);

  void resolve(nlohmann::ordered_json value) const;
  void reject(std::string error) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The most one answer may hold as envelope text; a larger one is refused with answer_too_large_text.
inline constexpr std::size_t max_answer_bytes = 16 * 1024 * 1024;
inline constexpr std::string_view answer_too_large_text = "the answer is larger than 16 MiB";
// The envelope text of an answer, with the size cap applied.
std::string answer_envelope(bool ok, nlohmann::ordered_json value);

struct Invocation {
  std::string command;
  nlohmann::json payload = nlohmann::json::object();  // always an object
  // String arguments too long for one bridge message arrive before the call, in pieces; in the
  // payload each stands as a placeholder (long_text_index) until it is resolved or taken.
  std::vector<std::vector<std::string>> long_texts;
  std::size_t message_bytes = 0;                      // size of the call's message as the page sent it
  config::Caller caller;                              // window label, local content or not
  std::string origin;                                 // origin of the calling page
  std::uint64_t page_load = 0;                        // which load of the calling window's page
  Responder responder;
  AppHandle app;
};

// The bridge sends a string argument longer than this in pieces of at most this many characters.
inline constexpr std::size_t long_text_piece_chars = 512 * 1024;
// The long text a payload string stands for ("\0quorin-text:" and its index), if it is a placeholder.
std::optional<std::size_t> long_text_index(std::string_view value);
// Puts each long text in place of its placeholder, releasing the pieces as they are joined; false
// when a placeholder names no text or one already used.
bool resolve_long_texts(Invocation& inv);
// The pieces of a text argument: those of the long text it stands for, else the text itself.
std::vector<std::string> take_long_text(Invocation& inv, std::string text);

// The call a piece message names, read from the fixed start the bridge gives it
// ({"key":"<key>","command":"","call":N,...), for a piece message that cannot be read whole.
std::optional<std::uint64_t> long_text_piece_call(std::string_view message, std::string_view key);

// The pieces of long texts of one page's calls still arriving, within one budget of bytes. A call
// whose piece is refused is dropped: its later pieces and its call message are refused too, so a
// command never runs on a text that lacks a piece.
class LongTextPieces {
 public:
  using Texts = std::vector<std::vector<std::string>>;
  // What the pieces of unfinished calls may hold in all.
  static constexpr std::size_t budget_bytes = 256u << 20;

  // Piece `seq` (0, 1, ...) of text `text` of call `call`. Pieces come in order, texts one after
  // the other, each starting at piece 0. False when refused (out of order, too long, over budget);
  // the call is then dropped.
  bool take(std::uint64_t call, std::size_t text, std::size_t seq, std::string piece);
  // The call's texts when exactly `count` arrived; otherwise none. Either way the call is done and
  // its budget given back.
  std::optional<Texts> finish(std::uint64_t call, std::size_t count);
  // Drops the call, if it is known.
  void drop(std::uint64_t call) { release(calls_.find(call)); }
  // Drops every call (the page is gone or reloaded).
  void clear();
  std::size_t bytes() const { return bytes_; }
  std::size_t calls() const { return calls_.size(); }

 private:
  // Takes the call out and gives its budget back.
  Texts release(std::map<std::uint64_t, Texts>::iterator it);
  std::map<std::uint64_t, Texts> calls_;
  std::size_t bytes_ = 0;
};

// A "plugin:<plugin>|<command>" call admitted by the permission set.
struct PluginCall {
  std::string plugin;
  std::string command;
  Invocation invocation;
  std::vector<const config::Scope*> scopes;  // scopes of the grants that admitted the call
};

}  // namespace quorin::shell
