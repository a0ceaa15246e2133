// Authorisation, request planning and navigation links.
#include <array>
#include <limits>
#include <type_traits>

#include "automation_protocol/protocol.hpp"

namespace quorin::automation_protocol {
namespace {

using Json = nlohmann::json;
using PlanResult = std::expected<std::optional<ApiRequestPlan>, std::string>;

constexpr std::string_view kVersionMessage = "Unsupported automation protocol version.";
constexpr std::string_view kWorkspaceMessage = "The workspace is outside this automation grant.";
constexpr std::string_view kCapabilityMessage = "This operation is outside the granted capabilities.";
constexpr std::string_view kRawPathMessage = "This raw read path is not part of automation v1. Use a named command.";
constexpr std::string_view kAdministrativeMessage = "Administrative routes are outside automation v1.";
constexpr std::string_view kPermissionVersionMessage =
    "Permission version must be the timestamp returned by permissions list.";
constexpr std::string_view kEmailMessage = "Provide one valid invitation email address.";
constexpr std::string_view kTeamMessage = "Use at most 100 team IDs; guests require an explicit team.";
constexpr std::string_view kChunkMessage = "File chunks require 1\u20131048576 bytes and a valid offset.";
constexpr std::string_view kTitleMessage = "Meeting title requires 2\u2013160 characters; description allows up to 4000.";
constexpr std::string_view kStartMessage = "Meeting start must be an RFC3339 timestamp with a time zone.";
constexpr std::string_view kEndMessage = "Meeting end must be an RFC3339 timestamp with a time zone.";
constexpr std::string_view kDurationMessage = "Meeting duration must be positive and at most 24 hours.";
constexpr std::string_view kChannelScopeMessage = "A channel-scoped meeting requires a channel ID.";
constexpr std::string_view kInviteeMessage = "A meeting command supports at most 100 invitees.";
constexpr std::string_view kSearchMessage = "Search requires 2\u2013100 characters.";
constexpr std::string_view kMessageTextMessage = "Message requires 1\u20138000 characters.";
constexpr std::string_view kAttachmentsMessage = "Too many attachments.";
constexpr std::string_view kEntityMessage =
    "Opening this area requires a valid entity ID; notifications accepts no entity.";

// Copies the text into an owned std::string, because the results here carry their errors as
// std::string. The returned unexpected converts to whichever result type the caller returns, so
// one helper serves Check, PlanResult and the capability lookups.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// An absent value becomes an explicit JSON null, so the key still appears in the body instead of
// being left out.
Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// An absent value passes, since Check{} is the success state. A caller that needs the value to be
// present must test that itself, as the channel-scoped meeting check does.
Check check_optional_identifier(const std::optional<std::string>& value) {
  return value ? check_identifier(*value) : Check{};
}

// Stops at the first bad ID and returns its error. An empty list passes and repeated IDs are not
// detected, so size limits and emptiness rules belong to the caller.
Check check_each_identifier(const std::vector<std::string>& ids) {
  for (const auto& id : ids)
    if (auto ok = check_identifier(id); !ok) return ok;
  return {};
}

// Builds the plan of one operation after the common steps.
class Planner {
 public:
  // Keeps a reference to the request, so a Planner must not outlive it. The workspace ID goes into
  // the base path as it stands, which is why plan_api_request checks it before constructing a
  // Planner.
  explicit Planner(const Request& request)
      : request_(request), base_("/api/workspaces/v1/" + request.workspaceId) {}

  // Appends the relative path unchanged, with no escaping or checking. Each caller therefore has
  // to validate the IDs it puts into the path first.
  PlanResult get(std::string_view relative) const {
    return ApiRequestPlan{"GET", base_ + "/" + std::string(relative), std::nullopt};
  }
  // Lets build_page_query combine the path, the page and any extra pairs, and passes its error on
  // unchanged. The extra span is only read during the call, so callers can back it with a local
  // array or vector.
  PlanResult get_page(std::string_view relative, const Page& page, std::span<const QueryPair> extra = {}) const {
    auto path = build_page_query(relative, page, extra);
    if (!path) return std::unexpected(std::move(path.error()));
    return get(*path);
  }
  // Adds the request ID to every write body as clientRequestId, replacing any value already under
  // that key. The body must be a JSON object, because indexing an array or a string by key throws;
  // operations without fields pass Json::object(). The request ID is not checked here, so each
  // write operation calls request_id() first.
  PlanResult write(std::string_view method, std::string_view relative, Json body) const {
    body["clientRequestId"] = request_.requestId;
    return ApiRequestPlan{method, base_ + "/" + std::string(relative), std::move(body)};
  }
  Check request_id() const { return check_identifier(request_.requestId); }

