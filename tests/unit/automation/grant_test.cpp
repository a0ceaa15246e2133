/*
 * Follows a grant from its configuration to its end: decoding, enabling, status, storage failures,
 * expiry and revocation. Enabling validates its input and the membership first, and only then ends
 * the old grant, removes its record and publishes a new one; the tests pin that order by failing
 * one step at a time. Revocation empties the grant slot, waits at the request gate for running
 * requests and then removes the stored record. Status reads the slot and the clock without waiting
 * at the gate.
 */
#include <future>
#include <thread>

#include "auth/automation_revoke.hpp"
#include "automation_fixture.hpp"
#include "fixtures/stuck_tasks.hpp"
#include "support/clock.hpp"

using namespace quorin::testing;
using C = qa::ap::Capability;
using namespace std::chrono_literals;

namespace {
constexpr std::string_view kConfig = "Choose capabilities and a duration between 1 and 480 minutes.";
}

// Decoding checks only shape and number type. Durations of 0 and 481 pass here because the range
// of 1 to 480 is enforced by enable, while 65536 fails because it does not fit 16 bits. The array
// form needs exactly three elements, and the object form takes no extra or absent members.
TEST(GrantConfigDecoding, ShapesAndNumbers) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"workspaceId":"w","capabilities":["messagesRead"],"durationMinutes":5})", true},
      {R"(["w",[],0])", true},
      {R"({"workspaceId":"w","capabilities":[],"durationMinutes":481})", true},
      {R"({"workspaceId":"w","capabilities":[],"durationMinutes":5,"x":1})", false},
      {R"({"workspaceId":"w","capabilities":[]})", false},
      {R"({"workspaceId":"w","capabilities":[],"durationMinutes":65536})", false},
      {R"({"workspaceId":"w","capabilities":[],"durationMinutes":1.5})", false},
      {R"({"workspaceId":"w","capabilities":[],"durationMinutes":-1})", false},
      {R"({"workspaceId":"w","capabilities":["nope"],"durationMinutes":5})", false},
      {R"(["w",[],5,1])", false},
      {R"(["w",[]])", false},
      {R"("w")", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qa::deserialize_grant_config(Json::parse(c.text)).has_value(), c.ok) << c.text;
  }
}

