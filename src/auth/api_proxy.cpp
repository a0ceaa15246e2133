/*
 * Sends mobile-API requests for the web UI under the desktop session. The path and method are
 * checked before a session is asked for, so a malformed request never causes a refresh. The actual
 * send is a callback that takes the access token, which lets the retry logic serve other kinds of
 * request.
 */
#include "auth/api_proxy.hpp"

#include "auth/session.hpp"

namespace quorin::auth {

std::expected<ApiRequest, std::string> read_api_request(const Json& value) {
  return support::read_request_record(value, "ApiRequest");
}

std::expected<Json, std::string> send_with_session(DesktopAuthState& state,
                                                   const std::function<ApiResult(const std::string& access_token)>& send) {
  auto session = current_desktop_session(state);
  if (!session) return std::unexpected(session.error());
  auto first = send(session->access_token);
  if (first) return std::move(*first);
  // Only a 401 leads to a retry; other failures keep the session and pass their message on.
  if (!first.error().unauthorized) return std::unexpected(first.error().message);

  discard_rejected_session(state, session->access_token);
  auto refreshed = refresh_desktop_session(state);
  if (!refreshed) return std::unexpected(refreshed.error());
  auto second = send(refreshed->access_token);
  if (second) return std::move(*second);
  if (!second.error().unauthorized) return std::unexpected(second.error().message);
  discard_rejected_session(state, refreshed->access_token);
  return std::unexpected(std::string(kSessionExpired));
}

std::expected<Json, std::string> perform_api_request(DesktopAuthState& state, const ApiRequest& request) {
  if (auto ok = check_api_path(request.path); !ok) return std::unexpected(ok.error());
  auto method = support::parse_http_method(request.method);
  if (!method) return std::unexpected(std::string(kInvalidMethod));
  // The callback can run twice, so it copies the path and body from the request; moving them would
  // leave the resend empty.
  return send_with_session(state, [&](const std::string& access_token) {
    return send_mobile_api_request(MobileApiRequest{*method, request.path, access_token, request.body});
  });
}

std::expected<Json, std::string> quorin_api_request(const ApiRequest& request, DesktopAuthState& state) {
  return perform_api_request(state, request);
}

}  // namespace quorin::auth
