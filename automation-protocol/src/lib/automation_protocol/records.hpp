// Records of the local automation protocol: what a command-line client sends in one frame.
// Plain values; member names are the JSON member names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorin::automation_protocol {

// Each value is the position of its name in kCapabilityNames, and both conversions are plain
// casts. Reordering or inserting here needs the same edit there; filesRead, for example, is 3 in
// both.
enum class Capability : std::uint8_t {
  workspaceRead,
  messagesRead,
  messagesWrite,
  filesRead,
  filePermissionsWrite,
  meetingsRead,
  meetingsWrite,
  invitationsRead,
  invitationsWrite,
  navigation,
};

// Like the enumerations below it, this is cast from a position in its name table in decode.cpp, so
// the two orders must stay equal.
enum class FileAccess : std::uint8_t { reader, contributor, manager };
enum class InvitationRole : std::uint8_t { member, admin, guest };
enum class InvitationAction : std::uint8_t { resend, revoke };
enum class MeetingAction : std::uint8_t { start, end, cancel };
enum class MeetingVisibility : std::uint8_t { workspace, invited };
enum class NavigationArea : std::uint8_t { channels, conversations, files, meetings, notifications };

// Decoding accepts a limit up to 65535; the range 1 to 100 is enforced later by build_page_query.
// A missing cursor and a JSON null both give no value.
struct Page {
  std::uint16_t limit = 0;
  std::optional<std::string> cursor;
};

// Only teamIds may be left out with a default, the empty list. The expiry is kept as the text
// received; decoding does not parse it.
struct InvitationDraft {
  std::string email;
  InvitationRole role = InvitationRole::member;
  std::vector<std::string> teamIds;
  std::optional<std::string> inviteeUserId;
  std::optional<std::string> expiresAtUtc;
};

// The initial values of description, participantMembershipIds, lobbyEnabled and channelScoped are
// what a sender gets by leaving those members out, so changing one changes the protocol.
struct MeetingDraft {
  std::string title;
  std::string description;
  std::string startsAtUtc;
  std::string endsAtUtc;
  MeetingVisibility visibility = MeetingVisibility::workspace;
  std::optional<std::string> channelId;
  std::vector<std::string> participantMembershipIds;
  bool lobbyEnabled = false;
  bool channelScoped = false;
};

struct FilePermissionsList {
  std::string fileId;
  Page page;
};
struct FilePermissionGrant {
  std::string fileId;
  std::string membershipId;
  FileAccess access = FileAccess::reader;
};
struct FilePermissionRevoke {
  std::string fileId;
  std::string membershipId;
  std::string expectedUpdatedAtUtc;
};
struct InvitationsList {
  Page page;
};
struct InvitationSend {
  InvitationDraft invitation;
};
struct InvitationChange {
  std::string invitationId;
  InvitationAction action = InvitationAction::resend;
};
// The field widths set the decoding bounds: a full 64-bit offset, but a length of at most
// 4294967295.
struct FileReadChunk {
  std::string fileId;
  std::optional<std::string> versionId;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};
struct MeetingSchedule {
  MeetingDraft meeting;
};
struct MeetingChange {
  std::string meetingId;
  MeetingAction action = MeetingAction::start;
};
struct GrantGet {};
struct WorkspaceGet {};
struct ChannelsList {
  Page page;
};
struct ChannelGet {
  std::string channelId;
};
struct ConversationsList {
  Page page;
};
struct MessagesList {
  std::string channelId;
  Page page;
};
struct MessageGet {
  std::string channelId;
  std::string messageId;
};
struct RepliesList {
  std::string channelId;
  std::string messageId;
  Page page;
};
struct MessagesSearch {
  std::string query;
  std::uint16_t limit = 0;
};
// An empty attachment list must still be sent as a list, because the decoder has no default for
// it.
struct MessageSend {
  std::string channelId;
  std::string text;
  std::optional<std::string> parentMessageId;
  std::vector<std::string> attachmentFileIds;
};
struct FilesList {
  std::optional<std::string> folderId;
  Page page;
};
struct FileGet {
  std::string fileId;
};
struct MeetingsList {
  std::optional<std::string> channelId;
  Page page;
};
struct MeetingGet {
  std::string meetingId;
};
struct Open {
  NavigationArea area = NavigationArea::channels;
  std::optional<std::string> entityId;
};
struct RequestGet {
  std::string path;
};

// The alternatives in wire order: index() is the operation's position in the tag table.
using Operation =
    std::variant<FilePermissionsList, FilePermissionGrant, FilePermissionRevoke, InvitationsList, InvitationSend,
                 InvitationChange, FileReadChunk, MeetingSchedule, MeetingChange, GrantGet, WorkspaceGet, ChannelsList,
                 ChannelGet, ConversationsList, MessagesList, MessageGet, RepliesList, MessagesSearch, MessageSend,
                 FilesList, FileGet, MeetingsList, MeetingGet, Open, RequestGet>;

// A default-made request holds FilePermissionsList, the first alternative, so it is not an empty
// state. The decoder builds the whole record at once after its parts have been read.
struct Request {
  std::uint32_t version = 0;
  std::string requestId;
  std::string workspaceId;
  Operation operation;
  bool dryRun = false;
};

struct Envelope {
  std::string token;
  Request request;
};

}  // namespace quorin::automation_protocol
