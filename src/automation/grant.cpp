/*
 * Creates, reports and revokes the time-limited grant behind the automation channel. Enabling runs
 * under the operation lock in a fixed order: check the configuration and membership, open the
 * listener, clear the former grant, store the credential, publish the new grant, start its server.
 * Status reads take only the grant mutex, and one builder serves both their text and generic JSON
 * forms. The small token, time and UUID helpers supply the values that go into the credential and
 * the grant.
 */
#include <mutex>

#include "auth/automation_revoke.hpp"
#include "automation/automation.hpp"
#include "support/clock.hpp"
#include "support/random.hpp"
#include "support/strict_json.hpp"

namespace quorin::automation {

namespace {
constexpr std::string_view kConfigText = "Choose capabilities and a duration between 1 and 480 minutes.";

// The JSON type decides the member order. ordered_json keeps the order of insertion below, while
// Json sorts by name: capabilities, enabled, expiresAtUnix, workspaceId.
template <typename J>
J status_members(const AutomationGrantStatus& status) {
  J out = J::object();
  out["enabled"] = status.enabled;
  out["workspaceId"] = status.workspaceId ? J(*status.workspaceId) : J(nullptr);
  J capabilities = J::array();
  for (auto c : status.capabilities) capabilities.push_back(std::string(ap::capability_name(c)));
  out["capabilities"] = std::move(capabilities);
  out["expiresAtUnix"] = status.expiresAtUnix ? J(*status.expiresAtUnix) : J(nullptr);
  return out;
}
}  // namespace

// Fields are read by their index in the members table, so its order and the indexes 0, 1 and 2
// must change together. The first faulty field ends the parse with its own error.
std::expected<GrantConfig, std::string> deserialize_grant_config(const Json& value) {
  static constexpr json::MemberSpec members[] = {{"workspaceId"}, {"capabilities"}, {"durationMinutes"}};
  auto fields = json::read_strict_record(value, "GrantConfig", members);
  if (!fields) return std::unexpected(fields.error());
  if (value.is_array() && value.size() != 3) return std::unexpected(std::string("invalid length: expected 3 elements"));
  GrantConfig config;
  auto workspace = json::as_string(*(*fields)[0]);
  if (!workspace) return std::unexpected(workspace.error());
  config.workspaceId = *workspace;
  const Json& caps = *(*fields)[1];
  if (!caps.is_array()) return std::unexpected(json::invalid_type(caps, "a sequence"));
  for (const auto& element : caps) {
    auto capability = ap::deserialize_capability(element);
    if (!capability) return std::unexpected(capability.error());
    config.capabilities.push_back(*capability);
  }
  // The bound makes the narrowing cast lossless. The 1 to 480 range is not checked here: 600
  // parses and is refused later by quorin_automation_enable.
  auto minutes = json::as_unsigned(*(*fields)[2], 65'535);
  if (!minutes) return std::unexpected(minutes.error());
  config.durationMinutes = static_cast<std::uint16_t>(*minutes);
  return config;
}

AutomationGrantStatus read_automation_grant_status(AutomationState& state) {
  std::lock_guard lock(state.grant_mutex);
  const auto& grant = state.grant;
  // An expired grant is only reported as disabled; it stays in the slot, since reading does not
  // clear it.
  if (!grant || !(support::monotonic_now() < grant->deadline)) return {};
  return {true, grant->workspaceId, grant->capabilities, grant->expiresAtUnix};
}

std::string serialize_automation_grant_status_text(const AutomationGrantStatus& status) {
  // The replace handler substitutes invalid UTF-8 instead of throwing, so a malformed workspace id
  // cannot make a status query fail.
  return status_members<nlohmann::ordered_json>(status).dump(-1, ' ', false,
                                                             nlohmann::ordered_json::error_handler_t::replace);
}

Json serialize_automation_grant_status(const AutomationGrantStatus& status) {
  return status_members<Json>(status);
}

std::string generate_hex_token(std::size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  // High half first: the byte 0x3f becomes "3f", and 32 bytes give 64 digits.
  for (auto byte : support::random_bytes(count)) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0f]);
  }
  return out;
}

std::uint64_t get_unix_seconds(std::chrono::system_clock::time_point now) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A negative count cast to unsigned would become a huge time, so instants before 1970 are
  // clamped to 0.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string uuid_v4_text() {
  auto hex = support::uuid_v4_hex();
  // Cuts 32 digits at 8, 12, 16 and 20, giving groups of 8, 4, 4, 4 and 12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::expected<void, std::string> serialize_local_automation_credential(const LocalAutomationCredential& record,
                                                                       std::string& out) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["port"] = record.port;
  j["token"] = record.token;
  j["workspaceId"] = record.workspaceId;
  j["expiresAtUnix"] = record.expiresAtUnix;
  try {
    // dump throws on invalid UTF-8. It finishes before anything is appended, so a failure leaves
    // out unchanged.
    out += j.dump();
  } catch (const std::exception&) {
    return std::unexpected(std::string("Credential encoding failed."));
  }
  return {};
}

