// Strict decoding of the automation request records.
#include <array>
#include <limits>
#include <utility>

#include "automation_protocol/protocol.hpp"
#include "support/strict_json.hpp"

namespace quorin::automation_protocol {
namespace {

namespace sj = quorin::json;
using Json = nlohmann::json;
using sj::MemberSpec;
using sj::Presence;
template <typename T>
using Result = std::expected<T, std::string>;

// The index is the Capability value in both directions, so entries must follow the order of the
// enumerators.
constexpr std::array<std::string_view, 10> kCapabilityNames = {
    "workspaceRead", "messagesRead",  "messagesWrite",   "filesRead",        "filePermissionsWrite",
    "meetingsRead",  "meetingsWrite", "invitationsRead", "invitationsWrite", "navigation"};
// The index of a tag selects the case in deserialize_operation_payload and equals the variant's
// index(). The three orders must change together.
constexpr std::array<std::string_view, 25> kOperationTags = {
    "filePermissionsList", "filePermissionGrant", "filePermissionRevoke", "invitationsList", "invitationSend",
    "invitationChange",    "fileReadChunk",       "meetingSchedule",      "meetingChange",   "grantGet",
    "workspaceGet",        "channelsList",        "channelGet",           "conversationsList", "messagesList",
    "messageGet",          "repliesList",         "messagesSearch",       "messageSend",     "filesList",
    "fileGet",             "meetingsList",        "meetingGet",           "open",            "requestGet"};
// This catches a missing or extra tag, but not two swapped ones: those would still compile and
// decode a tag into the wrong record.
static_assert(kOperationTags.size() == std::variant_size_v<Operation>);

// This table and the ones below are indexed by enumerator value, and a position found in them is
// cast straight back to the enumeration.
constexpr std::array<std::string_view, 3> kFileAccessNames = {"reader", "contributor", "manager"};
constexpr std::array<std::string_view, 3> kInvitationRoleNames = {"member", "admin", "guest"};
constexpr std::array<std::string_view, 2> kInvitationActionNames = {"resend", "revoke"};
constexpr std::array<std::string_view, 3> kMeetingActionNames = {"start", "end", "cancel"};
constexpr std::array<std::string_view, 2> kMeetingVisibilityNames = {"workspace", "invited"};
constexpr std::array<std::string_view, 5> kNavigationAreaNames = {"channels", "conversations", "files", "meetings",
                                                                  "notifications"};

// Turns a name's position in the table into the enumeration value. Payload enumerations are read
// with allow_empty_object set, while deserialize_capability keeps the default rules, so the two
// readers are not interchangeable.
template <typename E, std::size_t N>
Result<E> read_payload_enum(const Json& value, std::string_view name, const std::array<std::string_view, N>& names) {
  auto index = sj::read_enum(value, name, names, sj::EnumRules{.allow_empty_object = true});
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// Member readers: each writes into `out` or answers the failure.
struct Reader {
  // Text of the failed read, meaningful only after a reader has returned false. Callers chain
  // reads with &&, so the first failure stops the chain and its text is the one reported.
  std::string error;

  // Returns false in every case, so that a reader can store the text and report failure in one
  // return statement.
  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }
  // The pointer is dereferenced without a test, so this is for members that are present. Members
  // that may be absent go through text_or_default or optional_text, which handle a null pointer
  // first.
  bool text(const Json* v, std::string& out) {
    auto r = sj::as_string(*v);
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
    return true;
  }
  // A defaulted member keeps `out` when absent.
  bool text_or_default(const Json* v, std::string& out) { return v == nullptr || text(v, out); }
  // A null pointer means the member was absent, and it is treated like a JSON null: both clear the
  // value. An empty string is different and stays a present, empty value.
  bool optional_text(const Json* v, std::optional<std::string>& out) {
    if (v == nullptr || v->is_null()) {
      out.reset();
      return true;
    }
    // The string must exist before text can write into it. If that read fails, an empty string is
    // left behind, which does no harm because the callers drop the whole record on failure.
    out.emplace();
    return text(v, *out);
  }
  // Only an absent member keeps the default. A JSON null is a present value and goes to as_bool
  // like any other.
  bool flag_or_default(const Json* v, bool& out) {
    if (v == nullptr) return true;
    auto r = sj::as_bool(*v);
    if (!r) return fail(std::move(r.error()));
    out = *r;
    return true;
  }
  // The bound is the largest value of the target type, 65535 for a 16-bit limit and 4294967295 for
  // a 32-bit length, so that the cast below does not drop bits. Widening a field therefore also
  // widens what the protocol accepts.
  template <typename U>
  bool unsigned_int(const Json* v, U& out) {
    auto r = sj::as_unsigned(*v, std::numeric_limits<U>::max());
    if (!r) return fail(std::move(r.error()));
    out = static_cast<U>(*r);
    return true;
  }
  // Replaces the whole list and does not append, so whatever the target held before is lost on
  // success and kept on failure.
  bool list(const Json* v, std::vector<std::string>& out) {
    auto r = sj::as_string_list(*v);
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
    return true;
  }
  bool list_or_default(const Json* v, std::vector<std::string>& out) { return v == nullptr || list(v, out); }
  // The name is passed on to the enumeration reader, and the table must belong to E, since the
  // position found is cast to E without a further check.
  template <typename E, std::size_t N>
  bool enumeration(const Json* v, std::string_view name, const std::array<std::string_view, N>& names, E& out) {
    auto r = read_payload_enum<E>(*v, name, names);
    if (!r) return fail(std::move(r.error()));
    out = *r;
    return true;
  }
  // These three are defined further down because they call members_of, which is declared only
  // after this struct.
  bool page(const Json* v, Page& out);
  bool invitation(const Json* v, InvitationDraft& out);
  bool meeting(const Json* v, MeetingDraft& out);
};

// Gives one pointer per spec, in the order of the specs, with null for an optional member that was
// left out. The pointers lead into `value`, which must outlive their use. The span over the
// initializer list is used only during this call, while the list's array still exists.
Result<std::vector<const Json*>> members_of(const Json& value, std::string_view name,
                                            std::initializer_list<MemberSpec> specs) {
  return sj::read_strict_record(value, name, std::span<const MemberSpec>(specs.begin(), specs.size()));
}

// The limit is only bounded by its type here. A page with limit 0 or 500 decodes, and is refused
// when build_page_query runs.
bool Reader::page(const Json* v, Page& out) {
  auto m = members_of(*v, "Page", {{"limit"}, {"cursor", Presence::nullable}});
  if (!m) return fail(std::move(m.error()));
  const auto& f = *m;
  return unsigned_int(f[0], out.limit) && optional_text(f[1], out.cursor);
}

// The positions f[0] to f[4] follow the spec list below, so inserting a member means renumbering
// the reads after it. Each read must also suit the presence given there: f[2] to f[4] may be null
// pointers.
bool Reader::invitation(const Json* v, InvitationDraft& out) {
  auto m = members_of(*v, "InvitationDraft",
                      {{"email"},
                       {"role"},
                       {"teamIds", Presence::defaulted},
                       {"inviteeUserId", Presence::nullable},
                       {"expiresAtUtc", Presence::nullable}});
  if (!m) return fail(std::move(m.error()));
  const auto& f = *m;
  return text(f[0], out.email) && enumeration(f[1], "InvitationRole", kInvitationRoleNames, out.role) &&
         list_or_default(f[2], out.teamIds) && optional_text(f[3], out.inviteeUserId) &&
         optional_text(f[4], out.expiresAtUtc);
}

// Start and end are copied as text, with no check of their form or order at this stage. The
// positions f[0] to f[8] follow the spec list, and the defaulted members at 1, 6, 7 and 8 need
// readers that accept a null pointer.
bool Reader::meeting(const Json* v, MeetingDraft& out) {
  auto m = members_of(*v, "MeetingDraft",
                      {{"title"},
                       {"description", Presence::defaulted},
                       {"startsAtUtc"},
                       {"endsAtUtc"},
                       {"visibility"},
                       {"channelId", Presence::nullable},
                       {"participantMembershipIds", Presence::defaulted},
                       {"lobbyEnabled", Presence::defaulted},
                       {"channelScoped", Presence::defaulted}});
  if (!m) return fail(std::move(m.error()));
  const auto& f = *m;
  return text(f[0], out.title) && text_or_default(f[1], out.description) && text(f[2], out.startsAtUtc) &&
         text(f[3], out.endsAtUtc) &&
         enumeration(f[4], "MeetingVisibility", kMeetingVisibilityNames, out.visibility) &&
         optional_text(f[5], out.channelId) && list_or_default(f[6], out.participantMembershipIds) &&
         flag_or_default(f[7], out.lobbyEnabled) && flag_or_default(f[8], out.channelScoped);
}

// Payload fields have no defaults: required, or nullable (optional strings).
constexpr Presence R = Presence::required;
constexpr Presence N = Presence::nullable;

// Common path of all operations: pick the members out of `rest`, let `fill` copy them into a fresh
// T, then wrap that in the variant. `fill` is a plain function pointer, so the lambdas passed in
// cannot capture anything. Callers name T explicitly because it cannot be deduced from a lambda.
template <typename T>
Result<Operation> payload(const Json& rest, std::string_view name, std::initializer_list<MemberSpec> specs,
                          bool (*fill)(Reader&, const std::vector<const Json*>&, T&)) {
  auto m = members_of(rest, name, specs);
  if (!m) return std::unexpected(std::move(m.error()));
  Reader reader;
  T out{};
  if (!fill(reader, *m, out)) return std::unexpected(std::move(reader.error));
  // The alternative is chosen by type, which requires T to occur exactly once in Operation.
  // Records with the same fields, such as InvitationsList and ChannelsList, thus stay distinct.
  return Operation{std::in_place_type<T>, std::move(out)};
}

using Fields = std::vector<const Json*>;

// Case numbers are positions in kOperationTags. For "messageSend" the index is 18, case 18 builds
// a MessageSend, and that is alternative 18 of the variant, so operation_tag gives the same tag
// back. A case wired to another record would break this round trip without a compile error.
Result<Operation> deserialize_operation_payload(std::size_t index, const Json& rest) {
  switch (index) {
    case 0:
      return payload<FilePermissionsList>(rest, "FilePermissionsList", {{"fileId", R}, {"page", R}},
                                          [](Reader& r, const Fields& f, FilePermissionsList& o) {
                                            return r.text(f[0], o.fileId) && r.page(f[1], o.page);
                                          });
    case 1:
      return payload<FilePermissionGrant>(
          rest, "FilePermissionGrant", {{"fileId", R}, {"membershipId", R}, {"access", R}},
          [](Reader& r, const Fields& f, FilePermissionGrant& o) {
            return r.text(f[0], o.fileId) && r.text(f[1], o.membershipId) &&
                   r.enumeration(f[2], "FileAccess", kFileAccessNames, o.access);
          });
    case 2:
      return payload<FilePermissionRevoke>(
          rest, "FilePermissionRevoke", {{"fileId", R}, {"membershipId", R}, {"expectedUpdatedAtUtc", R}},
          [](Reader& r, const Fields& f, FilePermissionRevoke& o) {
            return r.text(f[0], o.fileId) && r.text(f[1], o.membershipId) && r.text(f[2], o.expectedUpdatedAtUtc);
          });
    case 3:
      return payload<InvitationsList>(rest, "InvitationsList", {{"page", R}},
                                      [](Reader& r, const Fields& f, InvitationsList& o) { return r.page(f[0], o.page); });
    case 4:
      return payload<InvitationSend>(rest, "InvitationSend", {{"invitation", R}},
                                     [](Reader& r, const Fields& f, InvitationSend& o) {
                                       return r.invitation(f[0], o.invitation);
                                     });
    case 5:
      return payload<InvitationChange>(rest, "InvitationChange", {{"invitationId", R}, {"action", R}},
                                       [](Reader& r, const Fields& f, InvitationChange& o) {
                                         return r.text(f[0], o.invitationId) &&
                                                r.enumeration(f[1], "InvitationAction", kInvitationActionNames,
                                                              o.action);
                                       });
    case 6:
      return payload<FileReadChunk>(rest, "FileReadChunk",
                                    {{"fileId", R}, {"versionId", N}, {"offset", R}, {"length", R}},
                                    [](Reader& r, const Fields& f, FileReadChunk& o) {
                                      // versionId may be absent or null, so it goes through
                                      // optional_text. The offset and the length take their
                                      // different bounds from the types of their fields.
                                      return r.text(f[0], o.fileId) && r.optional_text(f[1], o.versionId) &&
                                             r.unsigned_int(f[2], o.offset) && r.unsigned_int(f[3], o.length);
                                    });
    case 7:
      return payload<MeetingSchedule>(rest, "MeetingSchedule", {{"meeting", R}},
                                      [](Reader& r, const Fields& f, MeetingSchedule& o) {
                                        return r.meeting(f[0], o.meeting);
                                      });
    case 8:
      return payload<MeetingChange>(rest, "MeetingChange", {{"meetingId", R}, {"action", R}},
                                    [](Reader& r, const Fields& f, MeetingChange& o) {
                                      return r.text(f[0], o.meetingId) &&
                                             r.enumeration(f[1], "MeetingAction", kMeetingActionNames, o.action);
                                    });
    case 9:
      // An operation without fields still passes its remainder to the record reader with an empty
      // spec list, so that leftover members come under the same rules as elsewhere.
      return payload<GrantGet>(rest, "GrantGet", {}, [](Reader&, const Fields&, GrantGet&) { return true; });
    case 10:
      return payload<WorkspaceGet>(rest, "WorkspaceGet", {},
                                   [](Reader&, const Fields&, WorkspaceGet&) { return true; });
    case 11:
      return payload<ChannelsList>(rest, "ChannelsList", {{"page", R}},
                                   [](Reader& r, const Fields& f, ChannelsList& o) { return r.page(f[0], o.page); });
    case 12:
      return payload<ChannelGet>(rest, "ChannelGet", {{"channelId", R}},
                                 [](Reader& r, const Fields& f, ChannelGet& o) { return r.text(f[0], o.channelId); });
    case 13:
      return payload<ConversationsList>(rest, "ConversationsList", {{"page", R}},
                                        [](Reader& r, const Fields& f, ConversationsList& o) {
                                          return r.page(f[0], o.page);
                                        });
    case 14:
      return payload<MessagesList>(rest, "MessagesList", {{"channelId", R}, {"page", R}},
                                   [](Reader& r, const Fields& f, MessagesList& o) {
                                     return r.text(f[0], o.channelId) && r.page(f[1], o.page);
                                   });
    case 15:
      return payload<MessageGet>(rest, "MessageGet", {{"channelId", R}, {"messageId", R}},
                                 [](Reader& r, const Fields& f, MessageGet& o) {
                                   return r.text(f[0], o.channelId) && r.text(f[1], o.messageId);
                                 });
    case 16:
      return payload<RepliesList>(rest, "RepliesList", {{"channelId", R}, {"messageId", R}, {"page", R}},
                                  [](Reader& r, const Fields& f, RepliesList& o) {
                                    return r.text(f[0], o.channelId) && r.text(f[1], o.messageId) &&
                                           r.page(f[2], o.page);
                                  });
    case 17:
      return payload<MessagesSearch>(rest, "MessagesSearch", {{"query", R}, {"limit", R}},
                                     [](Reader& r, const Fields& f, MessagesSearch& o) {
                                       return r.text(f[0], o.query) && r.unsigned_int(f[1], o.limit);
                                     });
    case 18:
      return payload<MessageSend>(
          rest, "MessageSend", {{"channelId", R}, {"text", R}, {"parentMessageId", N}, {"attachmentFileIds", R}},
          [](Reader& r, const Fields& f, MessageSend& o) {
            // attachmentFileIds is marked required and read with list, not list_or_default. An
            // omitted list is therefore not taken as an empty one, unlike teamIds in an
            // invitation.
            return r.text(f[0], o.channelId) && r.text(f[1], o.text) && r.optional_text(f[2], o.parentMessageId) &&
                   r.list(f[3], o.attachmentFileIds);
          });
    case 19:
      return payload<FilesList>(rest, "FilesList", {{"folderId", N}, {"page", R}},
                                [](Reader& r, const Fields& f, FilesList& o) {
                                  return r.optional_text(f[0], o.folderId) && r.page(f[1], o.page);
                                });
    case 20:
      return payload<FileGet>(rest, "FileGet", {{"fileId", R}},
                              [](Reader& r, const Fields& f, FileGet& o) { return r.text(f[0], o.fileId); });
    case 21:
      return payload<MeetingsList>(rest, "MeetingsList", {{"channelId", N}, {"page", R}},
                                   [](Reader& r, const Fields& f, MeetingsList& o) {
                                     return r.optional_text(f[0], o.channelId) && r.page(f[1], o.page);
                                   });
    case 22:
      return payload<MeetingGet>(rest, "MeetingGet", {{"meetingId", R}},
                                 [](Reader& r, const Fields& f, MeetingGet& o) { return r.text(f[0], o.meetingId); });
    case 23:
      // The decoder accepts every area with or without an entityId; it does not relate the two
      // fields to each other.
      return payload<Open>(rest, "Open", {{"area", R}, {"entityId", N}}, [](Reader& r, const Fields& f, Open& o) {
        return r.enumeration(f[0], "NavigationArea", kNavigationAreaNames, o.area) &&
               r.optional_text(f[1], o.entityId);
      });
    case 24:
      return payload<RequestGet>(rest, "RequestGet", {{"path", R}},
                                 [](Reader& r, const Fields& f, RequestGet& o) { return r.text(f[0], o.path); });
    // The index comes from read_tag, which yields 0 to 24, so this is reached only if the tag
    // table grows without a matching case.
    default:
      return std::unexpected(std::string("unknown variant of Operation"));
  }
}

// The type is tested first because get_ref throws when the value is not a string. A string that is
// not in the table gives a fixed text that leaves the received tag out.
Result<std::size_t> read_tag(const Json& value) {
  if (!value.is_string()) return std::unexpected(sj::invalid_type(value, "a string naming the operation"));
  auto index = operation_index_from_tag(value.get_ref<const std::string&>());
  if (!index) return std::unexpected(std::string("unknown variant of Operation"));
  return *index;
}

// Accepts two forms and reduces both to an index and a remainder.
// {"type":"channelGet","channelId":"c1"} gives index 12 with {"channelId":"c1"}, and
// ["channelGet","c1"] gives index 12 with ["c1"]. Any other JSON type is refused.
Result<Operation> deserialize_operation(const Json& value) {
  if (value.is_object()) {
    // The tag may stand anywhere; every other member is held back for the payload record.
    // A repeated `type` never gets here: the reader refuses repeated members.
    auto tag = value.find("type");
    if (tag == value.end()) return std::unexpected(std::string("missing field `type` in Operation"));
    auto index = read_tag(*tag);
    if (!index) return std::unexpected(std::move(index.error()));
    // The remainder is a copy local to this branch. The field pointers made from it last only
    // until the payload call returns, by which time the record owns its own strings.
    Json rest = Json::object();
    // The tag is left out because the payload specs do not list `type`, and the record reader
    // would otherwise meet a member it was not told about.
    for (auto it = value.begin(); it != value.end(); ++it)
      if (it.key() != "type") rest.emplace(it.key(), *it);
    return deserialize_operation_payload(*index, rest);
  }
  if (value.is_array()) {
    // This must come before front(), which is undefined on an empty array.
    if (value.empty()) return std::unexpected(std::string("invalid length 0, expected Operation with a tag"));
    auto index = read_tag(value.front());
    if (!index) return std::unexpected(std::move(index.error()));
    Json rest = Json::array();
    // Copying starts after the tag, so value[1] becomes rest[0] and lines up with the first member
    // of the payload's spec list.
    for (std::size_t i = 1; i < value.size(); ++i) rest.push_back(value[i]);
    return deserialize_operation_payload(*index, rest);
  }
  return std::unexpected(sj::invalid_type(value, "struct Operation"));
}

// Reads the members in the order of the specs, so a bad version is reported before a bad
// operation, wherever they stand in the input. The version's value is not compared with anything
// here; any 32-bit number is passed on.
Result<Request> deserialize_request(const Json& value) {
  auto m = members_of(value, "Request",
                      {{"version"}, {"requestId"}, {"workspaceId"}, {"operation"}, {"dryRun", Presence::defaulted}});
  if (!m) return std::unexpected(std::move(m.error()));
  const auto& f = *m;
  Reader r;
  std::uint32_t version = 0;
  std::string requestId;
  std::string workspaceId;
  if (!r.unsigned_int(f[0], version) || !r.text(f[1], requestId) || !r.text(f[2], workspaceId))
    return std::unexpected(std::move(r.error));
  auto operation = deserialize_operation(*f[3]);
  if (!operation) return std::unexpected(std::move(operation.error()));
  // Requests that leave dryRun out count as real ones. The flag is read last, so a fault in the
  // operation is reported before a fault in the flag.
  bool dryRun = false;
  if (!r.flag_or_default(f[4], dryRun)) return std::unexpected(std::move(r.error));
  return Request{version, std::move(requestId), std::move(workspaceId), std::move(*operation), dryRun};
}

}  // namespace

// Runs from text to JSON tree to owned records, and passes the first error on unchanged. The
// member pointers lead into `parsed`, which has to stay alive until both the token and the request
// have been read; the returned envelope owns its strings and keeps no link to the tree or to
// `body`.
std::expected<Envelope, std::string> deserialize_envelope(std::string_view body) {
  // The nesting bound is applied during parsing, before any code here walks the tree.
  auto parsed = sj::parse_strict(body, sj::StrictOptions{.max_depth = kMaxNesting});
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto m = members_of(*parsed, "Envelope", {{"token"}, {"request"}});
  if (!m) return std::unexpected(std::move(m.error()));
  Reader r;
  std::string token;
  // The token is only read as a string. Its content is not checked here, and an empty one decodes.
  if (!r.text((*m)[0], token)) return std::unexpected(std::move(r.error));
  auto request = deserialize_request(*(*m)[1]);
  if (!request) return std::unexpected(std::move(request.error()));
  return Envelope{std::move(token), std::move(*request)};
}

// The cast relies on read_enum answering with a position in kCapabilityNames.
std::expected<Capability, std::string> deserialize_capability(const nlohmann::json& value) {
  auto index = sj::read_enum(value, "Capability", kCapabilityNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Capability>(*index);
}

nlohmann::json serialize_capability(Capability value) { return std::string(capability_name(value)); }

// at() throws std::out_of_range for a value outside the table, such as 10 cast to Capability,
// where plain indexing would read past the end.
std::string_view capability_name(Capability value) { return kCapabilityNames.at(static_cast<std::size_t>(value)); }

// The match is exact and case-sensitive, so "FilesRead" gives no value. Callers must handle that
// result, since no default capability is substituted.
std::optional<Capability> capability_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kCapabilityNames.size(); ++i)
    if (kCapabilityNames[i] == name) return static_cast<Capability>(i);
  return std::nullopt;
}

