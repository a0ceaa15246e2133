/*
 * Checks how a workspace API request is built and how its answer becomes a Value, Failed or
 * Unauthorized outcome, then how a 429 answer pauses later requests. The Sender cases register
 * answers on the fake platform, call the real sender and compare the outcome with what the fake
 * recorded. The pause outlives a single request, so the fixture clears it around each of those
 * cases. The Retry-After parser and the pause slots are tested directly, without the fixture.
 */
#include "workspace_fixture.hpp"

namespace qw = quorin::workspaces;
namespace qf = quorin::fakes;
using namespace std::chrono_literals;
using Kind = qw::WorkspaceApiOutcome::Kind;

namespace {
constexpr const char* kPath = "/api/workspaces/v1/ws1/teams";

// Works on its own copy of the response, so a case can wrap respond(...) inline; the header is
// appended and replaces nothing.
qf::FakeResponse with_header(qf::FakeResponse r, std::string name, std::string value) {
  r.headers.emplace_back(std::move(name), std::move(value));
  return r;
}
}  // namespace

class Sender : public quorin::testing::WorkspaceTest {
 protected:
  qw::WorkspaceApiOutcome send(const std::string& method = "GET", std::optional<qw::Json> body = std::nullopt) {
    return qw::send_workspace_api_request(method, kPath, "tok", body);
  }
};

TEST_F(Sender, HeadersBodyAndTarget) {
  fake.on("POST", kPath, qf::respond(201, R"({"b":1,"a":[true]})"));
  // The body is given with z before a, while the expected bytes have a first. The escape %41 must
  // reach the server as written, not decoded to A.
  auto out = qw::send_workspace_api_request("POST", std::string(kPath) + "?x=%41", "tok", qw::Json{{"z", 1}, {"a", "é"}});
  ASSERT_EQ(out.kind, Kind::Value) << out.error;
  EXPECT_EQ(out.value, (qw::Json{{"a", {true}}, {"b", 1}}));
  const auto sent = fake.requests().at(0);
  EXPECT_EQ(sent.host, "workspaces.quorin.test");
  EXPECT_EQ(sent.target, std::string(kPath) + "?x=%41");
  EXPECT_EQ(sent.header("accept"), "application/json");
  EXPECT_EQ(sent.header("x-dorvi-app-id"), "quorin");
  EXPECT_EQ(sent.header("x-quorin-device-id"), quorin::testing::kIid);
  EXPECT_EQ(sent.header("x-quorin-client-version"), "0.1.104");
  EXPECT_EQ(sent.header("x-dorvi-platform"), "windows");
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("user-agent"), "QuorinDesktop/0.1.104");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.body, R"({"a":"é","z":1})") << "members in byte order";
}

