// The access-token services: the cached session while it has more than 60 s left, otherwise a
// single-flight refresh from the stored refresh token, and the helpers for recovering from 401.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "auth/auth_state.hpp"

namespace quorin::auth {

inline constexpr std::string_view kNoStoredSession = "Keine gespeicherte Quorin-Sitzung vorhanden.";

// A session is usable while it expires strictly later than now + 60 s (monotonic clock).
bool session_usable(const ActiveSession& session);

std::expected<ActiveSession, std::string> current_desktop_session(DesktopAuthState& state);
std::expected<ActiveSession, std::string> refresh_desktop_session(DesktopAuthState& state);
// Empties the cached session only while it still holds exactly this access token.
void discard_rejected_session(DesktopAuthState& state, std::string_view rejected_access_token);
std::expected<std::string, std::string> get_access_token(DesktopAuthState& state);
std::expected<std::string, std::string> refresh_rejected_session(DesktopAuthState& state,
                                                                 std::string_view rejected_access_token);

// Installs a session into the slot (sign-in and refresh).
void install_session(DesktopAuthState& state, const ActiveSession& session);

}  // namespace quorin::auth
