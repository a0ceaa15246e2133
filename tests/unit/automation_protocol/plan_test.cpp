/*
 * Checks how an automation request becomes an API call or a navigation link. Operations are
 * written as JSON, request_with turns them into requests, and the outcome of the planner or link
 * builder is flattened to one string for comparison. That string is a full plan, an exact error
 * text, or a marker such as none or no link. The expected plans rely on request_with filling in
 * workspace W1 and request ID req-1, which some tests then overwrite.
 */
#include <gtest/gtest.h>

#include <string>

#include "automation_protocol/protocol.hpp"
#include "test_support.hpp"

namespace ap = quorin::automation_protocol;
using ap::testing::request_with;

namespace {

const std::string kId = "Identifier must contain 1\xE2\x80\x93" "128 ASCII letters, digits, underscores or hyphens.";

// "METHOD path body" of a plan, "none" for no request, or the error text.
std::string describe(const ap::Request& request) {
  auto plan = ap::plan_api_request(request);
  // The result has two layers: the outer one holds a refusal, the inner one is empty for
  // operations that send nothing. The outer test must come first, since the inner value exists
  // only on success.
  if (!plan) return plan.error();
  if (!*plan) return "none";
  std::string out = std::string((*plan)->method) + " " + (*plan)->path;
  // The body is compared as serialised text, so key order and spacing count; the expected bodies
  // list their keys alphabetically and without spaces between them.
  if ((*plan)->body) out += " " + (*plan)->body->dump();
  return out;
}

std::string plan_of(const std::string& operation) { return describe(request_with(operation)); }

TEST(AutomationPlan, EveryOperation) {
  struct Case {
    const char* operation;
    const char* plan;
  };
  // These rows also fix which values are passed on and which are rewritten. The revoke timestamp
  // 00:00:00.5+01:00 goes out exactly as received, while the invitation expiry 12:00+02:00 becomes
  // 10:00 in UTC. The email loses its outer spaces, but message text, search query and meeting
  // title keep theirs. The meeting from 10:00+01:00 to 09:30Z is valid because it runs from 09:00
  // to 09:30 in UTC.
  const Case cases[] = {
      {R"({"type":"filePermissionsList","fileId":"F1","page":{"limit":5,"cursor":"n/1"}})",
       "GET /api/workspaces/v1/W1/files/permissions/file/F1?limit=5&cursor=n%2F1"},
      {R"({"type":"filePermissionGrant","fileId":"F1","membershipId":"M1","access":"contributor"})",
       R"(PUT /api/workspaces/v1/W1/files/permissions/file/F1/members/M1 {"access":"contributor","clientRequestId":"req-1"})"},
      {R"({"type":"filePermissionRevoke","fileId":"F1","membershipId":"M1","expectedUpdatedAtUtc":"2025-01-01T00:00:00.5+01:00"})",
       R"(DELETE /api/workspaces/v1/W1/files/permissions/file/F1/members/M1 {"clientRequestId":"req-1","expectedUpdatedAtUtc":"2025-01-01T00:00:00.5+01:00"})"},
      {R"({"type":"invitationsList","page":{"limit":20}})", "GET /api/workspaces/v1/W1/invitations?limit=20"},
      {R"({"type":"invitationSend","invitation":{"email":"  ana@example.org ","role":"guest","teamIds":["T1","T2"],"expiresAtUtc":"2025-06-01T12:00:00+02:00"}})",
       R"(POST /api/workspaces/v1/W1/invitations/email/resolve {"clientRequestId":"req-1","email":"ana@example.org","expiresAtUtc":"2025-06-01T10:00:00+00:00","inviteeUserId":null,"role":"guest","supportsAccountSelection":true,"teamIds":["T1","T2"]})"},
      {R"({"type":"invitationChange","invitationId":"I1","action":"resend"})",
       R"(POST /api/workspaces/v1/W1/invitations/I1/resend {"clientRequestId":"req-1"})"},
      {R"({"type":"fileReadChunk","fileId":"F1","offset":0,"length":4096})",
       "GET /api/workspaces/v1/W1/files/F1/download"},
      {R"({"type":"meetingSchedule","meeting":{"title":" ab ","startsAtUtc":"2025-01-01T10:00:00+01:00","endsAtUtc":"2025-01-01T09:30:00Z","visibility":"invited","channelId":"C1","participantMembershipIds":["M2"],"lobbyEnabled":true,"channelScoped":true}})",
       R"(POST /api/workspaces/v1/W1/meetings {"channelId":"C1","channelScoped":true,"clientRequestId":"req-1","description":"","endsAtUtc":"2025-01-01T09:30:00+00:00","lobbyEnabled":true,"participantMembershipIds":["M2"],"startImmediately":false,"startsAtUtc":"2025-01-01T09:00:00+00:00","title":" ab ","visibility":"invited"})"},
      {R"({"type":"meetingChange","meetingId":"M7","action":"cancel"})",
       R"(POST /api/workspaces/v1/W1/meetings/M7/cancel {"clientRequestId":"req-1"})"},
      {R"({"type":"grantGet"})", "none"},
      {R"({"type":"workspaceGet"})", "GET /api/workspaces/v1/W1/bootstrap"},
      {R"({"type":"channelsList","page":{"limit":25}})", "GET /api/workspaces/v1/W1/channels?limit=25"},
      {R"({"type":"channelGet","channelId":"C1"})", "GET /api/workspaces/v1/W1/channels/C1"},
      {R"({"type":"conversationsList","page":{"limit":3,"cursor":""}})",
       "GET /api/workspaces/v1/W1/conversations?limit=3&cursor="},
      {R"({"type":"messagesList","channelId":"C1","page":{"limit":30}})",
       "GET /api/workspaces/v1/W1/channels/C1/messages?limit=30"},
      {R"({"type":"messageGet","channelId":"C1","messageId":"m-1"})",
       "GET /api/workspaces/v1/W1/channels/C1/messages/m-1"},
      {R"({"type":"repliesList","channelId":"C1","messageId":"m-1","page":{"limit":10,"cursor":"x"}})",
       "GET /api/workspaces/v1/W1/channels/C1/messages/m-1/replies?limit=10&cursor=x"},
      {R"({"type":"messagesSearch","query":"  hello world ","limit":10})",
       "GET /api/workspaces/v1/W1/search?limit=10&q=++hello+world+"},
      {R"({"type":"messageSend","channelId":"C1","text":" hi ","parentMessageId":"P1","attachmentFileIds":["A1"]})",
       R"(POST /api/workspaces/v1/W1/channels/C1/messages {"attachmentFileIds":["A1"],"clientRequestId":"req-1","parentMessageId":"P1","text":" hi "})"},
      {R"({"type":"filesList","folderId":"F1","page":{"limit":50,"cursor":"c2"}})",
       "GET /api/workspaces/v1/W1/files?limit=50&cursor=c2&folderId=F1"},
      {R"({"type":"fileGet","fileId":"F1"})", "GET /api/workspaces/v1/W1/files/F1"},
      {R"({"type":"meetingsList","channelId":"C1","page":{"limit":20}})",
       "GET /api/workspaces/v1/W1/meetings?limit=20&channelId=C1"},
      {R"({"type":"meetingGet","meetingId":"M7"})", "GET /api/workspaces/v1/W1/meetings/M7"},
      {R"({"type":"open","area":"meetings","entityId":"M7"})", "none"},
      {R"({"type":"requestGet","path":"channels/C1/messages/m1/replies"})",
       "GET /api/workspaces/v1/W1/channels/C1/messages/m1/replies"},
  };
  // Stops the build when an operation is added to the variant without a row here.
  static_assert(std::size(cases) == std::variant_size_v<ap::Operation>);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto request = request_with(cases[i].operation);
    // Equal counts alone would let a duplicated row hide a forgotten one. Matching the index shows
    // that each alternative has its row, so a new row must go at the position its type has in the
    // variant.
    EXPECT_EQ(request.operation.index(), i);
    EXPECT_EQ(describe(request), cases[i].plan) << cases[i].operation;
  }
}