TEST_F(Sender, StatusTable) {
  struct Case {
    int status;
    std::string body;
    Kind kind;
    std::string text;
  };
  // 128 characters is the longest error code that is shown: the row with one more c, 129 in all,
  // loses its code but keeps its detail.
  const std::string code128(128, 'c');
  // An empty or blank 200 body is a null value, but a repeated member name makes the body invalid.
  // A string detail is used even when empty, so that 403 text ends right after the prefix; an
  // object or array falls back to the status sentence. A code that is empty, not a string or holds
  // a control character, U+0085 included, is left out.
  const Case cases[] = {
      {204, "", Kind::Value, ""},
      {200, " \r\n\t ", Kind::Value, ""},
      {200, "plain words", Kind::Failed, "Workspace API lieferte keine gültigen Daten."},
      {200, R"({"a":1,"a":2})", Kind::Failed, "Workspace API lieferte keine gültigen Daten."},
      {400, R"({"detail":"Kaputt.","errorCode":"bad-thing"})", Kind::Failed,
       "[workspace-http-status:400] [bad-thing] Kaputt."},
      {409, R"({"errorCode":"conflict"})", Kind::Failed,
       "[workspace-http-status:409] [conflict] Workspace API antwortete mit Status 409."},
      {403, R"({"detail":{"x":1}})", Kind::Failed, "[workspace-http-status:403] Workspace API antwortete mit Status 403."},
      {403, R"({"detail":[1]})", Kind::Failed, "[workspace-http-status:403] Workspace API antwortete mit Status 403."},
      {403, R"({"detail":""})", Kind::Failed, "[workspace-http-status:403] "},
      {422, R"({"detail":"d","errorCode":")" + code128 + "c\"}", Kind::Failed, "[workspace-http-status:422] d"},
      {422, R"({"detail":"d","errorCode":""})", Kind::Failed, "[workspace-http-status:422] d"},
      {422, R"({"detail":"d","errorCode":7})", Kind::Failed, "[workspace-http-status:422] d"},
      {422, R"({"detail":"d","errorCode":"a\tb"})", Kind::Failed, "[workspace-http-status:422] d"},
      {422, R"({"detail":"d","errorCode":"a\nb"})", Kind::Failed, "[workspace-http-status:422] d"},
      {422, R"({"detail":"d","errorCode":"a\u0085b"})", Kind::Failed, "[workspace-http-status:422] d"},
      {422, R"({"detail":"d","errorCode":")" + code128 + "\"}", Kind::Failed,
       "[workspace-http-status:422] [" + code128 + "] d"},
      {502, "<html>bad gateway</html>", Kind::Failed, "[workspace-http-status:502] Workspace API antwortete mit Status 502."},
      {302, "", Kind::Failed, "[workspace-http-status:302] Workspace API antwortete mit Status 302."},
      {401, R"({"detail":"x"})", Kind::Unauthorized, ""},
  };
  // Each round registers a new answer for the same GET path. A 429 row would not fit here, because
  // its pause would stop the rows after it.
  for (const auto& c : cases) {
    fake.on("GET", kPath, qf::respond(c.status, c.body));
    auto out = send();
    EXPECT_EQ(out.kind, c.kind) << c.status << " " << c.body;
    if (c.kind == Kind::Value) {
      EXPECT_TRUE(out.value.is_null());
    }
    if (c.kind == Kind::Failed) {
      EXPECT_EQ(out.error, c.text) << c.status << " " << c.body;
    }
  }
}

TEST_F(Sender, ARedirectIsNotFollowed) {
  fake.on("GET", kPath, with_header(qf::respond(307, ""), "Location", "https://workspaces.quorin.test/elsewhere"));
  auto out = send();
  EXPECT_EQ(out.error, "[workspace-http-status:307] Workspace API antwortete mit Status 307.");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(Sender, TransportFailureCarriesTheClientTextWithoutPrefix) {
  auto settings = fake.settings();
  // The entry reads host:port:connect-host:connect-port, so the connection for the workspace host
  // goes to port 1 on loopback and fails before there is any HTTP status to report.
  settings.connect_to = {"workspaces.quorin.test:443:127.0.0.1:1"};
  quorin::support::set_platform_settings_for_tests(settings);
  auto out = send();
  ASSERT_EQ(out.kind, Kind::Failed);
  EXPECT_FALSE(out.error.starts_with("[workspace-http-status:")) << out.error;
  EXPECT_FALSE(out.error.empty());
}

TEST_F(Sender, InstallationIdFailureIsPassedOnAndNothingIsSent) {
  // The fixture has stored an id already. It has to go first, so that the sender must create one
  // and runs into the failing write.
  store->entries.erase({"app.quorin.desktop", "installation-id"});
  store->failing_accounts = {"installation-id"};
  store->set_error = "locked";
  auto out = send();
  EXPECT_EQ(out.error, "Gerätekennung konnte nicht sicher gespeichert werden: locked");
  EXPECT_TRUE(fake.requests().empty());
}

TEST(RetryAfter, Table) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t seconds;
  };
  // Surrounding space, even U+2003, and one leading plus are accepted; zero, signs without a
  // positive number, trailing text and dates give 60. The largest 64-bit value is kept, and one
  // more overflows to 60. The last literal is split because the hex escape would otherwise take in
  // the 9.
  const Case cases[] = {{"120", 120},  {" 7 ", 7},      {"+5", 5},   {"0", 60},         {"-5", 60},
                        {"5a", 60},    {"", 60},        {"+", 60},   {"-", 60},         {"++5", 60},
                        {"Wed, 21 Oct 2015 07:28:00 GMT", 60},       {"18446744073709551615", 18446744073709551615ull},
                        {"18446744073709551616", 60},   {std::nullopt, 60}, {"\xE2\x80\x83" "9", 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(quorin::workspaces::retry_after_seconds(c.header), c.seconds) << c.header.value_or("<none>");
  }
}

