#include <thread>

#include "automation_fixture.hpp"
#include "support/clock.hpp"

using namespace quorin::testing;
using C = qa::ap::Capability;
using namespace std::chrono_literals;

namespace {
const Json kGrantGet = {{"type", "grantGet"}};
const Json kChannels = {{"type", "channelsList"}, {"page", {{"limit", 10}}}};
}  // namespace

class ServerTest : public AutomationTest {
 protected:
  void SetUp() override {
    AutomationTest::SetUp();
    saved_ = qa::server_limits();
    qa::server_limits().read = 300ms;
    ASSERT_TRUE(enable({C::workspaceRead}).has_value());
    port = static_cast<std::uint16_t>(credential()->at("port").get<int>());
    token = credential()->at("token").get<std::string>();
  }
  void TearDown() override {
    qa::server_limits() = saved_;
    AutomationTest::TearDown();
  }
  std::optional<Json> ask(const std::string& body, const char* from = "127.0.0.1") {
    LoopbackClient client(port, from);
    EXPECT_TRUE(client.connected());
    client.send_frame(body);
    return client.answer();
  }
  std::uint16_t port = 0;
  std::string token;
  qa::ServerLimits saved_;
};

TEST_F(ServerTest, AnswersAGrantGetAndAWorkspaceCallInTheirShapes) {
  auto answer = ask(envelope(token, kGrantGet));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(),
            R"({"data":{"capabilities":["workspaceRead"],"enabled":true,"expiresAtUnix":)" +
                std::to_string(credential()->at("expiresAtUnix").get<std::uint64_t>()) +
                R"(,"workspaceId":"ws_1"},"error":null,"ok":true,"requestId":"req-1","version":1})");
  auto listed = ask(envelope(token, kChannels) + " \t\r\n", "127.0.0.2");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["data"], (Json{{"items", Json::array()}}));
  auto refused = ask(envelope(token, {{"type", "messagesList"}, {"channelId", "c1"}, {"page", {{"limit", 5}}}}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->dump(),
            R"({"data":null,"error":{"code":"requestRejected","message":"The command failed or is no longer authorized. )"
            R"(Check the active workspace, grant, and resource permissions in Quorin Desktop."},"ok":false,"requestId":"req-1","version":1})");
}

TEST_F(ServerTest, ClosesSilentlyOnBadFramesTokensAndTrailingText) {
  std::string wrong_last = token;
  wrong_last.back() = wrong_last.back() == 'a' ? 'b' : 'a';
  for (const auto& body : {envelope(wrong_last, kGrantGet), envelope(token + "0", kGrantGet),
                           envelope(token, kGrantGet) + "x", std::string("{}")}) {
    EXPECT_FALSE(ask(body)) << body;
  }
  for (std::uint32_t n : {0u, 32'769u}) {
    LoopbackClient client(port);
    client.send_raw(std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                                static_cast<char>(n)});
    EXPECT_EQ(client.read_to_end(), "") << n;
  }
  // 32,768 bytes are read (then refused as a body that is not an envelope).
  LoopbackClient big(port);
  big.send_frame(std::string(32'768, ' '));
  EXPECT_EQ(big.read_to_end(), "");
}

TEST_F(ServerTest, FramesInPiecesAndReadLimits) {
  const auto frame = LoopbackClient::frame(envelope(token, kGrantGet));
  LoopbackClient pieces(port);
  pieces.send_raw(frame.substr(0, 2));
  std::this_thread::sleep_for(20ms);
  pieces.send_raw(frame.substr(2, 10));
  std::this_thread::sleep_for(20ms);
  pieces.send_raw(frame.substr(12));
  EXPECT_TRUE(pieces.answer());

  LoopbackClient silent(port);
  EXPECT_EQ(silent.read_to_end(), "") << "closed after the read limit";
  LoopbackClient stalled(port);
  stalled.send_raw(frame.substr(0, 4));
  EXPECT_EQ(stalled.read_to_end(), "");
}

TEST_F(ServerTest, TheNinthConnectionIsClosedAtOnceAndServedOnceOneEnds) {
  qa::server_limits().read = 5s;
  std::vector<std::unique_ptr<LoopbackClient>> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(std::make_unique<LoopbackClient>(port));
    open.back()->send_raw(std::string("\0\0", 2));  // holds its permit while it reads
  }
  // The eight are admitted one by one; wait until the server counts them all by probing.
  std::optional<std::string> ninth;
  LoopbackClient probe(port);
  ninth = probe.read_to_end();
  EXPECT_EQ(ninth, "") << "closed at once, unread";
  open.front()->send_raw(std::string("\0\0", 2));  // length 0: that connection ends
  EXPECT_EQ(open.front()->read_to_end(), "");
  std::optional<Json> served;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) served = ask(envelope(token, kGrantGet));
  EXPECT_TRUE(served);
}