TEST(AutomationPlan, VariantsOfTheWritingOperations) {
  // Left-out optional fields still appear in the body, as null, false or an empty list. An enum
  // value may be a plain string or an object with that single key, as in {"end":null}. Empty
  // message text is accepted when a file is attached. Chunk offset and length do not reach the
  // URL, but versionId does. Offset 18446744073709551614 with length 1 passes, as the sum still
  // fits in 64 bits.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"invitationChange","invitationId":"I1","action":"revoke"})",
       R"(DELETE /api/workspaces/v1/W1/invitations/I1 {"clientRequestId":"req-1"})"},
      {R"({"type":"invitationSend","invitation":{"email":"a@b","role":"member","inviteeUserId":"U1"}})",
       R"(POST /api/workspaces/v1/W1/invitations/email/resolve {"clientRequestId":"req-1","email":"a@b","expiresAtUtc":null,"inviteeUserId":"U1","role":"member","supportsAccountSelection":true,"teamIds":[]})"},
      {R"({"type":"meetingSchedule","meeting":{"title":"Ab","description":"d","startsAtUtc":"2025-01-01T00:00:00Z","endsAtUtc":"2025-01-02T00:00:00Z","visibility":{"workspace":{}}}})",
       R"(POST /api/workspaces/v1/W1/meetings {"channelId":null,"channelScoped":false,"clientRequestId":"req-1","description":"d","endsAtUtc":"2025-01-02T00:00:00+00:00","lobbyEnabled":false,"participantMembershipIds":[],"startImmediately":false,"startsAtUtc":"2025-01-01T00:00:00+00:00","title":"Ab","visibility":"workspace"})"},
      {R"({"type":"messageSend","channelId":"C1","text":"","attachmentFileIds":["A1"]})",
       R"(POST /api/workspaces/v1/W1/channels/C1/messages {"attachmentFileIds":["A1"],"clientRequestId":"req-1","parentMessageId":null,"text":""})"},
      {R"({"type":"meetingChange","meetingId":"M7","action":"start"})",
       R"(POST /api/workspaces/v1/W1/meetings/M7/start {"clientRequestId":"req-1"})"},
      {R"({"type":"meetingChange","meetingId":"M7","action":{"end":null}})",
       R"(POST /api/workspaces/v1/W1/meetings/M7/end {"clientRequestId":"req-1"})"},
      {R"({"type":"fileReadChunk","fileId":"F1","versionId":"v2","offset":0,"length":1048576})",
       "GET /api/workspaces/v1/W1/files/F1/download?versionId=v2"},
      {R"({"type":"fileReadChunk","fileId":"F1","offset":18446744073709551614,"length":1})",
       "GET /api/workspaces/v1/W1/files/F1/download"},
      {R"({"type":"requestGet","path":"files/folders"})", "GET /api/workspaces/v1/W1/files/folders"},
      {R"({"type":"open","area":"notifications"})", "none"},
  };
  for (const auto& [operation, plan] : cases) EXPECT_EQ(plan_of(operation), plan) << operation;

  // The same writing request always carries its own id as clientRequestId.
  const auto send = request_with(R"({"type":"meetingChange","meetingId":"M7","action":"start"})");
  // Plans the same request twice; an ID generated per call would make the two texts differ.
  EXPECT_EQ(describe(send), describe(send));
}

