/*
 * Keeps the desktop's secrets in the system credential store and validates what goes with them. A
 * token response is first checked field by field, then store_desktop_session writes its refresh
 * token to the store and turns the rest into an in-memory session; putting that session into the
 * shared slot is left to the caller. The installation id lives in the same store under its own
 * account and is made on first use.
 */
#include "auth/credentials.hpp"

#include <mutex>
#include <optional>

#include "desktop_lifecycle/test_mode.hpp"
#include "support/clock.hpp"
#include "support/random.hpp"
#include "support/runtime.hpp"

namespace quorin::auth {
namespace {

constexpr std::string_view kStoreUnavailable = "Betriebssystem-Schlüsselbund ist nicht verfügbar: ";

std::string kind(const nlohmann::ordered_json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  // Tested before the integer case, because is_number_integer is also true for unsigned values;
  // what remains for the next line is negative when the value was parsed from text.
  if (v.is_number_unsigned()) return "an unsigned integer";
  if (v.is_number_integer()) return "a negative integer";
  if (v.is_number()) return "a floating-point number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a sequence";
  return "a map";
}


}  // namespace

std::expected<TokenResponse, std::string> read_token_response(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + kind(value) + ", expected struct TokenResponse");
  TokenResponse out;
  // Presence is checked for all four keys first, so the const lookups below never meet a missing
  // key and an absent field is reported before a wrong type.
  for (const char* key : {"accessToken", "refreshToken", "expiresInSeconds", "session"}) {
    if (!value.contains(key)) return std::unexpected(std::string("missing field `") + key + "`");
  }
  const auto& access = value["accessToken"];
  const auto& refresh = value["refreshToken"];
  const auto& expires = value["expiresInSeconds"];
  if (!access.is_string()) return std::unexpected("invalid type: " + kind(access) + ", expected a string for `accessToken`");
  if (!refresh.is_string()) {
    return std::unexpected("invalid type: " + kind(refresh) + ", expected a string for `refreshToken`");
  }
  // A parsed 3600 passes; -1 and 3600.0 are refused, since they are held as signed and
  // floating-point numbers.
  if (!expires.is_number_unsigned()) {
    return std::unexpected("invalid type: " + kind(expires) + ", expected u64 for `expiresInSeconds`");
  }
  out.access_token = access.get<std::string>();
  out.refresh_token = refresh.get<std::string>();
  out.expires_in_seconds = expires.get<std::uint64_t>();
  // Taken over with any type, null included; only its presence is required.
  out.session = value["session"];
  return out;
}

std::string credential_service() {
  // The lifecycle test uses its own service name, so its entries stay apart from those of a normal
  // run.
  return lifecycle::is_lifecycle_test() ? "app.quorin.desktop.lifecycle-test" : "app.quorin.desktop";
}

std::expected<platform::CredentialEntry, std::string> open_credential_entry(std::string_view account) {
  auto entry = platform::open_credential(credential_service(), account);
  if (!entry) return std::unexpected(std::string(kStoreUnavailable) + entry.error());
  return entry;
}

std::expected<ActiveSession, std::string> store_desktop_session(TokenResponse response) {
  auto entry = open_credential_entry(kRefreshTokenAccount);
  if (!entry) return std::unexpected(entry.error());
  // Written before the session is built: if the store fails, the caller gets an error and no
  // session that would be lost at the next start.
  if (auto written = platform::set_credential(*entry, response.refresh_token); !written) {
    return std::unexpected("Quorin-Sitzung konnte nicht sicher gespeichert werden: " + written.error());
  }
  const auto now = support::monotonic_now();
  ActiveSession session;
  session.access_token = std::move(response.access_token);
  session.refresh_token = std::move(response.refresh_token);
  // Lifetimes below 60 seconds are raised to 60, so a value of 0 does not give a session that has
  // expired on arrival; 3600 stays 3600. The saturating add keeps a huge value from wrapping into
  // the past.
  session.expires_at = support::add_seconds_saturating(now, std::max<std::uint64_t>(response.expires_in_seconds, 60));
  session.session = std::move(response.session);
  return session;
}

std::expected<void, std::string> delete_stored_refresh_token() {
  auto entry = open_credential_entry(kRefreshTokenAccount);
  if (!entry) return std::unexpected(entry.error());
  if (auto removed = platform::remove_credential(*entry); !removed) {
    return std::unexpected("Schlüsselbund konnte nicht bereinigt werden: " + removed.error().text);
  }
  return {};
}

std::expected<std::string, std::string> ensure_installation_id() {
  auto entry = open_credential_entry(kInstallationIdAccount);
  if (!entry) return std::unexpected(entry.error());
  // A failed read and a stored text that breaks header_safe_id both count as no id, so either
  // leads to a new one.
  const auto stored_id = [&]() -> std::optional<std::string> {
    auto stored = platform::get_credential(*entry);
    if (stored && header_safe_id(*stored)) return std::move(*stored);
    return std::nullopt;
  };
  // The usual case returns here without taking the gate.
  if (auto id = stored_id()) return std::move(*id);
  // One caller at a time makes the id; those that waited read what it stored.
  static Gate* creating = new Gate;
  std::lock_guard gate(*creating);
  // Read again under the gate: another caller may have stored an id since the first look, and a
  // second one would overwrite it.
  if (auto id = stored_id()) return std::move(*id);
  std::string id = support::uuid_v4_hex();
  // An id that could not be stored is not handed out, since the next call would make a different
  // one.
  if (auto written = platform::set_credential(*entry, id); !written) {
    return std::unexpected("Gerätekennung konnte nicht sicher gespeichert werden: " + written.error());
  }
  return id;
}

nlohmann::ordered_json device_identity(const std::string& installation_id) {
  nlohmann::ordered_json d = nlohmann::ordered_json::object();
  d["installationId"] = installation_id;
  // Both fields carry the same id.
  d["deviceId"] = installation_id;
  d["platform"] = "windows";
  d["appVersion"] = kAppVersion;
  d["buildNumber"] = kAppVersion;
  d["deviceModel"] = "Desktop";
  d["deviceName"] = "Quorin Desktop";
  d["osVersion"] = "windows";
  d["locale"] = "de-DE";
  d["pushEnvironment"] = "production";
  return d;
}

std::string generate_random_token(std::size_t n) { return support::generate_random_token(n); }

bool header_safe_id(std::string_view id) {
  // 16 and 128 characters pass, 15 and 129 do not. The lower bound also refuses an empty id.
  if (id.size() < 16 || id.size() > 128) return false;
  for (char c : id) {
    // Compared with explicit ASCII ranges, so the locale has no influence and each byte of a
    // non-ASCII character is refused.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace quorin::auth
