// A call from the page: a command name, its JSON arguments, the caller, and the responder that
// settles the page's promise exactly once.
#pragma once

#include <atomic>
#include <functional>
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

// A "plugin:<plugin>|<command>" call admitted by the permission set.
struct PluginCall {
  std::string plugin;
  std::string command;
  Invocation invocation;
  std::vector<const config::Scope*> scopes;  // scopes of the grants that admitted the call
};

}  // namespace quorin::shell