TEST(AutomationPlan, Refusals) {
  const std::string t161(161, 't');
  // This is 162 characters as written but 160 once trimmed. The row using it expects success, so
  // the title limit applies to the trimmed text.
  const std::string longest_title = " " + std::string(160, 't') + " ";
  // Members are pasted in as raw JSON, so each row brings its own title and times; only the
  // visibility is fixed.
  auto meeting = [](const std::string& members) {
    return R"({"type":"meetingSchedule","meeting":{"visibility":"workspace",)" + members + "}}";
  };
  const std::string times = R"("startsAtUtc":"2025-01-01T00:00:00Z","endsAtUtc":"2025-01-01T01:00:00Z")";
  // Builds a JSON array of n distinct, well-formed IDs, so that only the count can be at fault:
  // ids(2) gives ["i0","i1"]. The comma goes before each item but the first.
  auto ids = [](std::size_t n) {
    std::string list = "[";
    for (std::size_t i = 0; i < n; ++i) list += (i ? ",\"i" : "\"i") + std::to_string(i) + "\"";
    return list + "]";
  };
  auto send = [](const std::string& text, const std::string& attachments, const char* channel = "C1") {
    return std::string(R"({"type":"messageSend","channelId":")") + channel + R"(","text":)" + text +
           R"(,"attachmentFileIds":)" + attachments + "}";
  };
  auto invite = [](const std::string& members) {
    return R"({"type":"invitationSend","invitation":{)" + members + "}}";
  };
  // The address needs exactly one at sign with text on both sides and no white space inside,
  // U+00A0 included. The length limit is 254: 252 letters plus @b pass, while 253 plus @b make 255
  // and fail.
  const std::string email_msg = "Provide one valid invitation email address.";
  // Covers two rules: 101 team IDs are too many, and a guest without a team is refused while a
  // member without one is accepted.
  const std::string team_msg = "Use at most 100 team IDs; guests require an explicit team.";
  // A title of one emoji passes, because length is counted in UTF-16 units and it takes two; " a "
  // fails since trimming leaves one. A description of 4001 characters gives the same message.
  const std::string title_msg = "Meeting title requires 2\xE2\x80\x93" "160 characters; description allows up to 4000.";
  // An end 0.1 s before the start is refused, and so are equal instants written with different
  // offsets. The upper limit looks at whole seconds, so 24 hours plus 0.9 s passes while 24 hours
  // plus 1 s does not.
  const std::string duration_msg = "Meeting duration must be positive and at most 24 hours.";
  // Offset plus length must fit in 64 bits: 18446744073709551615 is the largest such value, so
  // adding a length of 1 overflows and is refused. Lengths of 0 and 1048577 fall just outside the
  // accepted range.
  const std::string chunk_msg = "File chunks require 1\xE2\x80\x93" "1048576 bytes and a valid offset.";
  // The length is measured after trimming, so " a " counts as one character and fails, although an
  // accepted query is sent with its spaces. A tab inside is refused too.
  const std::string search_msg = "Search requires 2\xE2\x80\x93" "100 characters.";
  // Text made only of spaces is refused when nothing is attached, and so is text with a NUL
  // inside. 8000 characters pass and 8001 do not.
  const std::string text_msg = "Message requires 1\xE2\x80\x93" "8000 characters.";
  // Given for a missing entity and for an unwanted one. An entity that is present but malformed,
  // such as c/1, gets the identifier message instead.
  const std::string entity_msg = "Opening this area requires a valid entity ID; notifications accepts no entity.";

  // Rows that break two rules show which is checked first, so moving a check in the planner
  // changes these answers. File, folder and channel IDs come before the page limit, and the limit
  // before the cursor. A revoke looks at the timestamp before the file ID, while a chunk looks at
  // the file ID before the length. A message's text and attachment count are both checked before
  // its channel.
  const std::pair<std::string, std::string> cases[] = {
      // shared rules
      {R"({"type":"channelsList","page":{"limit":0}})", "Limit must be between 1 and 100."},
      {R"({"type":"channelsList","page":{"limit":101,"cursor":"\t"}})", "Limit must be between 1 and 100."},
      {R"({"type":"conversationsList","page":{"limit":1,"cursor":"\n"}})", "Invalid pagination cursor."},
      {R"({"type":"fileGet","fileId":"QUARANTINE"})", "Use a concrete file ID, not a reserved route."},
      {R"({"type":"fileGet","fileId":""})", kId},
      {R"({"type":"filePermissionsList","fileId":"folders","page":{"limit":0}})",
       "Use a concrete file ID, not a reserved route."},
      {R"({"type":"filesList","folderId":"a/b","page":{"limit":0}})", kId},
      {R"({"type":"meetingsList","channelId":"","page":{"limit":0}})", kId},
      {R"({"type":"messagesList","channelId":"c.1","page":{"limit":1}})", kId},
      {R"({"type":"repliesList","channelId":"c1","messageId":"m 1","page":{"limit":1}})", kId},
      {R"({"type":"messageGet","channelId":"c1","messageId":""})", kId},
      {R"({"type":"channelGet","channelId":"\u00e4"})", kId},
      {R"({"type":"meetingGet","meetingId":"x/y"})", kId},
      {R"({"type":"meetingChange","meetingId":"x/y","action":"end"})", kId},
      {R"({"type":"invitationChange","invitationId":"","action":"resend"})", kId},
      {R"({"type":"filePermissionGrant","fileId":"F1","membershipId":"a b","access":"reader"})", kId},
      {R"({"type":"filePermissionRevoke","fileId":"folders","membershipId":"M","expectedUpdatedAtUtc":"2025-01-01"})",
       "Permission version must be the timestamp returned by permissions list."},
      {R"({"type":"filePermissionRevoke","fileId":"folders","membershipId":"M","expectedUpdatedAtUtc":"2025-01-01T00:00:00Z"})",
       "Use a concrete file ID, not a reserved route."},
      // invitations
      {invite(R"("email":"a@b@c","role":"member")"), email_msg},
      {invite(R"("email":"@b","role":"member")"), email_msg},
      {invite(R"("email":"a@","role":"member")"), email_msg},
      {invite(R"("email":"a b@c","role":"member")"), email_msg},
      {invite(R"("email":"a\u00a0b@c","role":"member")"), email_msg},
      {invite(R"("email":"   ","role":"member")"), email_msg},
      {invite(R"("email":")" + std::string(253, 'a') + R"(@b","role":"member")"), email_msg},
      {invite(R"("email":")" + std::string(252, 'a') + R"(@b","role":"member")"), "ok"},
      {invite(R"("email":"a@b","role":"guest")"), team_msg},
      {invite(R"("email":"a@b","role":"member","teamIds":)" + ids(101)), team_msg},
      {invite(R"("email":"a@b","role":"member","teamIds":["t1","t/2"])"), kId},
      {invite(R"("email":"a@b","role":"member","inviteeUserId":"")"), kId},
      {invite(R"("email":"a@b","role":"member","expiresAtUtc":"2025-06-01T12:00:00")"),
       "Invitation expiry must include its time zone."},
      // file chunks
      {R"({"type":"fileReadChunk","fileId":"F1","offset":0,"length":0})", chunk_msg},
      {R"({"type":"fileReadChunk","fileId":"F1","offset":0,"length":1048577})", chunk_msg},
      {R"({"type":"fileReadChunk","fileId":"F1","offset":18446744073709551615,"length":1})", chunk_msg},
      {R"({"type":"fileReadChunk","fileId":"F1","versionId":"","offset":0,"length":1})", kId},
      {R"({"type":"fileReadChunk","fileId":"folders","offset":0,"length":0})",
       "Use a concrete file ID, not a reserved route."},
      // meetings
      {meeting(R"("title":" a ",)" + times), title_msg},
      {meeting(R"("title":")" + t161 + R"(",)" + times), title_msg},
      {meeting(R"("title":"ab","description":")" + std::string(4001, 'd') + R"(",)" + times), title_msg},
      {meeting(R"("title":"\ud83d\ude00",)" + times), "ok"},  // one character, two UTF-16 units
      {meeting(R"("title":")" + longest_title + R"(",)" + times), "ok"},
      {meeting(R"("title":"ab","startsAtUtc":"2025-01-01T00:00:00","endsAtUtc":"x")"),
       "Meeting start must be an RFC3339 timestamp with a time zone."},
      {meeting(R"("title":"ab","startsAtUtc":"2025-01-01T00:00:00Z","endsAtUtc":"x")"),
       "Meeting end must be an RFC3339 timestamp with a time zone."},
      {meeting(R"("title":"ab","startsAtUtc":"2025-01-01T01:00:00+01:00","endsAtUtc":"2025-01-01T00:00:00Z")"),
       duration_msg},
      {meeting(R"("title":"ab","startsAtUtc":"2025-01-01T00:00:00Z","endsAtUtc":"2025-01-02T00:00:00Z")"), "ok"},
      {meeting(R"("title":"ab","startsAtUtc":"2025-01-01T00:00:00Z","endsAtUtc":"2025-01-02T00:00:00.9Z")"), "ok"},
      {meeting(R"("title":"ab","startsAtUtc":"2025-01-01T00:00:00Z","endsAtUtc":"2025-01-02T00:00:01Z")"),
       duration_msg},
      {meeting(R"("title":"ab","startsAtUtc":"2025-01-01T00:00:00.5Z","endsAtUtc":"2025-01-01T00:00:00.4Z")"),
       duration_msg},
      {meeting(R"("title":"ab","channelScoped":true,)" + times), "A channel-scoped meeting requires a channel ID."},
      {meeting(R"("title":"ab","channelId":"c/1",)" + times), kId},
      {meeting(R"("title":"ab","participantMembershipIds":)" + ids(101) + "," + times),
       "A meeting command supports at most 100 invitees."},
      {meeting(R"("title":"ab","participantMembershipIds":)" + ids(100) + "," + times), "ok"},
      {meeting(R"("title":"ab","participantMembershipIds":["m1",""],)" + times), kId},
      // search
      {R"({"type":"messagesSearch","query":" a ","limit":10})", search_msg},
      {R"({"type":"messagesSearch","query":"hello\tworld","limit":10})", search_msg},
      {R"({"type":"messagesSearch","query":")" + std::string(101, 'q') + R"(","limit":10})", search_msg},
      {R"({"type":"messagesSearch","query":"ab","limit":0})", "Limit must be between 1 and 100."},
      {R"({"type":"messagesSearch","query":"a/b&c=d","limit":100})",
       "GET /api/workspaces/v1/W1/search?limit=100&q=a%2Fb%26c%3Dd"},
      // messages
      {send(R"("   ")", "[]"), text_msg},
      {send(R"("a\u0000b")", "[]"), text_msg},
      {send("\"" + std::string(8000, 'x') + "\"", "[]"), "ok"},
      {send("\"" + std::string(8001, 'x') + "\"", "[]"), text_msg},
      {send(R"("hi")", ids(21)), "Too many attachments."},
      {send(R"("hi")", ids(20)), "ok"},
      {send(R"("hi")", R"(["a b"])"), kId},
      {send(R"("   ")", "[]", "bad/channel"), text_msg},
      {send(R"("hi")", ids(21), "bad/channel"), "Too many attachments."},
      {send(R"("hi")", "[]", "bad/channel"), kId},
      {R"({"type":"messageSend","channelId":"C1","text":"hi","parentMessageId":"","attachmentFileIds":[]})", kId},
      // navigation
      {R"({"type":"open","area":"notifications","entityId":"N1"})", entity_msg},
      {R"({"type":"open","area":"files"})", entity_msg},
      {R"({"type":"open","area":"channels","entityId":"c/1"})", kId},
      {R"({"type":"open","area":"conversations","entityId":"D1"})", "none"},
      // raw reads
      {R"({"type":"requestGet","path":"invitations"})",
       "This raw read path is not part of automation v1. Use a named command."},
  };
  for (const auto& [operation, expected] : cases) {
    std::string got = plan_of(operation);
    // Only an expected ok is shortened, and only for a POST, so an unexpected refusal still
    // appears in full in the failure output.
    if (expected == "ok" && got.starts_with("POST ")) got = "ok";
    EXPECT_EQ(got, expected) << operation.substr(0, 200);
  }
}

TEST(AutomationPlan, WorkspaceIdIsCheckedFirst) {
  auto request = request_with(R"({"type":"channelsList","page":{"limit":0}})");
  // The workspace ID and the limit are now both wrong; getting the identifier message shows that
  // the workspace is looked at first.
  request.workspaceId = "W/1";
  EXPECT_EQ(describe(request), kId);
  request.workspaceId = "W1";
  request.requestId = "bad id";
  EXPECT_EQ(describe(request), "Limit must be between 1 and 100.");  // reads do not check the request id
  auto write = request_with(R"({"type":"meetingChange","meetingId":"bad/id","action":"end"})");
  write.requestId = "bad id";
  EXPECT_EQ(describe(write), kId);
}

TEST(AutomationNavigation, Links) {
  struct Case {
    std::string workspace;
    const char* operation;
    std::string expected;
  };
  // An operation other than open succeeds without a link. The workspace ID is checked even then,
  // so "W 1" fails for channelsList instead of giving no link. Notifications takes no entity, so
  // its link ends at the area name.
  const Case cases[] = {
      {"W1", R"({"type":"open","area":"files","entityId":"F1"})", "quorin://workspace/W1/files/F1"},
      {"W1", R"({"type":"open","area":"notifications"})", "quorin://workspace/W1/notifications"},
      {"W1", R"({"type":"open","area":"meetings","entityId":"M7"})", "quorin://workspace/W1/meetings/M7"},
      {"W1", R"({"type":"open","area":"conversations","entityId":"D-1"})", "quorin://workspace/W1/conversations/D-1"},
      {"W1", R"({"type":"open","area":"channels","entityId":"a b"})", kId},
      {"W1", R"({"type":"channelsList","page":{"limit":1}})", "no link"},
      {"W 1", R"({"type":"channelsList","page":{"limit":1}})", kId},
      {"", R"({"type":"open","area":"notifications"})", kId},
  };
  for (const auto& c : cases) {
    auto request = request_with(c.operation);
    // Set after request_with has run, so an invalid or empty workspace reaches the link builder
    // itself.
    request.workspaceId = c.workspace;
    auto link = ap::build_navigation_link(request);
    // Two layers again: value_or covers success without a link, and error() is read only when the
    // call failed.
    EXPECT_EQ(link ? link->value_or("no link") : link.error(), c.expected) << c.operation;
  }
}

}  // namespace