  PlanResult operator()(const FilePermissionsList& o) const {
    if (auto ok = check_file_id(o.fileId); !ok) return std::unexpected(ok.error());
    return get_page("files/permissions/file/" + o.fileId, o.page);
  }
  PlanResult operator()(const FilePermissionGrant& o) const {
    if (auto ok = request_id(); !ok) return std::unexpected(ok.error());
    if (auto ok = check_file_id(o.fileId); !ok) return std::unexpected(ok.error());
    if (auto ok = check_identifier(o.membershipId); !ok) return std::unexpected(ok.error());
    return write("PUT", "files/permissions/file/" + o.fileId + "/members/" + o.membershipId,
                 Json{{"access", serialize_file_access(o.access)}});
  }
  PlanResult operator()(const FilePermissionRevoke& o) const {
    if (auto ok = request_id(); !ok) return std::unexpected(ok.error());
    // The timestamp is parsed only to prove its format. The body carries the caller's original
    // text, not a normalised form, unlike the invitation expiry below.
    if (!parse_rfc3339(o.expectedUpdatedAtUtc)) return fail(kPermissionVersionMessage);
    if (auto ok = check_file_id(o.fileId); !ok) return std::unexpected(ok.error());
    if (auto ok = check_identifier(o.membershipId); !ok) return std::unexpected(ok.error());
    return write("DELETE", "files/permissions/file/" + o.fileId + "/members/" + o.membershipId,
                 Json{{"expectedUpdatedAtUtc", o.expectedUpdatedAtUtc}});
  }
  PlanResult operator()(const InvitationsList& o) const { return get_page("invitations", o.page); }
  PlanResult operator()(const InvitationSend& o) const {
    if (auto ok = request_id(); !ok) return std::unexpected(ok.error());
    const auto& d = o.invitation;
    // This is a view into the request's own string, so no copy is made until the body is built.
    // The checks and the body both use the trimmed form.
    const std::string_view email = trim_white_space(d.email);
    // The emptiness test must come first, because front() and back() on an empty view are
    // undefined. The size limit counts bytes, not characters. The last two tests reject an address
    // with nothing on one side of the sign, such as "@b" or "a@".
    if (email.empty() || email.size() > 254 || has_white_space_or_control(email) || at_sign_pieces(email) != 2 ||
        email.front() == '@' || email.back() == '@')
      return fail(kEmailMessage);
    // An empty team list is accepted for every role except guest. The limit is inclusive: 100
    // teams pass and 101 fail.
    if (d.teamIds.size() > 100 || (d.teamIds.empty() && d.role == InvitationRole::guest)) return fail(kTeamMessage);
    if (auto ok = check_each_identifier(d.teamIds); !ok) return std::unexpected(ok.error());
    if (auto ok = check_optional_identifier(d.inviteeUserId); !ok) return std::unexpected(ok.error());
    // Stays null when no expiry was given, so the body always has the key. A given expiry is sent
    // in the form normalize_timestamp returns, and its failure ends the plan.
    Json expires = nullptr;
    if (d.expiresAtUtc) {
      auto normalized = normalize_timestamp(*d.expiresAtUtc);
      if (!normalized) return std::unexpected(std::move(normalized.error()));
      expires = std::move(*normalized);
    }
    return write("POST", "invitations/email/resolve",
                 Json{{"email", std::string(email)},
                      {"expiresAtUtc", std::move(expires)},
                      {"inviteeUserId", optional_json(d.inviteeUserId)},
                      {"role", serialize_invitation_role(d.role)},
                      {"supportsAccountSelection", true},
                      {"teamIds", d.teamIds}});
  }
  PlanResult operator()(const InvitationChange& o) const {
    if (auto ok = request_id(); !ok) return std::unexpected(ok.error());
    if (auto ok = check_identifier(o.invitationId); !ok) return std::unexpected(ok.error());
    // Only resend is tested for, and any other action falls through to the DELETE below. A new
    // action needs its own branch before that point, or it would delete the invitation.
    if (o.action == InvitationAction::resend)
      return write("POST", "invitations/" + o.invitationId + "/resend", Json::object());
    return write("DELETE", "invitations/" + o.invitationId, Json::object());
  }
  PlanResult operator()(const FileReadChunk& o) const {
    if (auto ok = check_file_id(o.fileId); !ok) return std::unexpected(ok.error());
    // The overflow test subtracts from the maximum because offset + length could itself wrap
    // round. The length has already been bounded by then, so the subtraction cannot go below zero.
    // With a length of 1048576, the largest accepted offset is 2^64 - 1 - 1048576. The offset and
    // length are validated here, but the plan that is returned carries neither.
    if (o.length < 1 || o.length > 1048576 || o.offset > std::numeric_limits<std::uint64_t>::max() - o.length)
      return fail(kChunkMessage);
    if (auto ok = check_optional_identifier(o.versionId); !ok) return std::unexpected(ok.error());
    std::string relative = "files/" + o.fileId + "/download";
    // The version ID is added to the query without escaping, so the identifier check above has to
    // come first.
    if (o.versionId) relative += "?versionId=" + *o.versionId;
    return get(relative);
  }
  PlanResult operator()(const MeetingSchedule& o) const {
    if (auto ok = request_id(); !ok) return std::unexpected(ok.error());
    const auto& m = o.meeting;
    // The title is measured after trimming and in UTF-16 units, so "  ab  " counts as 2 and a
    // character outside the basic plane counts as 2 by itself. The body still sends the title
    // untrimmed.
    const std::size_t title = utf16_length(trim_white_space(m.title));
    if (title < 2 || title > 160 || utf16_length(m.description) > 4000) return fail(kTitleMessage);
    const auto start = parse_rfc3339(m.startsAtUtc);
    if (!start) return fail(kStartMessage);
    const auto end = parse_rfc3339(m.endsAtUtc);
    if (!end) return fail(kEndMessage);
    // Compares the parsed instants, so times with different offsets order correctly. Equal start
    // and end are rejected, which also guarantees that the difference below is not negative.
    if (!(*start < *end)) return fail(kDurationMessage);
    std::int64_t seconds = end->utcSeconds - start->utcSeconds;
    // Borrows one second when the end's fraction is smaller than the start's, giving whole elapsed
    // seconds. From 0 s + 0.5 to 86401 s + 0.2, the difference of 86401 drops to 86400 and passes.
    // The leftover fraction is ignored, so the limit applies to whole seconds.
    if (end->nanos < start->nanos) --seconds;
    if (seconds > 86400) return fail(kDurationMessage);
    // The rule runs one way only: a channel ID without the channelScoped flag is accepted, and
    // both values go into the body as given.
    if (m.channelScoped && !m.channelId) return fail(kChannelScopeMessage);
    if (auto ok = check_optional_identifier(m.channelId); !ok) return std::unexpected(ok.error());
    if (m.participantMembershipIds.size() > 100) return fail(kInviteeMessage);
    if (auto ok = check_each_identifier(m.participantMembershipIds); !ok) return std::unexpected(ok.error());
    // Both times are rewritten by format_utc from the parsed values, so the caller's offset does
    // not reach the body. startImmediately is fixed to false for this operation.
    return write("POST", "meetings",
                 Json{{"channelId", optional_json(m.channelId)},
                      {"channelScoped", m.channelScoped},
                      {"description", m.description},
                      {"endsAtUtc", format_utc(*end)},
                      {"lobbyEnabled", m.lobbyEnabled},
                      {"participantMembershipIds", m.participantMembershipIds},
                      {"startImmediately", false},
                      {"startsAtUtc", format_utc(*start)},
                      {"title", m.title},
                      {"visibility", serialize_meeting_visibility(m.visibility)}});
  }
  PlanResult operator()(const MeetingChange& o) const {
    if (auto ok = request_id(); !ok) return std::unexpected(ok.error());
    if (auto ok = check_identifier(o.meetingId); !ok) return std::unexpected(ok.error());
    // The action's name becomes the last path segment, so changing what meeting_action_name
    // returns also changes the route that is called.
    return write("POST", "meetings/" + o.meetingId + "/" + std::string(meeting_action_name(o.action)),
                 Json::object());
  }
  // A success holding no plan means the operation is valid but needs no API request. Callers must
  // tell this apart from an error.
  PlanResult operator()(const GrantGet&) const { return std::nullopt; }
  PlanResult operator()(const WorkspaceGet&) const { return get("bootstrap"); }
  PlanResult operator()(const ChannelsList& o) const { return get_page("channels", o.page); }
  PlanResult operator()(const ChannelGet& o) const {
    if (auto ok = check_identifier(o.channelId); !ok) return std::unexpected(ok.error());
    return get("channels/" + o.channelId);
  }
  PlanResult operator()(const ConversationsList& o) const { return get_page("conversations", o.page); }
  PlanResult operator()(const MessagesList& o) const {
    if (auto ok = check_identifier(o.channelId); !ok) return std::unexpected(ok.error());
    return get_page("channels/" + o.channelId + "/messages", o.page);
  }
  PlanResult operator()(const MessageGet& o) const {
    if (auto ok = check_identifier(o.channelId); !ok) return std::unexpected(ok.error());
    if (auto ok = check_identifier(o.messageId); !ok) return std::unexpected(ok.error());
    return get("channels/" + o.channelId + "/messages/" + o.messageId);
  }
  PlanResult operator()(const RepliesList& o) const {
    if (auto ok = check_identifier(o.channelId); !ok) return std::unexpected(ok.error());
    if (auto ok = check_identifier(o.messageId); !ok) return std::unexpected(ok.error());
    return get_page("channels/" + o.channelId + "/messages/" + o.messageId + "/replies", o.page);
  }
  PlanResult operator()(const MessagesSearch& o) const {
    const std::size_t length = utf16_length(trim_white_space(o.query));
    // The length is taken from the trimmed query, but control characters are looked for in the
    // whole text, because the untrimmed query is what gets sent.
    if (length < 2 || length > 100 || has_control(o.query)) return fail(kSearchMessage);
    const std::array<QueryPair, 1> extra = {QueryPair{"q", o.query}};
    // Builds a Page from the limit alone and leaves its second field empty, so a search passes no
    // continuation value.
    return get_page("search", Page{o.limit, std::nullopt}, extra);
  }
  PlanResult operator()(const MessageSend& o) const {
    if (auto ok = request_id(); !ok) return std::unexpected(ok.error());
    // Blank text is allowed when at least one attachment is present. The 8000 limit counts UTF-16
    // units of the untrimmed text, which is also what the body sends.
    if ((trim_white_space(o.text).empty() && o.attachmentFileIds.empty()) || utf16_length(o.text) > 8000 ||
        has_nul(o.text))
      return fail(kMessageTextMessage);
    if (auto ok = check_optional_identifier(o.parentMessageId); !ok) return std::unexpected(ok.error());
    // Checked before the IDs themselves, so an oversized list is refused without walking it.
    if (o.attachmentFileIds.size() > 20) return fail(kAttachmentsMessage);
    if (auto ok = check_each_identifier(o.attachmentFileIds); !ok) return std::unexpected(ok.error());
    if (auto ok = check_identifier(o.channelId); !ok) return std::unexpected(ok.error());
    return write("POST", "channels/" + o.channelId + "/messages",
                 Json{{"attachmentFileIds", o.attachmentFileIds},
                      {"parentMessageId", optional_json(o.parentMessageId)},
                      {"text", o.text}});
  }
  PlanResult operator()(const FilesList& o) const {
    std::vector<QueryPair> extra;
    // Without a folder ID the extra list stays empty and the query holds just the page values.
    // With one, the helper validates it and supplies the pairs.
    if (o.folderId) {
      auto pair = build_folder_query_pair(*o.folderId);
      if (!pair) return std::unexpected(std::move(pair.error()));
      extra = std::move(*pair);
    }
    return get_page("files", o.page, extra);
  }
  PlanResult operator()(const FileGet& o) const {
    if (auto ok = check_file_id(o.fileId); !ok) return std::unexpected(ok.error());
    return get("files/" + o.fileId);
  }
  PlanResult operator()(const MeetingsList& o) const {
    std::vector<QueryPair> extra;
    if (o.channelId) {
      auto pair = build_channel_query_pair(*o.channelId);
      if (!pair) return std::unexpected(std::move(pair.error()));
      extra = std::move(*pair);
    }
    return get_page("meetings", o.page, extra);
  }
  PlanResult operator()(const MeetingGet& o) const {
    if (auto ok = check_identifier(o.meetingId); !ok) return std::unexpected(ok.error());
    return get("meetings/" + o.meetingId);
  }
  PlanResult operator()(const Open& o) const {
    const bool notifications = o.area == NavigationArea::notifications;
    // Equality catches both wrong cases in one test. Notifications with an entity compares true
    // with true and fails; another area without an entity compares false with false and fails.
    if (notifications == o.entityId.has_value()) return fail(kEntityMessage);
    if (auto ok = check_optional_identifier(o.entityId); !ok) return std::unexpected(ok.error());
    // Opening an area sends nothing to the API. The link itself comes from build_navigation_link.
    return std::nullopt;
  }
  PlanResult operator()(const RequestGet& o) const {
    // The capability value is dropped here, as only the path's acceptance matters. It must precede
    // get(), which would append whatever path it is given.
    if (auto capability = check_read_path(o.path); !capability) return std::unexpected(capability.error());
    return get(o.path);
  }