TEST_F(ServerTest, AnswerSizeLimit) {
  // data is one string: the frame text is the fixed members plus the string's JSON text.
  const std::string fixed = qa::serialize_automation_response("req-1", Json(""));
  const std::size_t room = qa::kMaxAnswerBytes - fixed.size();
  for (std::size_t extra : {0u, 1u}) {
    scripted.answer = [&, extra](const ScriptedHost::Sent&) -> std::expected<Json, std::string> {
      return Json(std::string(room + extra, 'x'));
    };
    auto answer = ask(envelope(token, kChannels));
    EXPECT_EQ(answer.has_value(), extra == 0) << extra;
  }
}

TEST_F(ServerTest, TheConnectionLimitCancelsAnswersNothingAndFreesTheSlotAtOnce) {
  qa::server_limits().connection = 200ms;
  // The host calls may still be running or not yet begun when this body ends (the tear-down's
  // revocation waits for them), so the gate they wait on is shared, not a local.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();
  scripted.answer = [gate](const ScriptedHost::Sent&) -> std::expected<Json, std::string> {
    std::unique_lock lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->release; });
    return Json(1);
  };
  // Every slot is taken by a request whose work outlives the limit.
  std::vector<std::unique_ptr<LoopbackClient>> held;
  for (std::size_t i = 0; i < qa::kMaxConnections; ++i) {
    held.push_back(std::make_unique<LoopbackClient>(port));
    held.back()->send_frame(envelope(token, kChannels));
  }
  for (auto& client : held) EXPECT_EQ(client->read_to_end(), "") << "closed by the limit, unanswered";
  // The work is still stuck in the host, but the closed connections no longer hold their slots.
  qa::server_limits().connection = 10s;
  EXPECT_TRUE(ask(envelope(token, kGrantGet))) << "a connection right after the limit is served";
  {
    std::lock_guard lock(gate->m);
    gate->release = true;
  }
  gate->cv.notify_all();
}

TEST_F(ServerTest, RevocationClosesTheServerAndANewerGrantSurvivesTheOldClean_up) {
  const auto old_port = port;
  ASSERT_TRUE(enable({C::workspaceRead}).has_value());
  const auto new_token = credential()->at("token").get<std::string>();
  const auto new_port = static_cast<std::uint16_t>(credential()->at("port").get<int>());
  LoopbackClient old_client(old_port);
  if (old_client.connected()) {
    old_client.send_frame(envelope(token, kGrantGet));
    EXPECT_FALSE(old_client.answer());
  }
  port = new_port;
  EXPECT_TRUE(ask(envelope(new_token, kGrantGet))) << "the old server's clean-up left the new grant";
  EXPECT_TRUE(credential());
  ASSERT_EQ(qa::quorin_automation_revoke(*state).value(), "null");
  LoopbackClient after(new_port);
  if (after.connected()) {
    after.send_frame(envelope(new_token, kGrantGet));
    EXPECT_FALSE(after.answer());
  }
}

// The grant's deadline counts time the machine spent asleep: once its clock passes the deadline,
// the server closes and the published credential goes, though the system's timers saw no time pass.
TEST_F(AutomationTest, TheServerEndsAtTheDeadlineAfterSleep) {
  quorin::support::ManualClock clock;
  ASSERT_TRUE(enable({C::workspaceRead}, 1).has_value());
  const auto port = static_cast<std::uint16_t>(credential()->at("port").get<int>());
  {
    // An answer shows the server runs, its deadline timer armed.
    LoopbackClient probe(port);
    probe.send_frame(envelope(credential()->at("token").get<std::string>(), kGrantGet));
    ASSERT_TRUE(probe.answer());
  }
  clock.advance(61s);
  // No connection comes: the server must notice the deadline by itself.
  for (int i = 0; i < 100 && credential(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(credential()) << "the published credential outlived the grant";
  LoopbackClient client(port);
  EXPECT_FALSE(client.connected()) << "the listener outlived the grant";
}
