/*
 * Registers this installation for push messages and reads or changes its message preview setting
 * on the server. Registration runs a separate broker program, parses the JSON it prints into a
 * record, and sends that record to the API only when the status is "registered" and the token is
 * not blank. Broker failures come back as an ordinary answer with a status and message; a failed
 * installation id or API request comes back as an error. The preference calls need no broker, only
 * the installation id and the auth state.
 */
#include "push/native_push.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "auth/api_proxy.hpp"
#include "auth/credentials.hpp"
#include "support/encoding.hpp"

namespace quorin::push {
namespace fs = std::filesystem;
namespace {

using OrderedJson = json::OrderedJson;

// The member's text; absent gives `fallback`, any other JSON type (null too) is refused.
std::expected<std::string, std::string> text_member(const json::Json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return std::unexpected("missing field `" + std::string(key) + "`");
    return std::string();
  }
  if (!it->is_string()) return std::unexpected("field `" + std::string(key) + "`: " + json::invalid_type(*it, "a string"));
  return it->get<std::string>();
}

PushRegistrationState failed(std::string_view message, std::string status = "failed") {
  return build_push_registration_state(std::move(status), "", false, std::string(message));
}

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// counts as absent.
bool is_regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Only the status is required: {"status":"registered"} gives an empty token and message, which
// register_native_push then turns into a failure. Members with other names are ignored, and the
// first wrong type ends the reading with an error.
std::expected<WindowsPushState, std::string> read_push_state(std::string_view output) {
  if (!support::is_valid_utf8(output)) return std::unexpected(std::string("the answer is not valid UTF-8"));
  auto value = json::parse_strict(output);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return std::unexpected(json::invalid_type(*value, "an object"));
  WindowsPushState state;
  auto status = text_member(*value, "status", true);
  if (!status) return std::unexpected(status.error());
  auto token = text_member(*value, "token", false);
  if (!token) return std::unexpected(token.error());
  auto message = text_member(*value, "message", false);
  if (!message) return std::unexpected(message.error());
  if (auto it = value->find("authorized"); it != value->end()) {
    if (!it->is_boolean()) return std::unexpected("field `authorized`: " + json::invalid_type(*it, "a boolean"));
    state.authorized = it->get<bool>();
  }
  state.status = std::move(*status);
  state.token = std::move(*token);
  state.message = std::move(*message);
  return state;
}

PushRegistrationState build_push_registration_state(std::string status, std::string token, bool authorized,
                                                    std::string message) {
  // The values fill the struct by position, so their order must follow its field declarations.
  return {std::move(status), "wns", "windows", std::move(token), std::move(message), authorized};
}

OrderedJson registration_answer(const PushRegistrationState& r) {
  // The token is left out, so the caller of the registration does not receive it.
  OrderedJson answer = OrderedJson::object();
  answer["status"] = r.status;
  answer["provider"] = r.provider;
  answer["platform"] = r.platform;
  answer["notificationsAuthorized"] = r.authorized;
  answer["message"] = r.message;
  return answer;
}

OrderedJson registration_body(const PushRegistrationState& r, const std::string& installation_id) {
  OrderedJson body = OrderedJson::object();
  body["platform"] = r.platform;
  body["bundleId"] = "app.quorin.desktop";
  body["pushEnvironment"] = "production";
  body["pushProvider"] = r.provider;
  body["notificationsAuthorized"] = r.authorized;
  body["voipEnabled"] = false;
  body["appVersion"] = auth::kAppVersion;
  body["buildNumber"] = auth::kAppVersion;
  body["deviceModel"] = "x86_64";
  body["osVersion"] = "windows";
  body["locale"] = "de-DE";
  body["updatedBySource"] = "quorin-desktop";
  body["updatedByApp"] = r.platform + "-desktop";
  body["deviceId"] = installation_id;
  body["wnsChannelUri"] = r.token;
  return body;
}

std::optional<fs::path> locate_push_broker(const fs::path& executable) {
  if (executable.empty() || !executable.has_parent_path()) return std::nullopt;
  const fs::path folder = executable.parent_path();
  fs::path beside = folder / kBrokerFileName;
  if (is_regular_file_at(beside)) return beside;
  // This second place is returned without a check that the file exists; ask_push_broker checks it
  // before starting it.
  return folder / "push-broker" / kBrokerFileName;
}

std::optional<fs::path> locate_push_broker() {
  std::error_code ec;
  fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  // No path is not an error here: ask_push_broker answers it with the status "not-provisioned".
  if (ec || !executable.is_absolute()) return std::nullopt;
  return locate_push_broker(executable);
}

PushRegistrationState ask_push_broker(const std::optional<fs::path>& broker, const platform::ProcessLimits& limits) {
  if (!broker || !is_regular_file_at(*broker)) return failed(kBrokerMissingText, "not-provisioned");
  auto run = platform::run_captured(*broker, {std::string(kBrokerArgument)}, limits);
  if (!run) return failed(kBrokerStartText);
  switch (run->end) {
    case platform::ProcessResult::End::timed_out:
      return failed(kBrokerTimeoutText);
    case platform::ProcessResult::End::output_too_long:
      // Output over the limit gets the same text as output that does not parse, and is not read.
      return failed(kBrokerInvalidText);
    case platform::ProcessResult::End::signalled:
      return failed(kBrokerNoChannelText);
    case platform::ProcessResult::End::exited:
      break;
  }
  // JSON printed by a broker that exits with a code other than 0 is ignored; empty output with
  // code 0 gets the same answer.
  if (run->exit_code != 0 || run->out.empty()) return failed(kBrokerNoChannelText);
  auto state = read_push_state(run->out);
  if (!state) return failed(kBrokerInvalidText);
  return build_push_registration_state(std::move(state->status), std::move(state->token), state->authorized,
                                       std::move(state->message));
}

std::expected<OrderedJson, std::string> register_native_push(auth::DesktopAuthState& state,
                                                             const std::optional<fs::path>& broker,
                                                             const platform::ProcessLimits& limits) {
  PushRegistrationState record = ask_push_broker(broker, limits);
  // Any other status, the broker's own or one set by failed(), is answered as it stands, and
  // nothing is sent to the server.
  if (record.status != "registered") return registration_answer(record);
  if (support::is_blank_unicode(record.token)) {
    // The broker said "registered", so status, message and permission are all replaced; otherwise
    // the answer would still report a registration that cannot work without a token.
    record.status = "failed";
    record.message = kBlankTokenText;
    record.authorized = false;
    return registration_answer(record);
  }
  auto installation_id = auth::ensure_installation_id();
  if (!installation_id) return std::unexpected(installation_id.error());
  auth::ApiRequest request{"PUT", "/api/mobile/devices/" + *installation_id + "/push",
                           registration_body(record, *installation_id)};
  auto sent = auth::perform_api_request(state, request);
  if (!sent) return std::unexpected(sent.error());
  // Replaces the broker's message once the request has succeeded; the body sent did not carry that
  // message.
  record.message = kRegisteredText;
  return registration_answer(record);
}

std::expected<OrderedJson, std::string> quorin_register_native_push(auth::DesktopAuthState& state) {
  return register_native_push(state, locate_push_broker());
}

std::expected<OrderedJson, std::string> get_native_push_preferences(auth::DesktopAuthState& state) {
  auto installation_id = auth::ensure_installation_id();
  if (!installation_id) return std::unexpected(installation_id.error());
  auto devices = auth::perform_api_request(state, {"GET", "/api/mobile/devices", std::nullopt});
  if (!devices) return std::unexpected(devices.error());
  // Stays false when the server's answer is not an array or no entry has this installation's id,
  // so an unknown device reads as previews off, not as an error.
  bool enabled = false;
  if (devices->is_array()) {
    for (const auto& entry : *devices) {
      if (!entry.is_object()) continue;
      auto id = entry.find("installationId");
      if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != *installation_id) continue;
      auto preview = entry.find("messagePreviewEnabled");
      enabled = preview != entry.end() && preview->is_boolean() && preview->get<bool>();
      // The first entry with this id decides, even if its flag is absent or not a boolean, which
      // reads as false.
      break;
    }
  }
  return OrderedJson{{"messagePreviewEnabled", enabled}};
}

std::expected<OrderedJson, std::string> update_native_push_preferences(auth::DesktopAuthState& state,
                                                                       bool message_preview_enabled) {
  auto installation_id = auth::ensure_installation_id();
  if (!installation_id) return std::unexpected(installation_id.error());
  auth::ApiRequest request{"PATCH", "/api/mobile/devices/" + *installation_id + "/push/preferences",
                           OrderedJson{{"messagePreviewEnabled", message_preview_enabled}}};
  auto answer = auth::perform_api_request(state, request);
  if (!answer) return std::unexpected(answer.error());
  // The result reports what the server sent back, not the requested value: asking for true and
  // getting an object without the flag gives false.
  bool enabled = false;
  if (answer->is_object()) {
    auto preview = answer->find("messagePreviewEnabled");
    enabled = preview != answer->end() && preview->is_boolean() && preview->get<bool>();
  }
  return OrderedJson{{"messagePreviewEnabled", enabled}};
}

}  // namespace quorin::push