 private:
  const Request& request_;
  std::string base_;
};

// Indexed by operation.index(), so the entries must stay in the order of the alternatives in
// Operation. Inserting or moving an alternative without changing this table would pair operations
// with the wrong capability. The entry for GrantGet is looked up but not enforced by
// authorize_request.
constexpr std::array<Capability, 25> kRequiredCapability = {
    Capability::filesRead,       Capability::filePermissionsWrite, Capability::filePermissionsWrite,
    Capability::invitationsRead, Capability::invitationsWrite,     Capability::invitationsWrite,
    Capability::filesRead,       Capability::meetingsWrite,        Capability::meetingsWrite,
    Capability::workspaceRead,   Capability::workspaceRead,        Capability::workspaceRead,
    Capability::workspaceRead,   Capability::workspaceRead,        Capability::messagesRead,
    Capability::messagesRead,    Capability::messagesRead,         Capability::messagesRead,
    Capability::messagesWrite,   Capability::filesRead,            Capability::filesRead,
    Capability::meetingsRead,    Capability::meetingsRead,         Capability::navigation,
    Capability::workspaceRead,  // "requestGet": resolved from its path
};

}  // namespace

// Validates the workspace ID before the Planner builds its base path from it, then lets std::visit
// choose the overload for the operation held. An alternative without a matching overload fails to
// compile. It checks arguments but not the grant, which is the task of authorize_request.
PlanResult plan_api_request(const Request& request) {
  if (auto ok = check_identifier(request.workspaceId); !ok) return std::unexpected(std::move(ok.error()));
  return std::visit(Planner(request), request.operation);
}

// Splits a raw path at its slashes, checks each segment as an identifier, then matches the shape
// against a short list of allowed reads. The result is the capability that shape requires; any
// shape not listed is refused.
std::expected<Capability, std::string> check_read_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // Empty parts are kept, so "a//b" gives three segments and a trailing slash adds an empty last
  // one, and each of them reaches the identifier check. Even an empty path yields one segment,
  // which makes reading segment 0 valid below.
  while (true) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (auto segment : segments)
    if (auto ok = check_identifier(segment); !ok) return std::unexpected(std::move(ok.error()));
  if (segments.size() > 5) return fail(kRawPathMessage);
  // Does no bounds check, so an index above 0 may be used only after the segment count has been
  // tested.
  auto is = [&](std::size_t i, std::string_view word) { return segments[i] == word; };
  const std::size_t n = segments.size();
  // Has to run before the general files rule, which would otherwise take this word for a file ID.
  // Letters are folded by ASCII range, independent of locale, so "files/Quarantine" is refused
  // too. The size test avoids copying segments that cannot match.
  if (n == 2 && is(0, "files") && segments[1].size() == 10) {
    std::string lowered(segments[1]);
    for (auto& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lowered == "quarantine") return fail(kAdministrativeMessage);
  }
  if (is(0, "files") && n <= 2) return Capability::filesRead;
  if (is(0, "bootstrap") && n == 1) return Capability::workspaceRead;
  if (is(0, "conversations") && n == 1) return Capability::workspaceRead;
  if (is(0, "meetings") && n <= 2) return Capability::meetingsRead;
  if (is(0, "channels")) {
    // Returning here for one or two segments is what makes reading segment 2 valid on the
    // following lines.
    if (n <= 2) return Capability::workspaceRead;
    // Three segments list a channel's messages and four name one message. Something like
    // "channels/c1/members" matches neither rule and reaches the refusal at the end.
    if (is(2, "messages") && (n == 3 || n == 4)) return Capability::messagesRead;
    if (is(2, "messages") && n == 5 && is(4, "replies")) return Capability::messagesRead;
  }
  return fail(kRawPathMessage);
}

