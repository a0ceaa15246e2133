// A call from the page: a command name, its JSON arguments, the caller, and the responder that
// settles the page's promise exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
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
  Responder() = default;
  explicit Responder(Sink sink);

  void resolve(nlohmann::ordered_json value) const;
  void reject(std::string error) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  nlohmann::json payload = nlohmann::json::object();  // always an object
  config::Caller caller;                              // window label, local content or not
  std::string origin;                                 // origin of the calling page
  Responder responder;
  AppHandle app;
};

// A "plugin:<plugin>|<command>" call admitted by the permission set.
struct PluginCall {
  std::string plugin;
  std::string command;
  Invocation invocation;
  std::vector<const config::Scope*> scopes;  // scopes of the grants that admitted the call
};

}  // namespace quorin::shell
