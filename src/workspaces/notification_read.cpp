/*
 * Turns a tagged JSON argument into a typed notification read, maps it to a GET path and runs it
 * with a session opened for that workspace. The path is built first, so a bad id or cursor is
 * refused before any session is opened. The access object of the new session is then compared with
 * the user and membership the caller expects, and only after that is the request sent. The answer
 * pairs the confirmed membership id with the server's value, which stays null for a kind that has
 * no path.
 */
#include "support/encoding.hpp"
#include "support/strict_json.hpp"
#include "workspaces/workspaces.hpp"

namespace quorin::workspaces {
namespace {

constexpr std::string_view kMembershipMissing = "Die Workspace-Mitgliedschaft fehlt.";
constexpr std::string_view kMembershipChanged = "Die Workspace-Mitgliedschaft wurde geändert.";
// Counts the bytes of the raw cursor, before form encoding, which can make the query longer. A
// cursor of exactly 8192 bytes still passes.
constexpr std::size_t kMaxCursorBytes = 8192;


// The result points into the object's own string, so it holds only while that object lives
// unchanged. Null covers a non-object, a missing key and a non-string value alike.
const std::string* text_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// Settles the kind first, then checks the other members against the keys that kind allows. Context
// and preference leave the list empty, so {"kind":"context","cursor":"a"} fails with unknown field
// `cursor`. Members come in byte order of their names, so the first bad one in that order decides
// the error.
std::expected<WorkspaceNotificationRead, std::string> read_notification_read(const Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged enum WorkspaceNotificationRead"));
  auto kind = value.find("kind");
  if (kind == value.end()) return std::unexpected(std::string("missing field `kind`"));
  if (!kind->is_string()) return std::unexpected(json::invalid_type(*kind, "a string"));
  const auto& name = kind->get_ref<const std::string&>();
  WorkspaceNotificationRead read;
  std::vector<std::string_view> allowed;
  if (name == "context") {
    read.kind = WorkspaceNotificationRead::Kind::Context;
  } else if (name == "inbox") {
    read.kind = WorkspaceNotificationRead::Kind::Inbox;
    allowed = {"cursor"};
  } else if (name == "preference") {
    read.kind = WorkspaceNotificationRead::Kind::Preference;
  } else if (name == "conversationPreference") {
    read.kind = WorkspaceNotificationRead::Kind::ConversationPreference;
    allowed = {"conversationId"};
  } else {
    return std::unexpected(std::string(
        "unknown variant, expected one of `context`, `inbox`, `preference`, `conversationPreference`"));
  }
  for (const auto& [key, member] : value.items()) {
    if (key == "kind") continue;
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return std::unexpected("unknown field `" + key + "`");
    }
    // A null cursor counts as absent and leaves read.cursor empty. A null conversationId gets no
    // such exception and fails its string check.
    if (key == "cursor" && !member.is_null()) {
      if (!member.is_string()) return std::unexpected(json::invalid_type(member, "a string"));
      read.cursor = member.get<std::string>();
    }
    if (key == "conversationId") {
      if (!member.is_string()) return std::unexpected(json::invalid_type(member, "a string"));
      read.conversation_id = member.get<std::string>();
    }
  }
  // The loop sees only members that exist, so a missing id has to be caught here. An empty string
  // passes and is refused later, when the path is built.
  if (read.kind == WorkspaceNotificationRead::Kind::ConversationPreference && !value.contains("conversationId")) {
    return std::unexpected(std::string("missing field `conversationId`"));
  }
  return read;
}

// workspace_id enters the path as given, so it must already be validated. An empty optional means
// that no request is needed and is not an error.
std::expected<std::optional<std::string>, std::string> build_notification_read_path(std::string_view workspace_id,
                                                                                   const WorkspaceNotificationRead& read) {
  const std::string base = "/api/workspaces/v1/" + std::string(workspace_id) + "/notifications";
  switch (read.kind) {
    case WorkspaceNotificationRead::Kind::Context:
      return std::optional<std::string>{};
    case WorkspaceNotificationRead::Kind::Inbox: {
      std::vector<std::pair<std::string, std::string>> query = {{"limit", "50"}};
      if (read.cursor) {
        // The cursor is opaque: only its length and control characters are checked.
        if (read.cursor->size() > kMaxCursorBytes || support::has_control_character(*read.cursor)) {
          return std::unexpected(std::string("Ungültiger Benachrichtigungs-Cursor."));
        }
        query.emplace_back("cursor", *read.cursor);
      }
      return base + "?" + support::form_urlencode(query);
    }
    case WorkspaceNotificationRead::Kind::Preference:
      return base + "/preference";
    case WorkspaceNotificationRead::Kind::ConversationPreference: {
      // The id becomes a path segment, so the validated, trimmed copy is used instead of the
      // caller's text.
      auto id = validate_workspace_identifier(read.conversation_id, "Gespräch-ID");
      if (!id) return std::unexpected(id.error());
      return base + "/conversations/" + *id + "/preference";
    }
  }
  return std::optional<std::string>{};
}

// A missing membership id is reported before anything is compared. Without an expected id the
// result hangs on request_follows: a context read passes and so learns the current membership id,
// while a read that goes on to the API is refused as changed.
std::expected<std::string, std::string> check_workspace_membership(const Json& access, std::string_view workspace_id,
                                                                   std::string_view expected_user_id,
                                                                   const std::optional<std::string>& expected_membership_id,
                                                                   bool request_follows) {
  const std::string* membership = text_member(access, "membershipId");
  if (membership == nullptr || membership->empty()) return std::unexpected(std::string(kMembershipMissing));
  const std::string* workspace = text_member(access, "workspaceId");
  const std::string* user = text_member(access, "userId");
  // An empty expected user counts as a change, so it can never match. The null tests must stay
  // ahead of the dereferences, which rely on short-circuit evaluation.
  const bool changed = expected_user_id.empty() || workspace == nullptr || *workspace != workspace_id ||
                       user == nullptr || *user != expected_user_id ||
                       (expected_membership_id && *expected_membership_id != *membership) ||
                       (!expected_membership_id && request_follows);
  if (changed) return std::unexpected(std::string(kMembershipChanged));
  return *membership;
}

std::expected<nlohmann::ordered_json, std::string> quorin_workspace_notification_read(
    auth::DesktopAuthState& auth, std::string_view workspace_id, std::string_view expected_user_id,
    const std::optional<std::string>& expected_membership_id, const WorkspaceNotificationRead& read) {
  auto id = validate_workspace_identifier(workspace_id, "Workspace-ID");
  if (!id) return std::unexpected(id.error());
  auto path = build_notification_read_path(*id, read);
  if (!path) return std::unexpected(path.error());
  auto session = open_workspace_session(auth, *id);
  if (!session) return std::unexpected(session.error());
  auto membership =
      check_workspace_membership(session->access, *id, expected_user_id, expected_membership_id, path->has_value());
  if (!membership) return std::unexpected(membership.error());

  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so membershipId stands before value. The null is final for
  // a context read.
  answer["membershipId"] = *membership;
  answer["value"] = nullptr;
  if (!*path) return answer;
  // Uses the token of the session opened above, not a stored lease, so a 401 leaves no lease to
  // invalidate.
  auto outcome = send_workspace_api_request("GET", **path, session->access_token, std::nullopt);
  switch (outcome.kind) {
    case WorkspaceApiOutcome::Kind::Value:
      answer["value"] = support::to_ordered(outcome.value);
      return answer;
    case WorkspaceApiOutcome::Kind::Failed:
      return std::unexpected(std::move(outcome.error));
    case WorkspaceApiOutcome::Kind::Unauthorized:
      break;
  }
  return std::unexpected(std::string(kSessionExpired));
}

}  // namespace quorin::workspaces
