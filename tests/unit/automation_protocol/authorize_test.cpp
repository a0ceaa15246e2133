/*
 * Checks which automation requests a grant lets through, with tables for the order of the checks,
 * the capability each operation needs, and the raw read paths. Requests are built from operation
 * JSON by request_with and go through the local authorize helper, which folds the result into one
 * string, "ok" or the error text, so that a row can state its outcome directly. The message
 * constants are compared word for word, so a change of wording in the protocol code has to be made
 * here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation_protocol/protocol.hpp"
#include "test_support.hpp"

namespace ap = quorin::automation_protocol;
using ap::Capability;
using ap::testing::request_with;

namespace {

// The en dash is written as its UTF-8 bytes. The literal is split after \x93 because a hex escape
// takes in all hex digits that follow and would swallow the 128.
const std::string kId = "Identifier must contain 1\xE2\x80\x93" "128 ASCII letters, digits, underscores or hyphens.";
const std::string kVersion = "Unsupported automation protocol version.";
const std::string kWorkspace = "The workspace is outside this automation grant.";
const std::string kCapability = "This operation is outside the granted capabilities.";
const std::string kRawPath = "This raw read path is not part of automation v1. Use a named command.";
const std::string kAdministrative = "Administrative routes are outside automation v1.";

// The default grant workspace has to match the one request_with puts into its requests, or the
// rows that expect "ok" would fail on the workspace.
std::string authorize(const ap::Request& request, const std::vector<Capability>& granted,
                      std::string_view grant_workspace = "W1") {
  auto result = ap::authorize_request(request, grant_workspace, granted);
  return result ? "ok" : result.error();
}

TEST(AutomationAuthorize, FirstFailingCheckAnswers) {
  // The limit of 0 is a deliberate error in the operation itself. Each row therefore carries a
  // fault for the last check, and a row that reports something else shows that an earlier check
  // won.
  const auto base = request_with(R"({"type":"channelsList","page":{"limit":0}})");
  struct Case {
    std::uint32_t version;
    std::string requestId;
    std::string workspaceId;
    std::vector<Capability> granted;
    std::string expected;
  };
  // The order is version, identifiers, workspace, capability, then the operation's own values. The
  // first row breaks all of them and hears about the version. "W2/" is both malformed and foreign,
  // and the identifier message wins; "W2" is well formed and so gets as far as the workspace
  // comparison.
  const Case cases[] = {
      {2, "bad id", "bad id", {}, kVersion},
      {0, "r1", "W1", {Capability::workspaceRead}, kVersion},
      {1, "bad id", "bad id", {}, kId},
      {1, "r1", "W2/", {}, kId},
      {1, "r1", "W2", {}, kWorkspace},
      {1, "r1", "w1", {Capability::workspaceRead}, kWorkspace},  // case-sensitive
      {1, "r1", "W1", {Capability::messagesRead}, kCapability},
      {1, "r1", "W1", {Capability::workspaceRead}, "Limit must be between 1 and 100."},
  };
  for (const auto& c : cases) {
    auto request = base;
    request.version = c.version;
    request.requestId = c.requestId;
    request.workspaceId = c.workspaceId;
    EXPECT_EQ(authorize(request, c.granted), c.expected) << c.version << " " << c.requestId << " " << c.workspaceId;
  }
  // dryRun plays no part.
  auto dry = request_with(R"({"type":"channelsList","page":{"limit":10}})");
  dry.dryRun = true;
  EXPECT_EQ(authorize(dry, {Capability::workspaceRead}), "ok");
}

TEST(AutomationAuthorize, CapabilityOfEachOperation) {
  struct Case {
    const char* operation;
    Capability needed;
  };
  // Each payload must also pass the operation's own checks, since "ok" is expected once the
  // capability is granted. Listing file permissions needs only filesRead, while changing them
  // needs filePermissionsWrite. For requestGet the capability follows from the path, here
  // meetings/M1.
  const Case cases[] = {
      {R"({"type":"filePermissionsList","fileId":"F1","page":{"limit":1}})", Capability::filesRead},
      {R"({"type":"filePermissionGrant","fileId":"F1","membershipId":"M1","access":"reader"})",
       Capability::filePermissionsWrite},
      {R"({"type":"filePermissionRevoke","fileId":"F1","membershipId":"M1","expectedUpdatedAtUtc":"2025-01-01T00:00:00Z"})",
       Capability::filePermissionsWrite},
      {R"({"type":"invitationsList","page":{"limit":1}})", Capability::invitationsRead},
      {R"({"type":"invitationSend","invitation":{"email":"a@b","role":"admin"}})", Capability::invitationsWrite},
      {R"({"type":"invitationChange","invitationId":"I1","action":"revoke"})", Capability::invitationsWrite},
      {R"({"type":"fileReadChunk","fileId":"F1","offset":0,"length":1})", Capability::filesRead},
      {R"({"type":"meetingSchedule","meeting":{"title":"ab","startsAtUtc":"2025-01-01T00:00:00Z","endsAtUtc":"2025-01-01T01:00:00Z","visibility":"workspace"}})",
       Capability::meetingsWrite},
      {R"({"type":"meetingChange","meetingId":"M1","action":"start"})", Capability::meetingsWrite},
      {R"({"type":"workspaceGet"})", Capability::workspaceRead},
      {R"({"type":"channelsList","page":{"limit":1}})", Capability::workspaceRead},
      {R"({"type":"channelGet","channelId":"C1"})", Capability::workspaceRead},
      {R"({"type":"conversationsList","page":{"limit":1}})", Capability::workspaceRead},
      {R"({"type":"messagesList","channelId":"C1","page":{"limit":1}})", Capability::messagesRead},
      {R"({"type":"messageGet","channelId":"C1","messageId":"M1"})", Capability::messagesRead},
      {R"({"type":"repliesList","channelId":"C1","messageId":"M1","page":{"limit":1}})", Capability::messagesRead},
      {R"({"type":"messagesSearch","query":"ab","limit":1})", Capability::messagesRead},
      {R"({"type":"messageSend","channelId":"C1","text":"hi","attachmentFileIds":[]})", Capability::messagesWrite},
      {R"({"type":"filesList","page":{"limit":1}})", Capability::filesRead},
      {R"({"type":"fileGet","fileId":"F1"})", Capability::filesRead},
      {R"({"type":"meetingsList","page":{"limit":1}})", Capability::meetingsRead},
      {R"({"type":"meetingGet","meetingId":"M1"})", Capability::meetingsRead},
      {R"({"type":"open","area":"files","entityId":"F1"})", Capability::navigation},
      {R"({"type":"requestGet","path":"meetings/M1"})", Capability::meetingsRead},
  };
  std::vector<Capability> all;
  // Relies on the ten capabilities having the values 0 to 9. A new one needs a higher bound, or it
  // would be missing from the `others` lists below.
  for (int i = 0; i < 10; ++i) all.push_back(static_cast<Capability>(i));
  for (const auto& c : cases) {
    const auto request = request_with(c.operation);
    EXPECT_EQ(ap::resolve_required_capability(request.operation), c.needed) << c.operation;
    // The needed capability is granted twice to show that a duplicate in the grant does no harm.
    EXPECT_EQ(authorize(request, {c.needed, c.needed}), "ok") << c.operation;
    std::vector<Capability> others;
    for (auto capability : all)
      if (capability != c.needed) others.push_back(capability);
    // Even the nine other capabilities together do not suffice, so none implies another:
    // messagesWrite, for example, does not include messagesRead.
    EXPECT_EQ(authorize(request, others), kCapability) << c.operation;
  }
  // grantGet stands outside the table because it needs no capability and passes with an empty
  // grant.
  EXPECT_EQ(authorize(request_with(R"({"type":"grantGet"})"), {}), "ok");
}

TEST(AutomationAuthorize, RawReadPaths) {
  struct Case {
    const char* path;
    std::string expected;  // capability name or error text
  };
  // The quarantine match ignores case, but the first segment does not: "Files" is no known path.
  // An empty segment fails as an identifier, so "channels/" splits into "channels" and "" and gets
  // kId. Six well-formed but unknown segments get kRawPath, while the longer path ending in ".."
  // gets kId.
  const Case cases[] = {
      {"files", "filesRead"},
      {"files/F1", "filesRead"},
      {"files/folders", "filesRead"},
      {"bootstrap", "workspaceRead"},
      {"conversations", "workspaceRead"},
      {"channels", "workspaceRead"},
      {"channels/c1", "workspaceRead"},
      {"meetings", "meetingsRead"},
      {"meetings/m1", "meetingsRead"},
      {"channels/c1/messages", "messagesRead"},
      {"channels/c1/messages/m1", "messagesRead"},
      {"channels/c1/messages/m1/replies", "messagesRead"},
      {"files/quarantine", kAdministrative},
      {"files/QUARANTINE", kAdministrative},
      {"Files", kRawPath},
      {"search", kRawPath},
      {"invitations", kRawPath},
      {"bootstrap/x", kRawPath},
      {"conversations/c1", kRawPath},
      {"files/F1/download", kRawPath},
      {"channels/c1/replies", kRawPath},
      {"channels/c1/messages/m1/thread", kRawPath},
      {"channels/c1/messages/m1/replies/r1", kRawPath},
      {"a/b/c/d/e/f", kRawPath},
      {"channels/c1//messages", kId},
      {"channels/", kId},
      {"/channels", kId},
      {"", kId},
      {"channels?limit=1", kId},
      {"files/..", kId},
      {"a/b/c/d/e/f/g/h/..", kId},  // every segment is tested before the count
  };
  for (const auto& c : cases) {
    auto capability = ap::check_read_path(c.path);
    EXPECT_EQ(capability ? std::string(ap::capability_name(*capability)) : capability.error(), c.expected) << c.path;
  }
  // The administrative answer comes before the capability check; a wrong capability answers after the path.
  const auto quarantine = request_with(R"({"type":"requestGet","path":"files/QUARANTINE"})");
  // With an empty grant the capability check would fail as well, so this answer shows that the
  // path is judged first.
  EXPECT_EQ(authorize(quarantine, {}), kAdministrative);
  // filesRead opens the other files paths in the table, but not this one.
  EXPECT_EQ(authorize(quarantine, {Capability::filesRead}), kAdministrative);
  EXPECT_EQ(authorize(request_with(R"({"type":"requestGet","path":"channels/c1/messages"})"),
                      {Capability::workspaceRead}),
            kCapability);
  EXPECT_EQ(authorize(request_with(R"({"type":"requestGet","path":"files/folders"})"), {Capability::filesRead}), "ok");
}

}  // namespace