// A raw read has no fixed capability, so its path decides and a refused path becomes the error.
// Other operations use the table, where at() throws if the variant has outgrown it.
std::expected<Capability, std::string> resolve_required_capability(const Operation& operation) {
  if (const auto* raw = std::get_if<RequestGet>(&operation)) return check_read_path(raw->path);
  return kRequiredCapability.at(operation.index());
}

// Checks run from the envelope inwards: version, IDs, workspace, capability, then the operation's
// own arguments. The first failure decides the message, so a caller lacking the capability learns
// nothing about its arguments.
Check authorize_request(const Request& request, std::string_view grantWorkspaceId,
                        std::span<const Capability> grantedCapabilities) {
  if (request.version != 1) return fail(kVersionMessage);
  if (auto ok = check_identifier(request.requestId); !ok) return ok;
  if (auto ok = check_identifier(request.workspaceId); !ok) return ok;
  if (request.workspaceId != grantWorkspaceId) return fail(kWorkspaceMessage);
  auto required = resolve_required_capability(request.operation);
  if (!required) return std::unexpected(std::move(required.error()));
  // GrantGet passes even when the list of granted capabilities is empty. For the rest, an empty
  // list leaves granted false and the request is refused.
  if (!std::holds_alternative<GrantGet>(request.operation)) {
    bool granted = false;
    for (auto c : grantedCapabilities) granted = granted || c == *required;
    if (!granted) return fail(kCapabilityMessage);
  }
  // Builds the whole plan only to validate the arguments, then discards it. A caller that wants
  // the plan calls plan_api_request itself.
  if (auto plan = plan_api_request(request); !plan) return std::unexpected(std::move(plan.error()));
  return {};
}

std::expected<std::optional<std::string>, std::string> build_navigation_link(const Request& request) {
  if (auto ok = check_identifier(request.workspaceId); !ok) return std::unexpected(std::move(ok.error()));
  const auto* open = std::get_if<Open>(&request.operation);
  if (open == nullptr) return std::nullopt;
  std::string suffix;
  if (open->entityId) {
    if (auto ok = check_identifier(*open->entityId); !ok) return std::unexpected(std::move(ok.error()));
    suffix = "/" + *open->entityId;
  }
  return "quorin://workspace/" + request.workspaceId + "/" + std::string(navigation_area_name(open->area)) + suffix;
}

}  // namespace quorin::automation_protocol
