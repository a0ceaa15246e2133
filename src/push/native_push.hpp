// Native push registration through the push broker, and the message-preview preference of this
// installation's device entry.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_state.hpp"
#include "platform/process.hpp"
#include "support/strict_json.hpp"

namespace quorin::push {

inline constexpr std::string_view kBrokerFileName = "quorin-push-broker";
inline constexpr std::string_view kBrokerArgument = "--channel";

inline constexpr std::string_view kBrokerMissingText = "Das installierte Windows-Paket enthält den Push-Broker nicht.";
inline constexpr std::string_view kBrokerStartText = "Der Windows-Push-Broker konnte nicht gestartet werden.";
inline constexpr std::string_view kBrokerNoChannelText = "Der Windows-Push-Broker konnte keinen WNS-Kanal anfordern.";
inline constexpr std::string_view kBrokerInvalidText = "Der Windows-Push-Broker lieferte eine ungültige Antwort.";
inline constexpr std::string_view kBrokerTimeoutText =
    "Der Windows-Push-Broker hat nicht innerhalb von 30 Sekunden geantwortet.";
inline constexpr std::string_view kBlankTokenText = "Der native Pushkanal enthält kein Registrierungstoken.";
inline constexpr std::string_view kRegisteredText = "Native Hintergrund-Pushzustellung ist registriert.";

// The broker's answer on its standard output.
struct WindowsPushState {
  std::string status;
  std::string token;
  bool authorized = false;
  std::string message;
};

// One UTF-8 JSON object with JSON white space around it; `status` a required text, `token` and
// `message` optional texts, `authorized` an optional boolean, other members ignored; duplicates,
// null and other types refused. Error texts never quote the answer.
std::expected<WindowsPushState, std::string> read_push_state(std::string_view output);

struct PushRegistrationState {
  std::string status;
  std::string provider;  // "wns"
  std::string platform;  // "windows"
  std::string token;     // leaves this record only in the registration body
  std::string message;
  bool authorized = false;
};

PushRegistrationState build_push_registration_state(std::string status, std::string token, bool authorized,
                                                    std::string message);

// {status, provider, platform, notificationsAuthorized, message}: never the token.
json::OrderedJson registration_answer(const PushRegistrationState& record);
// The body of PUT /api/mobile/devices/{installationId}/push.
json::OrderedJson registration_body(const PushRegistrationState& record, const std::string& installation_id);

// The broker beside the executable: "<folder>/quorin-push-broker" when it is a regular file (links
// followed), else the development place "<folder>/push-broker/quorin-push-broker", unchecked. None
// when the executable's folder is unknown.
std::optional<std::filesystem::path> locate_push_broker(const std::filesystem::path& executable);
// The same for the running executable (/proc/self/exe).
std::optional<std::filesystem::path> locate_push_broker();

// Starts the broker with "--channel" and reads its answer into a record; broker problems become
// records with status "not-provisioned" or "failed".
PushRegistrationState ask_push_broker(const std::optional<std::filesystem::path>& broker,
                                      const platform::ProcessLimits& limits = {});

// Asks the broker and registers a reported channel for this installation.
std::expected<json::OrderedJson, std::string> register_native_push(auth::DesktopAuthState& state,
                                                                   const std::optional<std::filesystem::path>& broker,
                                                                   const platform::ProcessLimits& limits = {});

// Command `quorin_register_native_push`.
std::expected<json::OrderedJson, std::string> quorin_register_native_push(auth::DesktopAuthState& state);

// Commands `quorin_get_native_push_preferences` and `quorin_update_native_push_preferences`:
// {messagePreviewEnabled} as the platform reports it.
std::expected<json::OrderedJson, std::string> get_native_push_preferences(auth::DesktopAuthState& state);
std::expected<json::OrderedJson, std::string> update_native_push_preferences(auth::DesktopAuthState& state,
                                                                             bool message_preview_enabled);

}  // namespace quorin::push