std::expected<std::string, std::string> quorin_automation_enable(const std::shared_ptr<AutomationState>& state,
                                                                 const std::shared_ptr<const AutomationHost>& host,
                                                                 const GrantConfig& config) {
  std::lock_guard operation(state->operation_lock);
  // Checked before any request is sent or the former grant is touched. The capability count
  // includes repeated entries.
  if (config.durationMinutes < 1 || config.durationMinutes > 480 || config.capabilities.empty() ||
      config.capabilities.size() > 9) {
    return std::unexpected(std::string(kConfigText));
  }
  // The probe is never dispatched; it only lets the planner supply the method and path of the
  // bootstrap request.
  ap::Request probe{1, uuid_v4_text(), config.workspaceId, ap::WorkspaceGet{}, false};
  auto plan = ap::plan_api_request(probe);
  if (!plan) return std::unexpected(std::move(plan).error());
  if (!*plan) return std::unexpected(std::string("Missing bootstrap request."));
  auto bootstrap = host->send_workspace_request(config.workspaceId, (*plan)->method, (*plan)->path, (*plan)->body);
  if (!bootstrap) return std::unexpected(std::move(bootstrap).error());
  const Json* membership = nullptr;
  if (const auto pointer = Json::json_pointer("/currentMembership/membershipId"); bootstrap->contains(pointer)) {
    membership = &(*bootstrap)[pointer];
  }
  // The id is stored in the grant, and dispatch compares it with a fresh bootstrap on later
  // requests, so an absent or empty one cannot be accepted.
  if (membership == nullptr || !membership->is_string() || membership->get_ref<const std::string&>().empty()) {
    return std::unexpected(std::string("Workspace membership is unavailable."));
  }
  std::string membership_id = membership->get<std::string>();

  // Opened before the former grant is cleared: if no listener can be had, that grant is left
  // alone. The credential also needs the port.
  auto listener = open_automation_listener();
  if (!listener) return std::unexpected(std::move(listener).error());
  std::string token = generate_hex_token(32);
  const std::uint64_t seconds = static_cast<std::uint64_t>(config.durationMinutes) * 60;
  // The wall-clock time is for display and the credential; the grant itself is judged by the
  // monotonic deadline, which clock changes do not move. 480 minutes add 28,800 seconds to both.
  const std::uint64_t expires_at_unix = get_unix_seconds() + seconds;
  const auto deadline = support::add_seconds_saturating(support::monotonic_now(), seconds);
  LocalAutomationCredential record{listener->port, token, config.workspaceId, expires_at_unix};

  // From here on a failure does not bring the former grant back.
  if (auto cleared = auth::clear_automation_grant(*state); !cleared) return std::unexpected(std::move(cleared).error());

  std::string text;
  text.reserve(128);
  if (!serialize_local_automation_credential(record, text)) {
    return std::unexpected(std::string("Credential encoding failed."));
  }
  std::expected<void, std::string> saved;
  // Saving comes before publishing, so a failed or throwing store returns with no new grant in the
  // slot and no server started.
  try {
    saved = auth::save_automation_credential(text);
  } catch (const std::exception&) {
    return std::unexpected(std::string("Credential storage failed."));
  }
  if (!saved) return std::unexpected(std::move(saved).error());

  auto grant = std::make_shared<AutomationGrant>();
  grant->sessionId = uuid_v4_text();
  grant->workspaceId = config.workspaceId;
  grant->membershipId = std::move(membership_id);
  grant->capabilities = config.capabilities;
  grant->deadline = deadline;
  grant->stopSignal = std::make_shared<StopSignal>();
  grant->expiresAtUnix = expires_at_unix;
  // Kept aside because the grant is moved into the slot, where another thread may take it out once
  // the mutex is free.
  auto stop = grant->stopSignal;
  auto session_id = grant->sessionId;
  {
    std::lock_guard lock(state->grant_mutex);
    state->grant = std::move(grant);
  }
  // Read before the server starts, because a server that ends early clears the grant and the
  // answer would then say disabled.
  auto status = read_automation_grant_status(*state);
  run_automation_server(std::move(listener->listener), state, host, std::move(stop), deadline, std::move(token),
                        std::move(session_id));
  return serialize_automation_grant_status_text(status);
}

// Without a grant in force the text is
// {"enabled":false,"workspaceId":null,"capabilities":[],"expiresAtUnix":null}.
std::string quorin_automation_status(AutomationState& state) {
  return serialize_automation_grant_status_text(read_automation_grant_status(state));
}

std::expected<std::string, std::string> quorin_automation_revoke(AutomationState& state) {
  if (auto revoked = auth::revoke_automation_grant(state); !revoked) return std::unexpected(std::move(revoked).error());
  return std::string("null");
}

}  // namespace quorin::automation
