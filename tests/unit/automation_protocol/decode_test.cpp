/*
 * Pins down how JSON text becomes a typed envelope, request and operation, and which texts are
 * refused. Records may be written as objects or as positional arrays, and the tests hold both
 * forms to the same result. envelope_with wraps an operation in a complete envelope and
 * request_with hands back the decoded request, so most tests spell out only the operation. The
 * decoder judges shape, types and numeric width; an empty id, a zero limit or an unsupported
 * version passes here and is left to later checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "automation_protocol/protocol.hpp"
#include "test_support.hpp"

namespace ap = quorin::automation_protocol;
using ap::testing::envelope_with;

namespace {

TEST(AutomationDecode, EnvelopeAndRequestInObjectAndArrayForm) {
  auto plain = ap::deserialize_envelope(envelope_with(R"({"type":"grantGet"})"));
  // Fatal on purpose: the lines below dereference the result, which holds no value after a
  // failure.
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->token, "t0");
  EXPECT_EQ(plain->request.version, 1u);
  EXPECT_EQ(plain->request.requestId, "req-1");
  EXPECT_EQ(plain->request.workspaceId, "W1");
  // envelope_with adds no dryRun here, and a missing dryRun reads as false.
  EXPECT_FALSE(plain->request.dryRun);
  EXPECT_TRUE(std::holds_alternative<ap::GrantGet>(plain->request.operation));

  // In array form the position names the member: token, then a request of version, requestId,
  // workspaceId and operation. The operation is itself an array that starts with its tag.
  // Whitespace after the document is allowed, unlike other trailing data.
  auto arrays = ap::deserialize_envelope(R"(["tok",[2,"r","w",["channelGet","c9"]]])" " \n");
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ(arrays->token, "tok");
  EXPECT_EQ(arrays->request.version, 2u);  // judged later, not by the decoder
  EXPECT_FALSE(arrays->request.dryRun);
  EXPECT_EQ(std::get<ap::ChannelGet>(arrays->request.operation).channelId, "c9");

  // dryRun is the optional fifth element of the request array. The empty token, request id and
  // workspace id show that the decoder does not check their content.
  auto dry = ap::deserialize_envelope(R"(["",[1,"","",["grantGet"],true]])");
  ASSERT_TRUE(dry) << dry.error();
  EXPECT_TRUE(dry->request.dryRun);
  EXPECT_EQ(dry->token, "");
}

// When the tag comes last, the members before it have to be kept until the operation is known and
// only then read as its fields. The three orders must give the same record.
TEST(AutomationDecode, TagMayStandAnywhere) {
  const auto first = ap::testing::request_with(R"({"type":"fileReadChunk","fileId":"f1","offset":7,"length":9})");
  const auto last = ap::testing::request_with(R"({"fileId":"f1","offset":7,"length":9,"type":"fileReadChunk"})");
  const auto middle = ap::testing::request_with(R"({"fileId":"f1","type":"fileReadChunk","offset":7,"length":9})");
  for (const auto* r : {&first, &last, &middle}) {
    const auto& chunk = std::get<ap::FileReadChunk>(r->operation);
    EXPECT_EQ(chunk.fileId, "f1");
    // versionId is optional in object form, so leaving it out is no error and gives an empty
    // optional.
    EXPECT_FALSE(chunk.versionId);
    EXPECT_EQ(chunk.offset, 7u);
    EXPECT_EQ(chunk.length, 9u);
  }
}

// Bodies that must not decode: each names the rule it breaks.
TEST(AutomationDecode, RefusedBodies) {
  // Numbers one past a type's range are refused: 4294967296 for the version and length, 65536 for
  // a limit, 18446744073709551616 for an offset. 1.0 and 1e0 are no integers. An array may not
  // skip an optional slot: in ["fileReadChunk","f1",0,4096] the 0 lands where versionId belongs.
  // Null does not stand for a default, so dryRun, teamIds and description reject it. The row with
  // "\0junk" passes the length 5, because a plain literal would end at the NUL.
  const std::string refused[] = {
      // envelope and request
      R"({"token":"t"})",
      R"({"token":"t","request":{"version":1,"requestId":"r","workspaceId":"W1","operation":{"type":"grantGet"}},"x":null})",
      envelope_with(R"({"type":"grantGet"})", R"(,"dryRun":null)"),
      envelope_with(R"({"type":"grantGet"})", R"(,"dryRun":0)"),
      envelope_with(R"({"type":"grantGet"})", R"(,"dryRun":"false")"),
      envelope_with(R"({"type":"grantGet"})", R"(,"extra":null)"),
      R"({"token":1,"request":[1,"r","W1",["grantGet"]]})",
      R"({"token":"t","request":[1,"r","W1",["grantGet"],false,1]})",
      R"({"token":"t","request":[1,"r","W1"]})",
      R"(["t"])",
      R"("t")",
      "null",
      R"({"token":"t","token":"u","request":[1,"r","W1",["grantGet"]]})",
      // version types
      R"({"token":"t","request":[1.0,"r","W1",["grantGet"]]})",
      R"({"token":"t","request":["1","r","W1",["grantGet"]]})",
      R"({"token":"t","request":[-1,"r","W1",["grantGet"]]})",
      R"({"token":"t","request":[4294967296,"r","W1",["grantGet"]]})",
      R"({"token":"t","request":[1e0,"r","W1",["grantGet"]]})",
      // trailing data, byte-order mark, malformed
      R"({"token":"t","request":[1,"r","W1",["grantGet"]]} {})",
      R"({"token":"t","request":[1,"r","W1",["grantGet"]]}x)",
      std::string(R"({"token":"t","request":[1,"r","W1",["grantGet"]]})") + std::string("\0junk", 5),
      "\xEF\xBB\xBF" R"({"token":"t","request":[1,"r","W1",["grantGet"]]})",
      R"({"token":"t","request":[1,"r","W1",["grantGet"]])",
      "",
      envelope_with("{\"type\":\"fileGet\",\"fileId\":\"\xFF\"}"),
      envelope_with(R"({"type":"fileGet","fileId":"\ud800"})"),
      envelope_with("{\"type\":\"fileGet\",\"fileId\":\"a\x01\"}"),
      // operation tag
      envelope_with(R"({"type":"FileGet","fileId":"f1"})"),
      envelope_with(R"({"type":20,"fileId":"f1"})"),
      envelope_with(R"({"type":"fileGet","type":"fileGet","fileId":"f1"})"),
      envelope_with(R"({"fileId":"f1"})"),
      envelope_with(R"([])"),
      envelope_with(R"("grantGet")"),
      envelope_with(R"(null)"),
      envelope_with(R"({"type":"grantGet","page":{"limit":10}})"),
      envelope_with(R"({"type":"grantGet","x":null})"),
      envelope_with(R"({"type":"workspaceGet","dryRun":false})"),
      envelope_with(R"(["grantGet",1])"),
      // payload members
      envelope_with(R"({"type":"fileGet","fileId":"f1","fileId":"f2"})"),
      envelope_with(R"({"type":"fileGet","FileId":"f1"})"),
      envelope_with(R"({"type":"fileGet","fileId":"f1","page":{"limit":1}})"),
      envelope_with(R"({"type":"fileGet","fileId":null})"),
      envelope_with(R"({"type":"fileGet","fileId":5})"),
      envelope_with(R"({"type":"fileReadChunk","fileId":"f1","offset":0,"length":4294967296})"),
      envelope_with(R"({"type":"fileReadChunk","fileId":"f1","offset":1.0,"length":1})"),
      envelope_with(R"({"type":"fileReadChunk","fileId":"f1","offset":"1","length":1})"),
      envelope_with(R"({"type":"fileReadChunk","fileId":"f1","offset":-1,"length":1})"),
      envelope_with(R"({"type":"fileReadChunk","fileId":"f1","offset":18446744073709551616,"length":1})"),
      envelope_with(R"({"type":"fileReadChunk","fileId":"f1","versionId":3,"offset":0,"length":1})"),
      envelope_with(R"({"type":"messagesSearch","query":"ab","limit":65536})"),
      envelope_with(R"({"type":"messageSend","channelId":"c1","text":"hi"})"),
      envelope_with(R"({"type":"messageSend","channelId":"c1","text":"hi","attachmentFileIds":null})"),
      envelope_with(R"({"type":"messageSend","channelId":"c1","text":"hi","attachmentFileIds":["f1",2]})"),
      envelope_with(R"({"type":"messageSend","channelId":"c1","text":"hi","attachmentFileIds":"f1"})"),
      envelope_with(R"({"type":"filesList"})"),
      envelope_with(R"({"type":"channelsList"})"),
      envelope_with(R"({"type":"messagesList","page":{"limit":20}})"),
      envelope_with(R"({"type":"channelsList","page":null})"),
      envelope_with(R"(["fileReadChunk","f1",0,4096])"),
      envelope_with(R"(["fileGet","f1","x"])"),
      envelope_with(R"(["fileGet"])"),
      // value records
      envelope_with(R"({"type":"channelsList","page":{"cursor":"c"}})"),
      envelope_with(R"({"type":"channelsList","page":{"limit":65536}})"),
      envelope_with(R"({"type":"channelsList","page":{"limit":10.5}})"),
      envelope_with(R"({"type":"channelsList","page":{"limit":"10"}})"),
      envelope_with(R"({"type":"channelsList","page":{"limit":1,"cursor":1}})"),
      envelope_with(R"({"type":"channelsList","page":{"limit":1,"x":1}})"),
      envelope_with(R"({"type":"channelsList","page":[10]})"),
      envelope_with(R"({"type":"channelsList","page":[10,null,null]})"),
      envelope_with(R"({"type":"channelsList","page":"10"})"),
      envelope_with(R"({"type":"invitationSend","invitation":{"email":"a@b","role":"member","teamIds":null}})"),
      envelope_with(R"({"type":"invitationSend","invitation":{"email":"a@b","role":"member","teamIds":[1]}})"),
      envelope_with(R"({"type":"invitationSend","invitation":{"email":"a@b","role":"Admin"}})"),
      envelope_with(R"({"type":"invitationSend","invitation":{"email":"a@b","role":{"admin":1}}})"),
      envelope_with(R"({"type":"invitationSend","invitation":{"email":"a@b","role":{"admin":null,"guest":null}}})"),
      envelope_with(R"({"type":"invitationSend","invitation":{"email":"a@b","role":{}}})"),
      envelope_with(R"({"type":"invitationSend","invitation":["a@b","member"]})"),
      envelope_with(R"({"type":"invitationSend","invitation":{"email":"a@b"}})"),
      envelope_with(R"({"type":"meetingSchedule","meeting":{"title":"t","startsAtUtc":"s","endsAtUtc":"e","visibility":"workspace","description":null}})"),
      envelope_with(R"({"type":"meetingSchedule","meeting":{"title":"t","startsAtUtc":"s","endsAtUtc":"e","visibility":"workspace","lobbyEnabled":"true"}})"),
      envelope_with(R"({"type":"meetingSchedule","meeting":{"title":"t","startsAtUtc":"s","endsAtUtc":"e"}})"),
      envelope_with(R"({"type":"meetingSchedule","meeting":{"title":"t","startsAtUtc":"s","endsAtUtc":"e","visibility":"public"}})"),
      envelope_with(R"({"type":"meetingSchedule","meeting":{"title":"t","startsAtUtc":"s","endsAtUtc":"e","visibility":"invited","color":"red"}})"),
      envelope_with(R"({"type":"meetingSchedule","meeting":["t","","s","e","invited"]})"),
      envelope_with(R"({"type":"invitationChange","invitationId":"i","action":"delete"})"),
      envelope_with(R"({"type":"open","area":"Files"})"),
      envelope_with(R"({"type":"open","area":null})"),
  };
  // Only the refusal is checked, not its reason. A new row should therefore be valid apart from
  // the one rule it breaks, or it may pass because of another mistake.
  for (const auto& body : refused) {
    auto decoded = ap::deserialize_envelope(body);
    EXPECT_FALSE(decoded) << body;
  }
}

TEST(AutomationDecode, ValueRecordsAndEnumForms) {
  {
    // A null cursor means the same as a missing one. The limit of 0 decodes, although
    // authorization later demands 1 to 100.
    const auto r = ap::testing::request_with(R"({"type":"channelsList","page":{"limit":0,"cursor":null}})");
    const auto& page = std::get<ap::ChannelsList>(r.operation).page;
    EXPECT_EQ(page.limit, 0u);
    EXPECT_FALSE(page.cursor);
  }
  {
    // 65535 is the largest limit that fits its 16 bits. An empty cursor string stays present and
    // is not turned into a missing one.
    const auto r = ap::testing::request_with(R"(["channelsList",[65535,""]])");
    const auto& page = std::get<ap::ChannelsList>(r.operation).page;
    EXPECT_EQ(page.limit, 65535u);
    ASSERT_TRUE(page.cursor);
    EXPECT_EQ(*page.cursor, "");
  }
  // An enum value may be a plain string or an object with that name as its single key, holding
  // null or an empty object. The refused bodies show the borders: {"admin":1}, two keys, and no
  // key.
  for (const char* role : {R"("admin")", R"({"admin":null})", R"({"admin":{}})"}) {
    const auto r = ap::testing::request_with(std::string(R"({"type":"invitationSend","invitation":{"email":"a@b","role":)") +
                                             role + "}}");
    const auto& d = std::get<ap::InvitationSend>(r.operation).invitation;
    EXPECT_EQ(d.role, ap::InvitationRole::admin) << role;
    // Members left out take defaults: an empty list for teamIds and empty optionals for the other
    // two.
    EXPECT_TRUE(d.teamIds.empty());
    EXPECT_FALSE(d.inviteeUserId);
    EXPECT_FALSE(d.expiresAtUtc);
  }
  {
    // The array order is email, role, teamIds, inviteeUserId, expiresAtUtc. The repeated "t1" is
    // kept, so the decoder does not remove duplicates.
    const auto r = ap::testing::request_with(
        R"({"type":"invitationSend","invitation":["a@b","guest",["t1","t1"],"u1","2025-01-01T00:00:00Z"]})");
    const auto& d = std::get<ap::InvitationSend>(r.operation).invitation;
    EXPECT_EQ(d.teamIds, (std::vector<std::string>{"t1", "t1"}));
    EXPECT_EQ(d.inviteeUserId, "u1");
    EXPECT_EQ(d.expiresAtUtc, "2025-01-01T00:00:00Z");
  }
  {
    // Gives only the four required members, in an unusual order. "s" and "e" are accepted as times
    // because the decoder takes them as plain strings.
    const auto r = ap::testing::request_with(
        R"({"type":"meetingSchedule","meeting":{"visibility":"invited","title":"T","startsAtUtc":"s","endsAtUtc":"e"}})");
    const auto& m = std::get<ap::MeetingSchedule>(r.operation).meeting;
    EXPECT_EQ(m.description, "");
    EXPECT_TRUE(m.participantMembershipIds.empty());
    EXPECT_FALSE(m.lobbyEnabled);
    EXPECT_FALSE(m.channelScoped);
    EXPECT_FALSE(m.channelId);
    EXPECT_EQ(m.visibility, ap::MeetingVisibility::invited);
  }
  // The array form of MeetingDraft may stop after channelId, participantMembershipIds or lobbyEnabled.
  const char* meetings[] = {
      R"(["t","d","s","e","workspace",null])",
      R"(["t","d","s","e","workspace","c1",["m1"]])",
      R"(["t","d","s","e","workspace","c1",["m1"],true])",
      R"(["t","d","s","e",{"workspace":null},"c1",["m1"],true,true])",
  };
  // The rows grow by one trailing element each, so the index says which members were given.
  for (std::size_t i = 0; i < std::size(meetings); ++i) {
    const auto r = ap::testing::request_with(std::string(R"({"type":"meetingSchedule","meeting":)") + meetings[i] + "}");
    const auto& m = std::get<ap::MeetingSchedule>(r.operation).meeting;
    EXPECT_EQ(m.description, "d");
    // Row 0 stops after channelId and so has no participants; the later rows name one.
    EXPECT_EQ(m.participantMembershipIds.size(), i == 0 ? 0u : 1u);
    // lobbyEnabled is the eighth element, present from row 2 on; channelScoped is the ninth and
    // appears in row 3 only. Where they are absent both must read as false.
    EXPECT_EQ(m.lobbyEnabled, i >= 2);
    EXPECT_EQ(m.channelScoped, i == 3);
  }
  const auto end = ap::testing::request_with(R"({"type":"meetingChange","meetingId":"m","action":"end"})");
  EXPECT_EQ(std::get<ap::MeetingChange>(end.operation).action, ap::MeetingAction::end);
  // An explicit null for entityId gives an empty optional, just as leaving it out would.
  const auto open = ap::testing::request_with(R"({"type":"open","area":"files","entityId":null})");
  EXPECT_EQ(std::get<ap::Open>(open.operation).area, ap::NavigationArea::files);
  EXPECT_FALSE(std::get<ap::Open>(open.operation).entityId);
}

TEST(AutomationDecode, PayloadValues) {
  // The largest values that fit, 2^64 - 1 for the offset and 2^32 - 1 for the length, must arrive
  // exactly. A detour through a double would round the offset. One more in either is among the
  // refused bodies.
  const auto top = ap::testing::request_with(
      R"({"type":"fileReadChunk","fileId":"","versionId":"v","offset":18446744073709551615,"length":4294967295})");
  const auto& chunk = std::get<ap::FileReadChunk>(top.operation);
  EXPECT_EQ(chunk.fileId, "");
  EXPECT_EQ(chunk.versionId, "v");
  EXPECT_EQ(chunk.offset, 18446744073709551615u);
  EXPECT_EQ(chunk.length, 4294967295u);

  // The array form needs the null to hold versionId's place, so that 0 and 4096 are read as offset
  // and length.
  const auto arr = ap::testing::request_with(R"(["fileReadChunk","f1",null,0,4096])");
  EXPECT_FALSE(std::get<ap::FileReadChunk>(arr.operation).versionId);

  const auto send = ap::testing::request_with(
      R"({"type":"messageSend","channelId":"c1","text":"h\u00e9\u0000","attachmentFileIds":[]})");
  const auto& m = std::get<ap::MessageSend>(send.operation);
  EXPECT_EQ(m.text, std::string("h\xC3\xA9\0", 4));
  EXPECT_FALSE(m.parentMessageId);

  const auto files = ap::testing::request_with(R"({"type":"filesList","page":{"limit":20}})");
  // A missing folderId or, below, channelId leaves the optional empty, so a list without a filter
  // is a valid request.
  EXPECT_FALSE(std::get<ap::FilesList>(files.operation).folderId);
  const auto meetings = ap::testing::request_with(R"({"type":"meetingsList","page":{"limit":20}})");
  EXPECT_FALSE(std::get<ap::MeetingsList>(meetings.operation).channelId);
}

// Every alternative decodes in both forms to the same record; the index follows the tag table.
TEST(AutomationDecode, AllOperationsInBothForms) {
  struct Case {
    const char* object;
    const char* array;
  };
  // The rows stand in the order of the alternatives in ap::Operation, since the loop compares the
  // row number with the variant index. The arrays write optional members in the middle as null, as
  // in ["filesList",null,[1,null]], where the first null is folderId and the second the cursor.
  // The meeting array likewise gives "" for description and null for channelId, while its object
  // form leaves both out.
  const Case cases[] = {
      {R"({"type":"filePermissionsList","fileId":"f","page":{"limit":1}})", R"(["filePermissionsList","f",[1,null]])"},
      {R"({"type":"filePermissionGrant","fileId":"f","membershipId":"m","access":"manager"})",
       R"(["filePermissionGrant","f","m","manager"])"},
      {R"({"type":"filePermissionRevoke","fileId":"f","membershipId":"m","expectedUpdatedAtUtc":"x"})",
       R"(["filePermissionRevoke","f","m","x"])"},
      {R"({"type":"invitationsList","page":{"limit":1}})", R"(["invitationsList",[1,null]])"},
      {R"({"type":"invitationSend","invitation":{"email":"e","role":"guest","teamIds":[]}})",
       R"(["invitationSend",["e","guest",[],null,null]])"},
      {R"({"type":"invitationChange","invitationId":"i","action":"revoke"})", R"(["invitationChange","i","revoke"])"},
      {R"({"type":"fileReadChunk","fileId":"f","offset":1,"length":2})", R"(["fileReadChunk","f",null,1,2])"},
      {R"({"type":"meetingSchedule","meeting":{"title":"t","startsAtUtc":"s","endsAtUtc":"e","visibility":"invited"}})",
       R"(["meetingSchedule",["t","","s","e","invited",null]])"},
      {R"({"type":"meetingChange","meetingId":"m","action":"cancel"})", R"(["meetingChange","m","cancel"])"},
      {R"({"type":"grantGet"})", R"(["grantGet"])"},
      {R"({"type":"workspaceGet"})", R"(["workspaceGet"])"},
      {R"({"type":"channelsList","page":{"limit":1}})", R"(["channelsList",[1,null]])"},
      {R"({"type":"channelGet","channelId":"c"})", R"(["channelGet","c"])"},
      {R"({"type":"conversationsList","page":{"limit":1}})", R"(["conversationsList",[1,null]])"},
      {R"({"type":"messagesList","channelId":"c","page":{"limit":1}})", R"(["messagesList","c",[1,null]])"},
      {R"({"type":"messageGet","channelId":"c","messageId":"m"})", R"(["messageGet","c","m"])"},
      {R"({"type":"repliesList","channelId":"c","messageId":"m","page":{"limit":1}})",
       R"(["repliesList","c","m",[1,null]])"},
      {R"({"type":"messagesSearch","query":"q","limit":3})", R"(["messagesSearch","q",3])"},
      {R"({"type":"messageSend","channelId":"c","text":"x","attachmentFileIds":["a"]})",
       R"(["messageSend","c","x",null,["a"]])"},
      {R"({"type":"filesList","page":{"limit":1}})", R"(["filesList",null,[1,null]])"},
      {R"({"type":"fileGet","fileId":"f"})", R"(["fileGet","f"])"},
      {R"({"type":"meetingsList","page":{"limit":1}})", R"(["meetingsList",null,[1,null]])"},
      {R"({"type":"meetingGet","meetingId":"m"})", R"(["meetingGet","m"])"},
      {R"({"type":"open","area":"notifications"})", R"(["open","notifications",null])"},
      {R"({"type":"requestGet","path":"files"})", R"(["requestGet","files"])"},
  };
  // An alternative added to the variant without a row here stops the build instead of going
  // untested.
  static_assert(std::size(cases) == std::variant_size_v<ap::Operation>);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The short payloads need only decode; an email of "e" does not have to yield a plan. The
    // comparison of plans below asks only whether both forms have one or both lack one.
    const auto object = ap::testing::request_with(cases[i].object);
    const auto array = ap::testing::request_with(cases[i].array);
    // Ties each tag to its place in the variant: grantGet, for example, must be alternative 9,
    // counted from 0.
    EXPECT_EQ(object.operation.index(), i) << cases[i].object;
    EXPECT_EQ(array.operation.index(), i) << cases[i].array;
    // Same record either way: the plans and links agree.
    EXPECT_EQ(ap::plan_api_request(object).has_value(), ap::plan_api_request(array).has_value()) << cases[i].object;
    EXPECT_EQ(ap::operation_tag(object.operation), ap::operation_tag(array.operation));
  }
}

TEST(AutomationDecode, NestingLimit) {
  // The depth counts the four enclosing levels, so 127 puts 123 bracket pairs into the cursor. It
  // must be at least 4, because depth - 4 is unsigned and would wrap to a huge length.
  auto nested = [](std::size_t depth) {
    // envelope(1) > request(2) > operation(3) > page(4) > cursor holds the rest.
    std::string inner = std::string(depth - 4, '[') + std::string(depth - 4, ']');
    return envelope_with(R"({"type":"channelsList","page":{"limit":1,"cursor":)" + inner + "}}");
  };
  // At 127 levels the structure is read and only the cursor's type fails; at 128 the reader refuses.
  EXPECT_NE(ap::deserialize_envelope(nested(127)).error().find("invalid type"), std::string::npos);
  // One more level changes the kind of error: the depth message replaces the type error, so the
  // limit is applied before the cursor's type is judged.
  EXPECT_EQ(ap::deserialize_envelope(nested(128)).error(), "JSON nesting is too deep");
  // Held-back operation members are limited too.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // "zz" comes before the tag, so it has to be kept while the operation is still unknown. Its 200
  // levels are past the limit, and the depth error is reported even though grantGet would reject
  // the member anyway.
  EXPECT_EQ(ap::deserialize_envelope(envelope_with(R"({"zz":)" + deep + R"(,"type":"grantGet"})")).error(),
            "JSON nesting is too deep");
}

TEST(AutomationDecode, FailuresNeverQuoteTheInput) {
  // The marker stands wherever an error might repeat input: in a token, an unknown member name, an
  // operation tag, an enum value, and just before a syntax error. The messages may reach logs or a
  // terminal, so a token must not travel in them.
  const std::string bodies[] = {
      R"({"token":"SECRET-TOKEN","request":5})",
      R"({"token":"SECRET-TOKEN","SECRET-KEY":1})",
      envelope_with(R"({"type":"SECRET-TYPE"})"),
      envelope_with(R"({"type":"open","area":"SECRET-AREA"})"),
      R"({"token":"SECRET-TOKEN" "request")",
  };
  for (const auto& body : bodies) {
    auto decoded = ap::deserialize_envelope(body);
    // Must be fatal, because error() may be read only when decoding failed.
    ASSERT_FALSE(decoded) << body;
    EXPECT_EQ(decoded.error().find("SECRET"), std::string::npos) << decoded.error();
  }
}

TEST(AutomationDecode, Capabilities) {
  // The position in this list is the numeric value of the capability, so the list and the enum
  // must keep the same order. The authorization test counts through the same ten values.
  const char* names[] = {"workspaceRead", "messagesRead",  "messagesWrite",   "filesRead",        "filePermissionsWrite",
                         "meetingsRead",  "meetingsWrite", "invitationsRead", "invitationsWrite", "navigation"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const auto value = static_cast<ap::Capability>(i);
    EXPECT_EQ(ap::serialize_capability(value), nlohmann::json(names[i]));
    // The dumped text includes the JSON quotes, while capability_name gives the bare name.
    EXPECT_EQ(ap::serialize_capability(value).dump(), std::string("\"") + names[i] + "\"");
    EXPECT_EQ(ap::capability_name(value), names[i]);
    // Reads the name back through both routes, the plain string and the JSON value, so writing and
    // reading cannot drift apart.
    EXPECT_EQ(ap::capability_from_name(names[i]), value);
    EXPECT_EQ(ap::deserialize_capability(nlohmann::json(names[i])), value);
  }
  // A capability may also be an object with its name as the single key, but the value must be
  // null. The empty object that an invitation role accepts is refused here, as the first entry of
  // the next list shows.
  EXPECT_EQ(ap::deserialize_capability(nlohmann::json::parse(R"({"navigation":null})")), ap::Capability::navigation);
  for (const char* bad : {R"({"navigation":{}})", R"({"navigation":null,"filesRead":null})", "{}", R"("Navigation")",
                          "9", "null", R"(["navigation"])"}) {
    EXPECT_FALSE(ap::deserialize_capability(nlohmann::json::parse(bad))) << bad;
  }
  // Names and tags match exactly, including case, and an unknown one gives an empty result rather
  // than a default.
  EXPECT_FALSE(ap::capability_from_name("Navigation"));
  EXPECT_FALSE(ap::operation_index_from_tag("FileGet"));
  // requestGet is the last of the 25 operations, hence index 24. A new alternative placed before
  // it would shift this number.
  EXPECT_EQ(ap::operation_index_from_tag("requestGet"), 24u);
}

}  // namespace
