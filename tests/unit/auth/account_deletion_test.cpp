/*
 * Tests account deletion against a fake HTTP server and a test credential store. A deletion stores
 * a receipt with an operation id and a secret before it sends anything, so that later attempts and
 * status queries refer to the same operation. An accepted status is written back into the receipt
 * as its last response, and a completed one removes the receipt. The tests prepare receipt and
 * session, script the server's answers, then compare the result with what was sent and what is
 * still stored.
 */
#include "auth/account_deletion.hpp"

#include "auth_fixture.hpp"

namespace qa = quorin::auth;
namespace qf = quorin::fakes;

namespace {
constexpr const char* kDelete = "/api/mobile/account";
const char* kAccount = "account-deletion-receipt";
}  // namespace

class AccountDeletion : public quorin::testing::AuthTest {
 protected:
  // Reads the store anew on each call. Both dereferences need a stored receipt that parses, so
  // call this, and status_path() which builds on it, only after one has been created.
  qa::Json receipt() { return *quorin::json::parse_strict_ordered(*stored(kAccount)); }
  std::string status_path() { return "/api/mobile/account/deletion/" + receipt()["operationId"].get<std::string>(); }
  // GoogleTest builds a new fixture for each test, so no cached session carries over from one to
  // the next.
  qa::DesktopAuthState state;
};

TEST_F(AccountDeletion, NoReceiptMeansNullAndNothingSent) {
  auto r = qa::quorin_account_deletion_status();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AccountDeletion, OfflineFirstAttemptThenTheSameReceiptAgain) {
  store_refresh_token("rt");
  cache_session(state, "at", 600);
  auto settings = fake.settings();
  // Sends connections for api.quorin.test:443 to port 1 of the local machine instead, so the
  // attempt fails before there is any HTTP answer.
  settings.connect_to = {"api.quorin.test:443:127.0.0.1:1"};
  quorin::support::set_platform_settings_for_tests(settings);
  auto first = qa::quorin_delete_account(state);
  ASSERT_FALSE(first.has_value());
  EXPECT_FALSE(first.error().empty());
  EXPECT_FALSE(first.error().starts_with("Löschstatus")) << "the deletion request's text wins";
  // The retry must send this same id and secret, so the copy is taken before it runs.
  const auto stored_receipt = receipt();
  EXPECT_EQ(stored_receipt["operationId"].get<std::string>().size(), 32u);
  EXPECT_EQ(stored_receipt["receiptSecret"].get<std::string>().size(), 43u);
  EXPECT_TRUE(cached(state).has_value()) << "the session remains";

  fake.install();
  // An operation id that differs only by white space counts as the same.
  fake.on("DELETE", kDelete, [op = stored_receipt["operationId"].get<std::string>()](const qf::RecordedRequest&) {
    return qf::respond(202, R"({"operationId":"  )" + op + R"( ","status":"pending","receiptSecret":"echo"})");
  });
  auto second = qa::quorin_delete_account(state);
  ASSERT_TRUE(second.has_value()) << second.error();
  const auto sent = fake.requests();
  // The offline attempt never reached the fake, so the retry is the only request recorded.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer at");
  auto body = *quorin::json::parse_strict_ordered(sent[0].body);
  EXPECT_EQ(body["confirmPermanentDeletion"], true);
  EXPECT_EQ(body["operationId"], stored_receipt["operationId"]);
  EXPECT_EQ(body["receiptSecret"], stored_receipt["receiptSecret"]);
  // The server echoed a secret, and neither the result nor the stored last response may carry it.
  // The status is only pending, yet the session and the refresh token are gone: an accepted
  // deletion is enough to sign out.
  EXPECT_EQ((*second)["receiptSecret"], "");
  EXPECT_EQ((*second)["operationId"], stored_receipt["operationId"]);
  EXPECT_EQ(receipt()["lastResponse"]["status"], "pending");
  EXPECT_EQ(receipt()["lastResponse"]["receiptSecret"], "");
  EXPECT_FALSE(cached(state).has_value());
  EXPECT_FALSE(stored("refresh-token").has_value());
}

TEST_F(AccountDeletion, Deletion401FallsBackToTheStatusQuery) {
  cache_session(state, "at", 600);
  // Creates the receipt up front, because status_path() needs its operation id to register the
  // answer. The deletion then picks up this receipt instead of making another.
  ASSERT_TRUE(qa::ensure_deletion_receipt().has_value());
  fake.on("DELETE", kDelete, qf::respond(401, ""));
  // CompLeted has to count as completed, so the status is compared without regard to case.
  fake.on("GET", status_path(), qf::respond(200, R"({"status":"CompLeted","message":"Fertig"})"));
  auto r = qa::quorin_delete_account(state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["message"], "Fertig");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  const auto& q = sent[1];
  // The status query identifies itself by the receipt secret in its own header; the bearer token
  // that just met a 401 is not sent along.
  EXPECT_EQ(q.header_count("authorization"), 0u);
  EXPECT_EQ(q.header("accept"), "application/json");
  EXPECT_EQ(q.header("x-dorvi-app-id"), "quorin");
  EXPECT_EQ(q.header_count("x-dorvi-app-bundle-id"), 0u);
  EXPECT_EQ(q.header_count("x-dorvi-platform"), 0u);
  EXPECT_EQ(q.header("x-deletion-receipt-secret")->size(), 43u);
  EXPECT_FALSE(stored(kAccount).has_value()) << "completed removes the receipt";
  EXPECT_FALSE(cached(state).has_value());
  auto after = qa::quorin_account_deletion_status();
  EXPECT_TRUE(after.has_value() && after->is_null());
}