TEST(RateLimitSlots, OnlyMoveLaterAndSaturate) {
  std::array<std::optional<quorin::support::MonotonicTime>, 2> slots;
  const auto t0 = quorin::support::MonotonicTime(std::chrono::hours(1000));
  qw::record_rate_limit_pause(slots, true, "100", t0);
  // This pause would end at t0 + 11 s, before the recorded t0 + 100 s, so the slot must not move.
  qw::record_rate_limit_pause(slots, true, "10", t0 + 1s);
  EXPECT_EQ(slots[0], t0 + 100s) << "the later end stays";
  EXPECT_FALSE(slots[1].has_value());
  // The number itself parses, but adding that many seconds to t0 would overflow the clock, so the
  // 60 s default applies.
  qw::record_rate_limit_pause(slots, false, "18446744073709551615", t0);
  EXPECT_EQ(slots[1], t0 + 60s) << "an end past the clock's range is 60 s";
}

TEST_F(Sender, A429PausesItsKindOnlyAndSendsNothingMeanwhile) {
  fake.on("GET", kPath, with_header(qf::respond(429, "{}"), "Retry-After", "120"));
  fake.on("POST", kPath, qf::respond(200, "{}"));
  EXPECT_EQ(send().error,
            "[workspace-http-status:429] Workspace-Anfragen sind vorübergehend pausiert. Erneuter Versuch in 120 Sekunden.");
  // Of 120 s, 89.5 s are left, and the message rounds up to 90.
  clock.advance(30500ms);
  EXPECT_EQ(send().error,
            "[workspace-http-status:429] Workspace-Anfragen sind vorübergehend pausiert. Erneuter Versuch in 90 Sekunden.");
  EXPECT_EQ(fake.count("GET", kPath), 1u) << "paused: nothing sent";
  EXPECT_EQ(send("POST").kind, Kind::Value) << "the other kind still goes out";
  // 30.5 s and 89.5 s make exactly 120 s: at its end time the pause no longer holds.
  clock.advance(89500ms);
  fake.on("GET", kPath, qf::respond(200, "[]"));
  EXPECT_EQ(send().kind, Kind::Value) << "the pause has passed";
}

TEST_F(Sender, A429WithoutUsableRetryAfterPausesSixtySeconds) {
  for (std::string header : {std::string(""), std::string("0"), std::string("5\xC3\xA4")}) {
    // Without this the second round would still be paused by the first and report the same 60
    // seconds, without its own header having been tested.
    quorin::workspaces::reset_workspace_rate_limit_for_tests();
    auto r = qf::respond(429, "");
    if (!header.empty()) r.headers.emplace_back("Retry-After", header);
    fake.on("PUT", kPath, r);
    EXPECT_EQ(send("PUT", qw::Json::object()).error,
              "[workspace-http-status:429] Workspace-Anfragen sind vorübergehend pausiert. Erneuter Versuch in 60 Sekunden.")
        << header;
  }
}

TEST_F(Sender, ALaterPauseOfTheSameKindWinsOverAShorterOne) {
  // The first request is on its way when the second records 100 s; its own 10 s answer keeps 100.
  std::atomic<bool> second_done{false};
  // Holds the DELETE answer back until the PATCH has recorded its pause. The wait ends after 400
  // rounds of 5 ms, about two seconds, so a failing test does not hang.
  fake.on("DELETE", kPath, [&](const qf::RecordedRequest&) {
    for (int i = 0; i < 400 && !second_done; ++i) std::this_thread::sleep_for(5ms);
    return with_header(qf::respond(429, ""), "Retry-After", "10");
  });
  fake.on("PATCH", kPath, with_header(qf::respond(429, ""), "Retry-After", "100"));
  qw::WorkspaceApiOutcome first;
  std::thread t([&] { first = send("DELETE"); });
  // The PATCH may start once the fake has seen the DELETE; any earlier, its pause could stop the
  // DELETE from being sent at all.
  for (int i = 0; i < 400 && fake.count("DELETE", kPath) == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_NE(send("PATCH", qw::Json::object()).error.find("in 100 Sekunden"), std::string::npos);
  second_done = true;
  // The thread writes `first`, so it must have ended before the outcome is read.
  t.join();
  EXPECT_EQ(first.error,
            "[workspace-http-status:429] Workspace-Anfragen sind vorübergehend pausiert. Erneuter Versuch in 100 Sekunden.");
}