// A variant left without a value by an exception has an index of npos, for which at() throws.
std::string_view operation_tag(const Operation& operation) { return kOperationTags.at(operation.index()); }

// Inverse of operation_tag: "filesList" gives 19. The comparison is exact, and read_tag turns a
// missing result into the unknown variant error.
std::optional<std::size_t> operation_index_from_tag(std::string_view tag) {
  for (std::size_t i = 0; i < kOperationTags.size(); ++i)
    if (kOperationTags[i] == tag) return i;
  return std::nullopt;
}

// The name is copied into a std::string, so the JSON value owns its text. As in the functions
// below, a value outside the enumeration makes at() throw.
nlohmann::json serialize_file_access(FileAccess value) {
  return std::string(kFileAccessNames.at(static_cast<std::size_t>(value)));
}
nlohmann::json serialize_invitation_role(InvitationRole value) {
  return std::string(kInvitationRoleNames.at(static_cast<std::size_t>(value)));
}
nlohmann::json serialize_meeting_visibility(MeetingVisibility value) {
  return std::string(kMeetingVisibilityNames.at(static_cast<std::size_t>(value)));
}
// The view refers to a string literal, so it stays valid for the whole run and callers may keep
// it.
std::string_view navigation_area_name(NavigationArea value) {
  return kNavigationAreaNames.at(static_cast<std::size_t>(value));
}
std::string_view meeting_action_name(MeetingAction value) {
  return kMeetingActionNames.at(static_cast<std::size_t>(value));
}

}  // namespace quorin::automation_protocol
