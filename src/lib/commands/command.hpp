// How a native command is bound.
//
// Each subsystem binds its commands in src/lib/commands/<area>.cpp with one function
// `void bind_<area>_commands(CommandList&)` that appends one CommandBinding per command:
//
//   list.push_back({"quorin_workspace_select", Runs::Task, [](Call& call) -> Answer {
//     QUORIN_TAKE(workspace_id, call.text("workspaceId"));        // payload arguments, in order
//     auto auth = call.state<auth::DesktopAuthState>();           // managed states by type
//     auto leases = call.state<workspaces::WorkspaceLeaseState>();
//     return workspaces::select(workspace_id, *auth, *leases);    // expected<json, std::string>
//   }});
//
// - Argument takers (text, boolean, optional_text, record) read one payload member by its key and
//   fail with the shell's argument text; QUORIN_TAKE returns that failure, so the handler never runs.
//   Members the command does not declare are ignored.
// - Runs::MainThread: the binding runs inside the dispatcher on the main thread and must only do
//   local, quick work. Runs::Task: it runs as a task of its own on the worker pool, where blocking
//   calls (network, credential store) are fine; window and webview calls go through
//   call.app().post_main(...).
// - Answering: the binding returns the JSON answer or the error text; the dispatcher settles the
//   page's call with it exactly once, marshalled to the main thread. Error texts pass unchanged.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/channel.hpp"
#include "shell/invocation.hpp"
#include "support/encoding.hpp"
#include "support/request_record.hpp"
#include "support/strict_json.hpp"

namespace quorin::lib {

// Answers keep the key order they were built with: fixed-shape records build ordered_json.
using Answer = std::expected<nlohmann::ordered_json, std::string>;
enum class Runs { MainThread, Task };

class Call {
 public:
  explicit Call(shell::Invocation& inv) : inv_(inv) {}

  const std::string& command() const { return inv_.command; }
  const nlohmann::json& payload() const { return inv_.payload; }
  shell::AppHandle app() const { return inv_.app; }
  template <typename T>
  std::shared_ptr<T> state() const {
    return inv_.app.state<T>();
  }

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  // Absent or null: none.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  // A record member: an object (or the array form of its fields), read by the record's own rules.
  // Returns the member's JSON value, moved out of the payload (an argument is taken once); the
  // record's owner reads the fields from it.
  std::expected<nlohmann::json, std::string> record(std::string_view key, std::string_view record_name,
                                                    std::initializer_list<json::FieldSpec> fields);
  // A request record {method, path, body} (ApiRequest, WorkspaceRequest, DocumentsRequest), read by
  // the one rule they share; its body is moved out of the payload, never copied.
  std::expected<support::RequestRecord, std::string> request_record(std::string_view key,
                                                                    std::string_view record_name);
  // The same record's fields (one per spec, nullptr for an absent optional one), pointing into the
  // payload.
  std::expected<std::vector<const nlohmann::json*>, std::string> record_fields(
      std::string_view key, std::string_view record_name, std::initializer_list<json::FieldSpec> fields) const;
  // The fields of a record whose fields are all texts (an absent optional one is empty), moved out
  // of the payload: a large text, such as pasted media in base64, is then held once.
  std::expected<std::vector<std::string>, std::string> take_text_fields(std::string_view key, std::string_view record_name,
                                                                        std::initializer_list<json::FieldSpec> fields);
  // The pieces of a text argument taken from the payload (for a binding with long_texts_in_pieces).
  support::TextPieces take_long_text(std::string text);
  // The callback channel an optional argument names; an empty sink when there is none.
  shell::ChannelSink channel(std::string_view key) const;
  // Any JSON value that must be present, moved out of the payload.
  std::expected<nlohmann::json, std::string> value(std::string_view key);

  // "invalid args `key` for command `name`: reason"
  std::string invalid_args(std::string_view key, std::string_view reason) const;
  std::string missing_key(std::string_view key) const;

  // Runs fn once the call has been answered (the answer is on its way to the page by then).
  void after_answer(std::function<void()> fn) { after_answer_ = std::move(fn); }
  std::function<void()> take_after_answer() { return std::exchange(after_answer_, {}); }

 private:
  const nlohmann::json* member(std::string_view key) const;
  // The member (which must be present) moved out of the payload.
  nlohmann::json take_member(std::string_view key);
  shell::Invocation& inv_;
  std::function<void()> after_answer_;
};

#define QUORIN_TAKE(var, expr)                                       \
  auto var##_taken = (expr);                                         \
  if (!var##_taken) return std::unexpected(std::move(var##_taken).error()); \
  auto var = std::move(*var##_taken)

struct CommandBinding {
  std::string_view name;
  Runs runs;
  std::function<Answer(Call&)> run;
  // Long string arguments are left in pieces for the binding to take (Call::take_long_text)
  // instead of being joined before it runs.
  bool long_texts_in_pieces = false;
};
using CommandList = std::vector<CommandBinding>;

// A module's result as the command's answer.
inline Answer module_answer(std::expected<nlohmann::ordered_json, std::string> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return std::move(*result);
}

// The managed state of that type; an error text instead of a crash when it is missing.
template <typename T>
std::expected<std::shared_ptr<T>, std::string> managed_state(Call& call) {
  auto state = call.app().valid() ? call.state<T>() : nullptr;
  if (!state) return std::unexpected("State not managed for command " + call.command());
  return state;
}

// The answer of a command whose subsystem is not built yet.
inline constexpr std::string_view not_available_text = "This command is not available yet.";
inline Answer not_available() { return std::unexpected(std::string(not_available_text)); }

void bind_shell_commands(CommandList&);
void bind_auth_commands(CommandList&);
void bind_push_commands(CommandList&);
void bind_uploads_commands(CommandList&);
void bind_documents_commands(CommandList&);
void bind_workspaces_commands(CommandList&);
void bind_automation_commands(CommandList&);

}  // namespace quorin::lib
