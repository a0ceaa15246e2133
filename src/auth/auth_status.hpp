// The auth-status record and the `auth_status` command.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "auth/auth_state.hpp"
#include "auth/mobile_api.hpp"

namespace quorin::auth {

struct DesktopSession {
  bool authenticated = false;
  Json session;                  // null when signed out
  std::vector<Json> delegations;
};

// {"authenticated", "session", "delegations"} in this order.
Json auth_status_json(const DesktopSession& status);
std::string serialize_auth_status(const DesktopSession& status);

// Command `auth_status`: signed out when nothing is stored or the refresh was refused.
std::expected<DesktopSession, std::string> auth_status(DesktopAuthState& state);

}  // namespace quorin::auth