TEST_F(AccountDeletion, BothFailOrTheStatusIsRefused) {
  cache_session(state, "at", 600);
  ASSERT_TRUE(qa::ensure_deletion_receipt().has_value());
  fake.on("DELETE", kDelete, qf::respond(401, ""));
  fake.on("GET", status_path(), qf::respond(404, ""));
  // When both requests fail, the caller gets the text for the 401 and not the one for the 404. The
  // session stays, since nothing confirmed the deletion.
  EXPECT_EQ(qa::quorin_delete_account(state).error(), "Die Quorin-Sitzung ist abgelaufen.");
  EXPECT_TRUE(cached(state).has_value());

  // Registering the route again replaces the 401. A 200 is not enough by itself: a body for
  // another operation, or one that is no object, is an error and leaves the session in place.
  fake.on("DELETE", kDelete, qf::respond(200, R"({"operationId":"another-operation-1","status":"pending"})"));
  EXPECT_EQ(qa::quorin_delete_account(state).error(), "Der Lösch-Receipt gehört zu einer anderen Operation.");
  fake.on("DELETE", kDelete, qf::respond(200, R"([1])"));
  EXPECT_EQ(qa::quorin_delete_account(state).error(), "Der Löschstatus ist unvollständig.");
  EXPECT_TRUE(cached(state).has_value());
}

TEST_F(AccountDeletion, NotSignedInStoresTheReceiptAnyway) {
  auto r = qa::quorin_delete_account(state);
  // The receipt is stored before the session is looked up, so it exists afterwards although no
  // request went out.
  EXPECT_EQ(r.error(), "Keine gespeicherte Quorin-Sitzung vorhanden.");
  EXPECT_TRUE(stored(kAccount).has_value());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AccountDeletion, StatusQueryAnswersAndFallbacks) {
  ASSERT_TRUE(qa::ensure_deletion_receipt().has_value());
  const std::string path = status_path();
  struct Case {
    qf::FakeResponse answer;
    std::string error;
  };
  // No last response is stored yet, so each failure comes through as an error. These cases have to
  // run before the pending answer below, which is stored and from then on stands in for a failed
  // query. The texts are compared as prefixes because the second one goes on with a detail.
  const std::vector<Case> cases = {
      {qf::respond(404, ""), "Löschstatus antwortete mit Status 404."},
      {qf::respond(200, ""), "Löschstatus ist ungültig: "},
      {qf::respond(200, "[]"), "Der Löschstatus ist unvollständig."},
  };
  for (const auto& c : cases) {
    fake.on("GET", path, c.answer);
    auto r = qa::quorin_account_deletion_status();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  fake.on("GET", path, qf::respond(200, R"({"status":"pending","receiptSecret":"leak"})"));
  auto ok = qa::quorin_account_deletion_status();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)["receiptSecret"], "");
  // Now a failing query answers the stored last status.
  fake.on("GET", path, qf::respond(503, ""));
  auto last = qa::quorin_account_deletion_status();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)["status"], "pending");
  EXPECT_EQ((*last)["receiptSecret"], "");
}

TEST_F(AccountDeletion, BadStoredReceipts) {
  store->put("app.quorin.desktop", kAccount, "not json");
  EXPECT_EQ(qa::quorin_account_deletion_status().error(), "Der gespeicherte Lösch-Receipt ist ungültig.");
  EXPECT_EQ(qa::quorin_delete_account(state).error(), "Der gespeicherte Lösch-Receipt ist ungültig.");
  // Neither call overwrites the unreadable receipt with a new one.
  EXPECT_EQ(*stored(kAccount), "not json");
  // JSON that parses but holds unacceptable values gets a different text from a receipt that
  // cannot be parsed at all.
  store->put("app.quorin.desktop", kAccount, R"({"operationId":"short","receiptSecret":"s"})");
  EXPECT_EQ(qa::quorin_account_deletion_status().error(), "Der lokale Lösch-Receipt ist ungültig.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AccountDeletion, ApplyStatusOperationIdRule) {
  const qa::AccountDeletionReceipt given{"0123456789abcdef0123456789abcdef", std::string(43, 's'), std::nullopt};
  struct Case {
    std::string status;
    std::string error;  // empty: accepted
  };
  // An operation id that is blank or not a string counts as missing, and the receipt's own id is
  // filled in. Any other id must match in full: the fourth case differs only in its last
  // character.
  const Case cases[] = {
      {R"({"status":"pending"})", ""},
      {R"({"operationId":"   ","status":"pending"})", ""},
      {R"({"operationId":5,"status":"pending"})", ""},
      {R"({"operationId":"0123456789abcdef0123456789abcdeX"})", "Der Lösch-Receipt gehört zu einer anderen Operation."},
      {R"("completed")", "Der Löschstatus ist unvollständig."},
  };
  for (const auto& c : cases) {
    auto r = qa::apply_deletion_status(given, *quorin::json::parse_strict_ordered(c.status));
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.status;
      EXPECT_EQ((*r)["operationId"], given.operation_id);
      EXPECT_EQ((*r)["receiptSecret"], "");
      // The test never puts given into the store, so the receipt read here was written by
      // apply_deletion_status itself.
      EXPECT_EQ(receipt()["lastResponse"], *r) << "stored with the blanked secret";
    } else {
      EXPECT_EQ(r.error(), c.error) << c.status;
    }
  }
}
