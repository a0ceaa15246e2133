/*
 * Drives request dispatch directly, without a socket: a grant is enabled, an operation is encoded
 * and decoded as a client's would be, and the result is compared with what the scripted host saw.
 * Dispatch checks the grant, fetches the bootstrap to confirm the member and role, checks the
 * grant again, and then sends, navigates or describes the plan. grantGet skips the bootstrap.
 * Tests call grant() before run(), because run() passes on the session id that grant() stored.
 */
#include <future>
#include <thread>

#include "automation_fixture.hpp"
#include "automation_protocol/protocol.hpp"
#include "support/clock.hpp"

using namespace quorin::testing;
using C = qa::ap::Capability;
using namespace std::chrono_literals;

class DispatchTest : public AutomationTest {
 protected:
  // Remembers the new grant's session id, which dispatch compares with the grant in the slot. The
  // lock is needed because the running server shares that slot.
  void grant(std::vector<C> caps, std::string ws = "ws_1") {
    ASSERT_TRUE(enable(std::move(caps), 30, ws).has_value());
    std::lock_guard lock(state->grant_mutex);
    session = state->grant->sessionId;
  }
  // Goes through the real envelope decoder, so an operation with a wrong shape fails here and not
  // in dispatch. The token "t" has no effect: dispatch receives only the decoded request and the
  // session.
  std::expected<Json, std::string> run(const Json& operation, bool dry = false, std::string ws = "ws_1") {
    auto decoded = qa::ap::deserialize_envelope(envelope("t", operation, ws, dry));
    EXPECT_TRUE(decoded.has_value()) << operation.dump();
    if (!decoded) return std::unexpected(std::string("not decoded"));
    return qa::dispatch_automation_request(*state, *host, session, decoded->request);
  }
  std::string session;
  // A different object from the host that enable() receives, though both record into scripted.
  // Replacing a function here therefore changes dispatch but not enabling.
  std::shared_ptr<qa::AutomationHost> host = scripted.host();
};

TEST_F(DispatchTest, DryRunShowsThePlanAndSendsOnlyTheBootstrap) {
  grant({C::messagesWrite, C::workspaceRead, C::navigation});
  auto answer = run({{"type", "messageSend"}, {"channelId", "c1"}, {"text", "hi"}, {"parentMessageId", nullptr}, {"attachmentFileIds", Json::array()}}, true);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->at("dryRun"), true);
  EXPECT_EQ(answer->at("deepLink"), nullptr);
  EXPECT_EQ(answer->at("request").at("method"), "POST");
  EXPECT_TRUE(answer->at("request").at("body").is_object());
  // Json sorts its keys, so the text must begin with deepLink, then dryRun, then request with its
  // body first.
  EXPECT_EQ(answer->dump().find(R"({"deepLink":null,"dryRun":true,"request":{"body":)"), 0u);
  ASSERT_EQ(scripted.sent.size(), 2u) << "enable's and this request's bootstrap";
  EXPECT_EQ(scripted.sent[1].path, "/api/workspaces/v1/ws_1/bootstrap");

  auto open = run({{"type", "open"}, {"area", "files"}, {"entityId", "F123"}}, true);
  ASSERT_TRUE(open.has_value()) << open.error();
  // Opening a page needs no workspace request, so its plan has a deep link and a null request, the
  // reverse of messageSend above.
  EXPECT_EQ(open->at("request"), nullptr);
  EXPECT_EQ(open->at("deepLink"), "quorin://workspace/ws_1/files/F123");
  EXPECT_TRUE(scripted.links.empty());
  EXPECT_EQ(scripted.shown, 0);
}

TEST_F(DispatchTest, GrantGetNeedsNoWorkspaceCall) {
  grant({C::messagesRead});
  // Replaced only after grant(). From here a bootstrap would fail, so the success below shows that
  // grantGet asked for none, even as a dry run.
  host->send_workspace_request = [](auto, auto, auto, auto&) -> std::expected<Json, std::string> {
    return std::unexpected(std::string("unreachable"));
  };
  auto answer = run({{"type", "grantGet"}}, true);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->at("enabled"), true);
  EXPECT_EQ(answer->at("capabilities"), Json::array({"messagesRead"}));
  EXPECT_FALSE(run({{"type", "channelsList"}, {"page", {{"limit", 5}}}}).has_value());
}

