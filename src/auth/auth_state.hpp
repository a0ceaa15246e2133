// Managed state of the desktop session.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/guarded.hpp"
#include "support/runtime.hpp"

namespace quorin::auth {

// The signed-in session held in memory; the refresh token also lives in the credential store.
struct ActiveSession {
  std::string access_token;
  std::string refresh_token;
  std::chrono::steady_clock::time_point expires_at{};  // on support::monotonic_now()'s clock
  nlohmann::ordered_json session;                      // the server's `session` value, unchanged
};

struct SessionSlot {
  std::optional<ActiveSession> active;
  bool sign_in_running = false;
};

struct DesktopAuthState {
  // Cached session and sign-in flag; held only for in-memory steps, never across a network call,
  // a credential-store call or a wait for the gate.
  std::shared_ptr<Guarded<SessionSlot>> session_slot = std::make_shared<Guarded<SessionSlot>>();
  // Serialises refreshes and logout; always taken before the slot.
  std::shared_ptr<Gate> refresh_gate = std::make_shared<Gate>();
};

}  // namespace quorin::auth
