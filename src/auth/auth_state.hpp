// Managed state of the desktop session.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/guarded.hpp"

namespace quorin::auth {

// The signed-in session held in memory; the refresh token also lives in the credential store.
struct ActiveSession {
  std::string access_token;
  std::string refresh_token;
  std::chrono::steady_clock::time_point expires_at{};
  nlohmann::json session;
};

struct SessionSlot {
  std::optional<ActiveSession> session;
  bool sign_in_running = false;
};

struct DesktopAuthState {
  // Cached session and sign-in flag; never held across a network or credential-store call.
  std::shared_ptr<Guarded<SessionSlot>> slot = std::make_shared<Guarded<SessionSlot>>();
  // Serialises refreshes of the desktop session; always taken before the slot.
  std::shared_ptr<std::mutex> refresh_gate = std::make_shared<std::mutex>();
};

}  // namespace quorin::auth
