// The authenticated mobile-API request path and the web UI's proxy command.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "auth/auth_state.hpp"
#include "auth/mobile_api.hpp"
#include "support/request_record.hpp"

namespace quorin::auth {

inline constexpr std::string_view kInvalidMethod = "Ungültige API-Methode.";

using ApiRequest = support::RequestRecord;

// Reads the `request` argument (object or three-element array).
std::expected<ApiRequest, std::string> read_api_request(const Json& value);

// Sends with the current session's access token; after HTTP 401 drops that session, refreshes once
// and sends once more; a second 401 drops the refreshed session and ends with kSessionExpired.
std::expected<Json, std::string> send_with_session(DesktopAuthState& state,
                                                   const std::function<ApiResult(const std::string& access_token)>& send);

// Path rule, method rule, session; on 401 one discard, one refresh and one resend.
std::expected<Json, std::string> perform_api_request(DesktopAuthState& state, const ApiRequest& request);

// Command `quorin_api_request`.
std::expected<Json, std::string> quorin_api_request(const ApiRequest& request, DesktopAuthState& state);

}  // namespace quorin::auth
