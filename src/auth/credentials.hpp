// The desktop session's entries in the credential store, the installation id and the device record.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/auth_state.hpp"
#include "platform/credential_store.hpp"

namespace quorin::auth {

inline constexpr std::string_view kRefreshTokenAccount = "refresh-token";
inline constexpr std::string_view kInstallationIdAccount = "installation-id";
inline constexpr std::string_view kDeletionReceiptAccount = "account-deletion-receipt";
inline constexpr std::string_view kAppVersion = "0.1.104";

// The answer of the token exchange and of the refresh.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in_seconds = 0;
  nlohmann::ordered_json session;
};

// Reads a TokenResponse: `accessToken` and `refreshToken` strings, `expiresInSeconds` an exact
// unsigned integer, `session` any value (null included); other keys ignored. The error describes
// the fault without quoting values.
std::expected<TokenResponse, std::string> read_token_response(const nlohmann::ordered_json& value);

// "app.quorin.desktop.lifecycle-test" in the shell's test mode (QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST
// exactly "1"), else "app.quorin.desktop"; decided at every call.
std::string credential_service();

std::expected<platform::CredentialEntry, std::string> open_credential_entry(std::string_view account);

// Writes the new refresh token and builds the in-memory session (expiry at least 60 s ahead).
// Touches no state: the caller installs the result.
std::expected<ActiveSession, std::string> store_desktop_session(TokenResponse response);

std::expected<void, std::string> delete_stored_refresh_token();

// The stored installation id when it is 16..128 bytes of [A-Za-z0-9._:-]; otherwise a new
// version-4 UUID in hex, stored before it is returned. Only one caller at a time makes a new id;
// callers that arrive meanwhile wait and answer the id it stored.
std::expected<std::string, std::string> ensure_installation_id();

// 16 to 128 bytes of [A-Za-z0-9._:-]: a stored id that may go into headers and paths.
bool header_safe_id(std::string_view id);

// The ten device keys sent with the token exchange and the refresh, in their order.
nlohmann::ordered_json device_identity(const std::string& installation_id);

// n secure random bytes as base64url without padding.
std::string generate_random_token(std::size_t n);

}  // namespace quorin::auth