TEST(GrantHelpers, TokensSecondsAndRecord) {
  auto token = qa::generate_hex_token(32);
  // Each byte becomes two hex digits, so 32 bytes give 64 characters.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(qa::generate_hex_token(0), "");
  // A time before the epoch is held at 0, since an unsigned count would wrap to a huge value. Part
  // seconds are dropped: 1500 ms gives 1.
  EXPECT_EQ(qa::get_unix_seconds(std::chrono::system_clock::time_point{} - 5s), 0u);
  EXPECT_EQ(qa::get_unix_seconds(std::chrono::system_clock::time_point{} + 1500ms), 1u);
  std::string out;
  // An expiry of 5,000,000,000 does not fit 32 bits, so it shows that the field is written in
  // full. The text is compared whole because the member order is part of the expected record.
  ASSERT_TRUE(qa::serialize_local_automation_credential({8080, "ab", "ws_1", 5'000'000'000ull}, out));
  EXPECT_EQ(out, R"({"port":8080,"token":"ab","workspaceId":"ws_1","expiresAtUnix":5000000000})");
  auto id = qa::uuid_v4_text();
  ASSERT_EQ(id.size(), 36u);
  // The groups are 8-4-4-4-12 digits, so the first hyphen is at index 8 and the version digit at 8
  // + 1 + 4 + 1 = 14.
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id[8], '-');
}

TEST_F(AutomationTest, EnableRefusesBadInputAndLeavesTheGrantInForce) {
  ASSERT_TRUE(enable({C::messagesRead}).has_value());
  // Snapshots of the first grant. No refusal below may change them, so they are compared once at
  // the end.
  const auto before = credential();
  const auto status_before = qa::quorin_automation_status(*state);

  // Ten different capabilities, one more than the nine that enable accepts.
  const std::vector<C> all = {C::workspaceRead, C::messagesRead,   C::messagesWrite,   C::filesRead,
                              C::filePermissionsWrite, C::meetingsRead, C::meetingsWrite, C::invitationsRead,
                              C::invitationsWrite, C::navigation};
  EXPECT_EQ(enable({C::messagesRead}, 0).error(), kConfig);
  EXPECT_EQ(enable({C::messagesRead}, 481).error(), kConfig);
  EXPECT_EQ(enable({}).error(), kConfig);
  EXPECT_EQ(enable(all).error(), kConfig);
  // The limit counts entries, not distinct values: ten copies of one capability are refused too.
  EXPECT_EQ(enable(std::vector<C>(10, C::messagesRead)).error(), kConfig);
  // Counted again here so that the next check shows an overlong workspace id is refused before the
  // bootstrap is asked for.
  const auto sent = scripted.sent_count();
  EXPECT_EQ(enable({C::messagesRead}, 30, std::string(129, 'a')).error(), std::string(qa::ap::kIdentifierMessage));
  EXPECT_EQ(scripted.sent_count(), sent) << "refused before any request";

  // Four ways to lack a usable membership id: a null answer, no membership, an id that is a number
  // and an empty id.
  for (Json bootstrap : {Json(nullptr), Json::object(), Json{{"currentMembership", {{"membershipId", 7}}}},
                         Json{{"currentMembership", {{"membershipId", ""}}}}}) {
    scripted.bootstrap = bootstrap;
    EXPECT_EQ(enable({C::messagesRead}).error(), "Workspace membership is unavailable.") << bootstrap.dump();
  }
  auto failing = scripted.host();
  failing->send_workspace_request = [](auto, auto, auto, auto&) -> std::expected<Json, std::string> {
    // Unlike a malformed bootstrap, a failed request keeps its own error text, with the status
    // prefix intact.
    return std::unexpected(std::string("[workspace-http-status:503] down"));
  };
  EXPECT_EQ(qa::quorin_automation_enable(state, failing, {"ws_1", {C::messagesRead}, 5}).error(),
            "[workspace-http-status:503] down");

  EXPECT_EQ(qa::quorin_automation_status(*state), status_before);
  EXPECT_EQ(credential(), before);
}

TEST_F(AutomationTest, EnableStoresTheRecordAndAnswersTheStatus) {
  // Read before enabling, so the expiry can be bracketed: 480 minutes are 28,800 seconds, and the
  // second reading after the call allows for the time enabling took.
  const auto wall = qa::get_unix_seconds();
  // The upper limits of both rules at once, nine entries and 480 minutes. The repeats are kept, as
  // the size check below shows.
  auto status = enable(std::vector<C>(9, C::messagesRead), 480);
  ASSERT_TRUE(status.has_value()) << status.error();
  // ordered_json keeps the order of the text; plain Json would sort the keys and put capabilities
  // first.
  auto answer = nlohmann::ordered_json::parse(*status);
  EXPECT_EQ(answer.begin().key(), "enabled");
  EXPECT_EQ(answer["capabilities"].size(), 9u);
  const auto expires = answer["expiresAtUnix"].get<std::uint64_t>();
  EXPECT_GE(expires, wall + 28'800);
  EXPECT_LE(expires, qa::get_unix_seconds() + 28'800);
  auto record = credential();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->at("expiresAtUnix"), expires);
  EXPECT_EQ(record->at("workspaceId"), "ws_1");
  EXPECT_EQ(record->at("token").get<std::string>().size(), 64u);
  EXPECT_GT(record->at("port").get<int>(), 0);
  EXPECT_EQ(*status, qa::quorin_automation_status(*state));

  // A second enable replaces grant and record.
  ASSERT_TRUE(enable({C::messagesRead, C::workspaceRead, C::messagesRead}).has_value());
  EXPECT_NE(credential()->at("token"), record->at("token"));
  // Order and duplicates come back as they were given.
  EXPECT_EQ(qa::quorin_automation_status(*state).find(R"("capabilities":["messagesRead","workspaceRead","messagesRead"])") !=
                std::string::npos,
            true);
}

// The old record is removed before the new one is saved. A failed save therefore leaves no grant
// and no record, and a failed removal leaves no grant but keeps the old record.
TEST_F(AutomationTest, StorageFailuresEndTheOldGrantAndStoreNothing) {
  ASSERT_TRUE(enable({C::messagesRead}).has_value());
  store->set_error = "locked";
  EXPECT_EQ(enable({C::messagesRead}).error(), "Local automation credential could not be saved.");
  EXPECT_EQ(qa::quorin_automation_status(*state), R"({"enabled":false,"workspaceId":null,"capabilities":[],"expiresAtUnix":null})");
  EXPECT_FALSE(credential());
  store->set_error.reset();
  ASSERT_TRUE(enable({C::messagesRead}).has_value());
  store->remove_error = "denied";
  EXPECT_EQ(enable({C::messagesRead}).error(), "The local credential could not be removed; access has been revoked.");
  EXPECT_FALSE(state->grant);
  EXPECT_TRUE(credential()) << "the old record stays when its removal failed";
  // There is no grant left to revoke, yet the removal is tried again and its failure reported, so
  // a caller can repeat the call until the record is gone.
  EXPECT_EQ(qa::quorin_automation_revoke(*state).error(),
            "The local credential could not be removed; access has been revoked.");
  store->remove_error.reset();
  store->open_error = "no bus";
  // Failing to open the store has a message of its own, apart from failing to remove the record.
  EXPECT_EQ(qa::quorin_automation_revoke(*state).error(), "System credential storage is unavailable.");
  store->open_error.reset();
  EXPECT_EQ(qa::quorin_automation_revoke(*state).value(), "null");
  EXPECT_EQ(qa::quorin_automation_revoke(*state).value(), "null") << "twice, without a record";
  EXPECT_FALSE(credential());
}

TEST_F(AutomationTest, DeadlineEndsTheStatusExactlyAtItsInstant) {
  // Created before enabling, so the one-minute deadline is measured on this clock: still enabled
  // at 59 seconds, ended at exactly 60.
  quorin::support::ManualClock clock;
  ASSERT_TRUE(enable({C::messagesRead}, 1).has_value());
  clock.advance(59s);
  EXPECT_NE(qa::quorin_automation_status(*state).find(R"("enabled":true)"), std::string::npos);
  clock.advance(1s);
  EXPECT_NE(qa::quorin_automation_status(*state).find(R"("enabled":false)"), std::string::npos);
  // Status decides by comparing the clock with the deadline; it does not empty the slot itself.
  EXPECT_TRUE(state->grant) << "the slot still holds it until the clean-up";
}

TEST_F(AutomationTest, RevokeWaitsForARunningRequestWhileStatusAnswers) {
  ASSERT_TRUE(enable({C::messagesRead}).has_value());
  // Held by the test in place of a request, so the revocation cannot get the gate until the
  // matching unlock_shared below.
  state->request_gate.lock_shared();  // a running request
  auto revoke = std::async(std::launch::async, [&] { return qa::quorin_automation_revoke(*state); });
  while (!state->request_gate.writer_present()) std::this_thread::yield();
  // The loop above has seen the writer at the gate, so this shows a revocation that is really
  // waiting and not a thread that has yet to start.
  EXPECT_EQ(revoke.wait_for(0s), std::future_status::timeout);
  // Already disabled although the revocation has not finished: the slot is emptied before the
  // wait, so new requests find no grant.
  EXPECT_NE(qa::quorin_automation_status(*state).find(R"("enabled":false)"), std::string::npos);
  // Writers are preferred: a new request waits behind the revocation.
  qa::CancelToken cancel;
  auto reader = std::async(std::launch::async, [&] { return state->request_gate.lock_shared(&cancel); });
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  cancel.cancel();
  // A false result means the shared lock was not taken, so the reader must not release it.
  EXPECT_FALSE(reader.get()) << "cancellation ends the wait";
  // The last shared holder leaves, which lets the revocation in to remove the record and finish.
  state->request_gate.unlock_shared();
  EXPECT_EQ(revoke.get().value(), "null");
  EXPECT_FALSE(credential());
}

// Requests waiting behind a revocation, and a clean-up waiting for running requests, hold no
// worker; a connection's cancel still ends a request's wait.
TEST(RequestGate, WaitersHoldNoWorkerAndCancelEndsAWait) {
  quorin::Runtime rt(two_workers());
  qa::RequestGate gate;
  qa::CancelToken cancels[6];
  std::atomic<int> admitted{0}, refused{0};
  StuckTasks readers(rt);
  gate.lock();  // a revocation removing the credential
  readers.spawn(6, [&](int i) {
    // Returns without unlock_shared because a cancelled wait never acquired the gate.
    if (!gate.lock_shared(&cancels[i])) return void(++refused);
    ++admitted;
    gate.unlock_shared();
  });
  // The gate is still locked here, so the quick task can finish first only if the six waiting
  // readers have not used up the workers.
  EXPECT_TRUE(readers.quick_task_answered_first());
  for (int i = 0; i < 2; ++i) cancels[i].cancel();
  EXPECT_TRUE(readers.all_finished(2));
  // Two of six waits are cancelled while the gate stays locked, so none is admitted yet; the other
  // four get in after the unlock.
  EXPECT_EQ(refused.load(), 2);
  EXPECT_EQ(admitted.load(), 0);
  gate.unlock();
  EXPECT_TRUE(readers.all_finished(6));
  EXPECT_EQ(admitted.load(), 4);

  StuckTasks cleanups(rt);
  gate.lock_shared();  // a running request
  cleanups.spawn(3, [&](int) {
    // The gate works as a standard lock for exclusive use, and the three clean-ups take it one
    // after another once the shared holder leaves.
    std::lock_guard exclusive(gate);
  });
  EXPECT_TRUE(cleanups.quick_task_answered_first());
  gate.unlock_shared();
  EXPECT_TRUE(cleanups.all_finished(3));
  // Shut down explicitly while the gate and the cancel tokens still exist: they are declared after
  // the runtime and so are destroyed before it.
  rt.shutdown();
}

TEST_F(AutomationTest, SignOutRevocationStopsAtNothing) {
  ASSERT_TRUE(enable({C::messagesRead}).has_value());
  store->remove_error = "denied";
  // Sign-out reports the failed removal, but the grant has already left the slot by then, so a
  // storage error cannot keep it alive.
  EXPECT_FALSE(quorin::auth::revoke_automation_grant(*state).has_value());
  EXPECT_FALSE(state->grant);
}
