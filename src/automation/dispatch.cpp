/*
 * Decides whether a decoded automation request may run, then runs it through the host callbacks.
 * The request gate is held shared from before the first grant check until the result exists, so an
 * exclusive holder waits for running requests. A request passes the grant check, the membership
 * comparison with a fresh bootstrap and a second grant check before it is planned. It then ends as
 * a dry-run description, a file chunk, a navigation event or a workspace request; the grant query
 * is answered earlier, from local state.
 */
#include <mutex>

#include "automation/automation.hpp"
#include "support/clock.hpp"
#include "support/http_client.hpp"

namespace quorin::automation {

namespace {

bool is_invitation_operation(const ap::Operation& operation) {
  return std::holds_alternative<ap::InvitationsList>(operation) || std::holds_alternative<ap::InvitationSend>(operation) ||
         std::holds_alternative<ap::InvitationChange>(operation);
}

// Explicit ASCII ranges keep the result independent of the locale. "ab" fails on length, "a.b" on
// the dot.
bool is_link_id(std::string_view id) {
  if (id.size() < 3 || id.size() > 256) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Holds the shared side of the gate for one scope. The destructor unlocks only after a successful
// lock_shared; otherwise a cancelled wait would lower the reader count for a reader that never
// entered.
class SharedGate {
 public:
  explicit SharedGate(RequestGate& gate, CancelToken* cancel) : gate_(gate), held_(gate.lock_shared(cancel)) {}
  ~SharedGate() {
    if (held_) gate_.unlock_shared();
  }
  bool held() const { return held_; }

 private:
  RequestGate& gate_;
  bool held_;
};

}  // namespace

// The session id ties a request to the grant whose server received it: once another grant fills
// the slot, requests from the earlier server fail here. The deadline instant itself is already
// refused.
std::expected<std::string, std::string> verify_automation_grant(AutomationState& state, std::string_view session_id,
                                                                const ap::Request& request) {
  std::string workspace_id;
  std::vector<ap::Capability> capabilities;
  std::string membership_id;
  {
    std::lock_guard lock(state.grant_mutex);
    const auto& grant = state.grant;
    if (!grant || grant->sessionId != session_id || !(support::monotonic_now() < grant->deadline)) {
      return std::unexpected(std::string(kGrantEnded));
    }
    // Copied because the grant may be replaced or destroyed as soon as the mutex is released.
    workspace_id = grant->workspaceId;
    capabilities = grant->capabilities;
    membership_id = grant->membershipId;
  }
  // The authorisation is pure; it runs on the copies, outside the grant mutex.
  if (auto ok = ap::authorize_request(request, workspace_id, capabilities); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  return membership_id;
}

// Looks at the member's capabilities from the bootstrap, not at those of the grant. A missing
// member, a non-array or non-string elements count as no permission instead of raising an error.
std::expected<void, std::string> check_invitation_permission(const ap::Request& request, const Json& bootstrap) {
  if (!is_invitation_operation(request.operation)) return {};
  if (bootstrap.is_object()) {
    if (auto it = bootstrap.find("capabilities"); it != bootstrap.end() && it->is_array()) {
      for (const auto& element : *it) {
        if (element.is_string() && element.get_ref<const std::string&>() == "members.invite") return {};
      }
    }
  }
  return std::unexpected(std::string("Your Workspace role cannot manage invitations."));
}

Json serialize_api_request_plan(const ap::ApiRequestPlan& plan) {
  Json out = Json::object();
  out["method"] = std::string(plan.method);
  out["path"] = plan.path;
  // A plan without a body still yields the member, as null, so the object has the same three names
  // each time.
  out["body"] = plan.body ? *plan.body : Json(nullptr);
  return out;
}

std::expected<void, std::string> check_navigation_link_accepted(const ap::Request& request) {
  const auto* open = std::get_if<ap::Open>(&request.operation);
  if (open == nullptr) return {};
  if (!is_link_id(request.workspaceId) || (open->entityId && !is_link_id(*open->entityId))) {
    return std::unexpected(std::string("The application cannot open this navigation target."));
  }
  return {};
}

std::expected<Json, std::string> dispatch_automation_request(AutomationState& state, const AutomationHost& host,
                                                             std::string_view session_id, const ap::Request& request,
                                                             CancelToken* cancel) {
  // Taken before the grant is read, so a request that waited out an exclusive holder sees the slot
  // as it stands afterwards.
  SharedGate gate(state.request_gate, cancel);
  if (!gate.held()) return std::unexpected(std::string(kGrantEnded));
  // The connection's limit also ends the workspace and storage calls made below.
  std::optional<http::CancelScope> cancel_scope;
  if (cancel) cancel_scope.emplace(cancel->flag());

  auto membership_id = verify_automation_grant(state, session_id, request);
  if (!membership_id) return std::unexpected(std::move(membership_id).error());

  // Answered without a workspace call. The status is read afresh, so a grant that ends just after
  // the check above reads as disabled.
  if (std::holds_alternative<ap::GrantGet>(request.operation)) {
    return serialize_automation_grant_status(read_automation_grant_status(state));
  }

  auto bootstrap = host.send_workspace_request(request.workspaceId, "GET",
                                               "/api/workspaces/v1/" + request.workspaceId + "/bootstrap", std::nullopt);
  if (!bootstrap) return std::unexpected(std::move(bootstrap).error());
  {
    const auto pointer = Json::json_pointer("/currentMembership/membershipId");
    // The contains test must come first: operator[] with a pointer on a non-const value would
    // insert missing members as null.
    const Json* current = bootstrap->contains(pointer) ? &(*bootstrap)[pointer] : nullptr;
    if (current == nullptr || !current->is_string() || current->get_ref<const std::string&>() != *membership_id) {
      return std::unexpected(std::string("The authenticated workspace member has changed. Reconnect the CLI."));
    }
  }
  // The bootstrap call may take a while. A grant that was valid before it but reached its deadline
  // or was taken out meanwhile is caught here, before the requested operation starts.
  if (auto again = verify_automation_grant(state, session_id, request); !again) {
    return std::unexpected(std::move(again).error());
  }
  if (auto allowed = check_invitation_permission(request, *bootstrap); !allowed) {
    return std::unexpected(std::move(allowed).error());
  }

  // Two levels: the outer one holds a planning failure, the inner one may be empty for an
  // operation without an API request. Empty is an error only in the branches below that need a
  // request.
  auto plan = ap::plan_api_request(request);
  if (!plan) return std::unexpected(std::move(plan).error());

  // Stands before the steps with an effect, so a dry run goes through the same checks but sends
  // neither the planned request nor an event.
  if (request.dryRun) {
    auto link = ap::build_navigation_link(request);
    if (!link) return std::unexpected(std::move(link).error());
    if (auto accepted = check_navigation_link_accepted(request); !accepted) {
      return std::unexpected(std::move(accepted).error());
    }
    Json out = Json::object();
    out["dryRun"] = true;
    out["request"] = *plan ? serialize_api_request_plan(**plan) : Json(nullptr);
    out["deepLink"] = *link ? Json(**link) : Json(nullptr);
    return out;
  }

  if (const auto* chunk = std::get_if<ap::FileReadChunk>(&request.operation)) {
    if (!*plan) return std::unexpected(std::string("Missing file download request."));
    return host.read_file_chunk(request, *chunk, **plan);
  }

  auto link = ap::build_navigation_link(request);
  if (!link) return std::unexpected(std::move(link).error());
  if (*link) {
    if (auto accepted = check_navigation_link_accepted(request); !accepted) {
      return std::unexpected(std::move(accepted).error());
    }
    // The window is shown only after the event went out. The answer confirms that navigation was
    // requested, not that the target was opened.
    if (!host.emit_navigation(**link)) return std::unexpected(std::string("Navigation could not be delivered."));
    if (host.show_main_window) host.show_main_window();
    return Json{{"navigationRequested", true}};
  }
  if (!*plan) return std::unexpected(std::string("Operation has no API request."));
  return host.send_workspace_request(request.workspaceId, (*plan)->method, (*plan)->path, (*plan)->body);
}

}  // namespace quorin::automation