TEST_F(DispatchTest, MembershipRoleAndGrantChecks) {
  grant({C::workspaceRead, C::invitationsRead, C::navigation});
  const Json list = {{"type", "channelsList"}, {"page", {{"limit", 5}}}};
  const Json invites = {{"type", "invitationsList"}, {"page", {{"limit", 5}}}};
  EXPECT_EQ(run(invites).error(), "Your Workspace role cannot manage invitations.");
  // The number in the list is passed over and the string after it still counts, so one odd entry
  // does not cost the member the role.
  scripted.bootstrap["capabilities"] = Json::array({1, "members.invite"});
  EXPECT_TRUE(run(invites).has_value());
  // The right text outside an array grants nothing.
  scripted.bootstrap["capabilities"] = "members.invite";
  EXPECT_EQ(run(invites).error(), "Your Workspace role cannot manage invitations.");
  EXPECT_TRUE(run(list).has_value()) << "other operations ignore the role";

  // Differs from the enabled member only in case, so the comparison must be exact.
  scripted.bootstrap["currentMembership"]["membershipId"] = "MEM_1";
  EXPECT_EQ(run(list).error(), "The authenticated workspace member has changed. Reconnect the CLI.");
  EXPECT_EQ(run(list, true).error(), "The authenticated workspace member has changed. Reconnect the CLI.")
      << "a dry run checks the member too";
  // Put back so that the refusals below come from their own checks and not from the member check.
  scripted.bootstrap["currentMembership"]["membershipId"] = "mem_1";

  EXPECT_FALSE(run(list, false, "ws_2").has_value()) << "another workspace is refused";
  EXPECT_EQ(qa::dispatch_automation_request(*state, *host, "other-session",
                                            qa::ap::deserialize_envelope(envelope("t", list))->request)
                .error(),
            qa::kGrantEnded);

  // The grant was made for 30 minutes, so moving the clock by 30 reaches its deadline without
  // waiting.
  quorin::support::ManualClock clock;
  clock.advance(30min);
  EXPECT_EQ(run({{"type", "grantGet"}}).error(), qa::kGrantEnded) << "the deadline ends grantGet too";
}

TEST_F(DispatchTest, ARevocationDuringTheBootstrapFailsTheSecondCheck) {
  grant({C::workspaceRead});
  host->send_workspace_request = [this](auto, auto, std::string_view path, auto&) -> std::expected<Json, std::string> {
    if (path.ends_with("/bootstrap")) {
      // Dispatch must not hold grant_mutex across a host call, or this lock would deadlock. The
      // first check has already passed here, so only a second look at the slot can notice the
      // change.
      std::lock_guard lock(state->grant_mutex);
      state->grant.reset();  // taken out while the request runs
      return scripted.bootstrap;
    }
    // A success on purpose: if the second check were dropped, the request would get this answer
    // and the test would fail.
    return Json(nullptr);
  };
  EXPECT_EQ(run({{"type", "channelsList"}, {"page", {{"limit", 5}}}}).error(), qa::kGrantEnded);
}

TEST_F(DispatchTest, OpenEmitsShowsAndRespectsTheWebParser) {
  grant({C::navigation}, "ws_1");
  auto done = run({{"type", "open"}, {"area", "meetings"}, {"entityId", "M77"}});
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, (Json{{"navigationRequested", true}}));
  EXPECT_EQ(scripted.links, std::vector<std::string>{"quorin://workspace/ws_1/meetings/M77"});
  EXPECT_EQ(scripted.shown, 1);
  // One from enabling and one from this open; the navigation itself goes through the host, not the
  // workspace.
  EXPECT_EQ(scripted.sent.size(), 2u) << "only the bootstraps";

  // Three characters passed above and two are refused here, in a dry run as well. The link count
  // stays at 1, so the refusal comes before anything is emitted.
  auto short_id = run({{"type", "open"}, {"area", "meetings"}, {"entityId", "M7"}});
  EXPECT_FALSE(short_id.has_value()) << "the page would drop an id of two characters";
  EXPECT_FALSE(run({{"type", "open"}, {"area", "meetings"}, {"entityId", "M7"}}, true).has_value());
  EXPECT_EQ(scripted.links.size(), 1u);

  host->emit_navigation = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no page"));
  };
  // The host's own text, "no page", is replaced by a fixed message. This also shows that an area
  // can be opened without an entityId.
  EXPECT_EQ(run({{"type", "open"}, {"area", "notifications"}}).error(), "Navigation could not be delivered.");
}

TEST_F(DispatchTest, FileChunkAndWorkspaceAnswerPassThrough) {
  grant({C::filesRead, C::workspaceRead});
  auto chunk = run({{"type", "fileReadChunk"}, {"fileId", "f_1"}, {"offset", 8}, {"length", 5}});
  ASSERT_TRUE(chunk.has_value()) << chunk.error();
  // The path comes back from the scripted read_file_chunk, which shows that the chunk went there
  // and not through send_workspace_request.
  EXPECT_EQ(chunk->at("path"), "/api/workspaces/v1/ws_1/files/f_1/download");
  auto dry = run({{"type", "fileReadChunk"}, {"fileId", "f_1"}, {"versionId", "v1"}, {"offset", 0}, {"length", 5}}, true);
  ASSERT_TRUE(dry.has_value());
  // A versionId becomes a query parameter; without one, as above, the path has no query.
  EXPECT_EQ(dry->at("request").at("path"), "/api/workspaces/v1/ws_1/files/f_1/download?versionId=v1");
  // A null body is a valid workspace answer and must come back as a null value, not as an error.
  scripted.answer = [](const ScriptedHost::Sent&) -> std::expected<Json, std::string> { return Json(nullptr); };
  auto empty = run({{"type", "channelsList"}, {"page", {{"limit", 5}}}});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_null());
}
