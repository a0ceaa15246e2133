// Browser sign-in: authorization code with PKCE (S256) over a one-connection loopback listener.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "auth/auth_state.hpp"
#include "auth/auth_status.hpp"

namespace quorin::auth {

inline constexpr std::string_view kConfirmationBody =
    "<!doctype html><html lang=\"de\"><meta charset=\"utf-8\"><title>Quorin Desktop</title><body "
    "style=\"font-family:system-ui;background:#f4efe6;color:#292b2e;display:grid;place-items:center;min-height:100vh;"
    "margin:0\"><main style=\"text-align:center\"><h1>Quorin Desktop ist angemeldet</h1><p>Du kannst dieses Fenster "
    "schließen und zur App zurückkehren.</p></main></body></html>";

struct SignInOptions {
  // Limit for accepting, reading and answering the browser's callback.
  std::chrono::milliseconds callback_limit = std::chrono::seconds(1800);
  // Limit for the accepted connection's request (and for writing the answer): a connection that
  // stays silent ends the attempt instead of holding it for the whole callback limit.
  std::chrono::milliseconds read_limit = std::chrono::seconds(10);
  // Opens the authorization address; the default browser unless a test replaces it.
  std::function<std::expected<void, std::string>(const std::string& url)> open_url;
};

// SHA-256 of the verifier, base64url without padding.
std::string derive_code_challenge(std::string_view code_verifier);

std::expected<std::string, std::string> build_authorize_url(const std::string& redirect_address,
                                                            const std::string& state,
                                                            const std::string& code_challenge,
                                                            const std::string& installation_id);

// Serves exactly one connection on the listening socket: reads the callback once, checks path,
// code and state, writes the confirmation page, and yields the code. `deadline_reached` is set
// when the limit (an instant of support::monotonic_now(), which counts suspend) passed first. The accepted connection has `read_limit` to send its request and
// to take the answer; a silent one fails with "Anmeldeantwort ist unvollständig.".
std::expected<std::string, std::string> receive_login_callback(
    int listener_fd, std::string_view expected_state, std::chrono::steady_clock::time_point deadline,
    bool* deadline_reached, std::chrono::milliseconds read_limit = std::chrono::seconds(10));

std::expected<DesktopSession, std::string> desktop_sign_in(DesktopAuthState& state, const SignInOptions& options);

// Command `auth_login`.
std::expected<DesktopSession, std::string> auth_login(DesktopAuthState& state);

}  // namespace quorin::auth
