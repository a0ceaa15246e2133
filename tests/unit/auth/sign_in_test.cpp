/*
 * Runs the browser sign-in from the authorize URL to the stored session, with the test playing the
 * browser. The opener receives the URL, reads state and redirect port from it and sends a raw
 * request to the loopback listener; the code from that callback is then exchanged at the fake
 * server, and the delegations are fetched with the new token. Further tests drive the wait for the
 * callback on its own, inside runtime tasks and across a jump of the clock. Limits follow the
 * fixture's manual clock, so tests that let one pass must move it themselves.
 */
#include "auth/sign_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "auth_fixture.hpp"
#include "fixtures/stuck_tasks.hpp"
#include "support/clock.hpp"
#include "support/whatwg_url.hpp"

namespace qa = quorin::auth;
namespace qf = quorin::fakes;
namespace qs = quorin::support;
using quorin::testing::token_answer;
using namespace std::chrono_literals;

namespace {

constexpr const char* kExchange = "/api/mobile/auth/desktop/token";
constexpr const char* kDelegations = "/api/mobile/producer-delegations";
constexpr const char* kRefresh = "/api/mobile/auth/refresh";

// What the simulated browser learns from the authorize URL; the port is the one in its
// redirect_uri, where the callback has to go.
struct Authorize {
  std::string url;
  std::map<std::string, std::string> query;
  int port = 0;
};

Authorize read_authorize(const std::string& url) {
  Authorize a;
  a.url = url;
  auto parsed = quorin::url::parse(url);
  // The map keeps one value per key, so a repeated parameter would leave only the last.
  for (const auto& [k, v] : quorin::url::parse_form_urlencoded(parsed->query.value_or(""))) a.query[k] = v;
  a.port = quorin::url::parse(a.query["redirect_uri"])->port.value_or(0);
  return a;
}

// Connects to the loopback listener, sends `request` (nothing when empty) and keeps the reply.
std::string send_raw(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The returned text doubles as a signal: one test expects it to prove that the port is closed.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test program. The half-close after it tells the listener that no more is coming,
  // while the reply can still be read.
  if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // A listener that never answers ends the read after five seconds; whatever arrived until then is
  // returned.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

// A browser that answers the authorize page by requesting what `make_request` builds from it.
struct Browser {
  // Left empty, the browser opens the page but never calls back, which is how the time limit is
  // tested.
  std::function<std::string(const Authorize&)> make_request;
  std::optional<Authorize> seen;
  std::string reply;
  std::thread thread;

  qa::SignInOptions options(std::chrono::milliseconds limit = 10s) {
    qa::SignInOptions o;
    o.callback_limit = limit;
    // The lambda holds a pointer to this object, so the Browser must outlive the sign-in that uses
    // these options.
    o.open_url = [this](const std::string& url) -> std::expected<void, std::string> {
      seen = read_authorize(url);
      if (make_request) {
        // The callback runs on its own thread because the opener has to return before the sign-in
        // can go on to receive it. The parsed URL is copied in, so the thread does not depend on
        // `seen`.
        thread = std::thread([this, a = *seen] { reply = send_raw(a.port, make_request(a)); });
      }
      return {};
    };
    return o;
  }
  ~Browser() {
    // Covers tests that do not join themselves; destroying a joinable thread would terminate the
    // program. Tests that read `reply` join first, since the thread writes it.
    if (thread.joinable()) thread.join();
  }
};

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

}  // namespace

// The example pair from the standard: the challenge is the SHA-256 of the verifier in base64url
// without padding, so 32 bytes give 43 characters.
TEST(SignInPieces, Rfc7636AppendixBChallenge) {
  EXPECT_EQ(qa::derive_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The same 369 is written out as Content-Length in the expected answer of the end-to-end test, so
// a changed page needs both numbers changed.
TEST(SignInPieces, ConfirmationPageIs369Bytes) { EXPECT_EQ(qa::kConfirmationBody.size(), 369u); }

class SignIn : public quorin::testing::AuthTest {
 protected:
  // Sets the answers for a sign-in that succeeds. Tests that need a failure register another
  // answer for the same route afterwards.
  void SetUp() override {
    AuthTest::SetUp();
    store_installation_id("0123456789abcdef0123456789abcdef");
    fake.on("POST", kExchange, qf::respond(200, token_answer("at-1", "rt-1", 3600, R"({"user":"signed-in"})")));
    fake.on("GET", kDelegations, qf::respond(200, R"({"delegations":[{"producerId":"p1"}]})"));
  }
  qa::DesktopAuthState state;
};

TEST_F(SignIn, EndToEndWithTheLoopbackCallback) {
  Browser browser;
  // The request is unusual on purpose: POST, HTTP/1.0, no headers and a second code. The first
  // code counts, and form decoding turns "c%2Bd+e" into "c+d e".
  browser.make_request = [](const Authorize& a) {
    return "POST /oauth/callback?code=c%2Bd+e&state=" + a.query.at("state") + "&code=second HTTP/1.0\r\n\r\n";
  };
  auto result = qa::desktop_sign_in(state, browser.options());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(qa::serialize_auth_status(*result),
            R"({"authenticated":true,"session":{"user":"signed-in"},"delegations":[{"producerId":"p1"}]})");
  // The page and the parsed URL are read below, so the browser thread must have finished.
  browser.thread.join();

  // The authorize request.
  const auto& a = *browser.seen;
  EXPECT_TRUE(a.url.starts_with("https://signin.quorin.test/oauth/authorize?client_id=quorin-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
      << a.url;
  EXPECT_NE(a.url.find("%2Foauth%2Fcallback&state="), std::string::npos);
  EXPECT_EQ(a.query.at("state").size(), 43u);
  EXPECT_EQ(a.query.at("code_challenge").size(), 43u);
  EXPECT_EQ(a.query.at("code_challenge_method"), "S256");
  EXPECT_EQ(a.query.at("installation_id"), "0123456789abcdef0123456789abcdef");

  // The browser's answer: exact headers and the page.
  EXPECT_EQ(browser.reply, std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 369\r\n"
                                       "Cache-Control: no-store\r\nConnection: close\r\n\r\n") +
                               std::string(qa::kConfirmationBody));

  // The exchange carries the decoded first code, the verifier behind the challenge and the same redirect.
  const auto sent = fake.requests();
  // The order of the requests matters: the exchange comes first and without a bearer, the
  // delegations second with the token just received.
  ASSERT_EQ(sent[0].path, kExchange);
  EXPECT_EQ(sent[0].header_count("authorization"), 0u);
  auto body = *quorin::json::parse_strict_ordered(sent[0].body);
  EXPECT_EQ(body["grantType"], "authorization_code");
  EXPECT_EQ(body["clientId"], "quorin-desktop");
  EXPECT_EQ(body["authorizationCode"], "c+d e");
  // Must equal the address from the authorize request, as OAuth ties the code to it.
  EXPECT_EQ(body["redirectUri"], a.query.at("redirect_uri"));
  // The verifier itself never appears in the authorize URL. Hashing the one sent here and
  // comparing it with the earlier challenge shows that the two belong together.
  EXPECT_EQ(qa::derive_code_challenge(body["codeVerifier"].get<std::string>()), a.query.at("code_challenge"));
  EXPECT_EQ(body["codeVerifier"].get<std::string>().size(), 64u);
  EXPECT_EQ(body["deviceId"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(body["pushEnvironment"], "production");

  EXPECT_EQ(stored("refresh-token"), "rt-1");
  EXPECT_EQ(cached(state)->access_token, "at-1");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer at-1");
  // The running mark must be gone after success, or the next attempt would be turned away as a
  // second sign-in.
  EXPECT_FALSE(state.session_slot->value.sign_in_running);
}

TEST_F(SignIn, CallbackTable) {
  struct Case {
    std::string name;
    std::function<std::string(const Authorize&)> request;
    std::string error;
  };
  const auto cb = [](const std::string& query) {
    return [query](const Authorize& a) {
      std::string q = query;
      // Replaces the five letters of the placeholder by the state of this attempt, which is known
      // only once the browser has been opened.
      if (auto pos = q.find("STATE"); pos != std::string::npos) q.replace(pos, 5, a.query.at("state"));
      return get("/oauth/callback" + q);
    };
  };
  // The table also fixes the order of the checks: the path comes first, then the code, then the
  // state. A callback with neither code nor state therefore reports the missing confirmation and
  // not the mismatch. "Unvollständig" stands for a request without a target, "ungültig" for one
  // whose target cannot be read, such as the byte FF or a port above 65535.
  const std::vector<Case> cases = {
      {"other path", [](const Authorize&) { return get("/favicon.ico"); }, "Anmeldeantwort wurde an einen unbekannten Pfad gesendet."},
      {"trailing slash", [](const Authorize& a) { return get("/oauth/callback/?code=c&state=" + a.query.at("state")); },
       "Anmeldeantwort wurde an einen unbekannten Pfad gesendet."},
      {"upper case", [](const Authorize& a) { return get("/OAuth/callback?code=c&state=" + a.query.at("state")); },
       "Anmeldeantwort wurde an einen unbekannten Pfad gesendet."},
      {"missing code", cb("?error=access_denied&state=STATE"), "Die Anmeldung wurde nicht bestätigt."},
      {"empty code", cb("?code=&state=STATE"), "Die Anmeldung wurde nicht bestätigt."},
      {"no code, no state", cb(""), "Die Anmeldung wurde nicht bestätigt."},
      {"wrong state", cb("?code=c&state=other"), "Die Anmeldung konnte nicht sicher zugeordnet werden."},
      {"no state", cb("?code=c"), "Die Anmeldung konnte nicht sicher zugeordnet werden."},
      {"empty state", cb("?code=c&state="), "Die Anmeldung konnte nicht sicher zugeordnet werden."},
      {"empty connection", [](const Authorize&) { return std::string(); }, "Anmeldeantwort ist unvollständig."},
      {"request line only", [](const Authorize&) { return std::string("GET\r\n\r\n"); }, "Anmeldeantwort ist unvollständig."},
      {"invalid UTF-8", [](const Authorize& a) { return get("/oauth/callback?code=\xFF&state=" + a.query.at("state")); },
       "Anmeldeantwort ist ungültig."},
      {"bad port", [](const Authorize&) { return get(":99999/oauth/callback"); }, "Anmeldeantwort ist ungültig."},
  };
  // All rounds share one state object, so each also shows that the failed attempt before it left
  // nothing behind to block a new one.
  for (const auto& c : cases) {
    Browser browser;
    browser.make_request = c.request;
    auto result = qa::desktop_sign_in(state, browser.options());
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    browser.thread.join();
    // The listener closes without a word, so a refused callback never shows the confirmation page.
    EXPECT_EQ(browser.reply, "") << c.name << ": no page is written";
  }
  // Counted over the whole table: a refused callback must not lead to a token exchange.
  EXPECT_EQ(fake.count("POST", kExchange), 0u);
  EXPECT_FALSE(stored("refresh-token").has_value());
}

TEST_F(SignIn, PercentEncodedStateAndUtf8CutInsideACharacter) {
  Browser browser;
  browser.make_request = [](const Authorize& a) {
    std::string s = a.query.at("state");
    std::string encoded;
    // Encodes each hyphen of the state, so the comparison has to be made on the decoded value. The
    // code also follows the state here, which shows that their order does not matter.
    for (char ch : s) encoded += ch == '-' ? std::string("%2D") : std::string(1, ch);
    return get("/oauth/callback?state=" + encoded + "&code=abc");
  };
  auto ok = qa::desktop_sign_in(state, browser.options());
  ASSERT_TRUE(ok.has_value()) << ok.error();
  browser.thread.join();

  Browser cut;
  cut.make_request = [](const Authorize& a) {
    std::string r = get("/oauth/callback?code=c&state=" + a.query.at("state")) + "X-Pad: ";
    // Pads the request to 8191 bytes. The first byte of the two-byte "ä" is then number 8192 and
    // the second lies beyond it, so a read of 8192 bytes ends inside the character and is not
    // valid UTF-8.
    r.append(8192 - r.size() - 1, 'a');
    return r + "\xC3\xA4";  // the one read ends after the first byte of "ä"
  };
  auto failed = qa::desktop_sign_in(state, cut.options());
  EXPECT_EQ(failed.error(), "Anmeldeantwort ist ungültig.");
}

// Moves the fixture's manual clock on at the pace of real time while it lives: for the waits whose
// limits the test lets pass.
class RealPace {
 public:
  // Keeps a reference to the clock, which must therefore outlive this object.
  explicit RealPace(quorin::support::ManualClock& clock)
      : thread_([this, &clock] {
          while (!stop_) {
            std::this_thread::sleep_for(5ms);
            clock.advance(5ms);
          }
        }) {}
  // The flag has to be set before the join, or the loop would never end; the wait is then about
  // one 5 ms step.
  ~RealPace() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before the thread, because members are initialised in that order and the thread reads
  // the flag as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(SignIn, SecondSignInWhileOneRunsAndTheTimeLimit) {
  RealPace pace(clock);
  Browser slow;  // never calls back
  std::expected<qa::DesktopSession, std::string> first;
  std::thread t([&] { first = qa::desktop_sign_in(state, slow.options(1500ms)); });
  // Waits up to two seconds for the first sign-in to open its browser, so the second is certain to
  // meet a running one.
  for (int i = 0; i < 200 && !slow.seen; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(slow.seen.has_value());
  Browser second;
  auto refused = qa::desktop_sign_in(state, second.options());
  EXPECT_EQ(refused.error(), "Eine Anmeldung läuft bereits.");
  // The second attempt has to be refused before its browser is opened, or the user would see a
  // page that leads nowhere.
  EXPECT_FALSE(second.seen.has_value());
  // The result is written by the thread, so it may be read only after the join.
  t.join();
  EXPECT_EQ(first.error(), "Die Anmeldung wurde nicht rechtzeitig abgeschlossen.");
  EXPECT_EQ(send_raw(slow.seen->port, "GET / HTTP/1.1\r\n\r\n"), "connect failed") << "the port is closed";

  Browser next;
  next.make_request = [](const Authorize& a) { return get("/oauth/callback?code=c&state=" + a.query.at("state")); };
  EXPECT_TRUE(qa::desktop_sign_in(state, next.options()).has_value()) << "a new sign-in starts normally";
}

// A loopback listener with an OS-chosen port.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  Listener() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd); }
};

// Callbacks awaited in tasks hold no worker: a quick task is answered while four sign-ins wait for
// their browsers; each then gets its code, and a task's time limit still ends its wait.
TEST_F(SignIn, AwaitedCallbacksHoldNoWorker) {
  RealPace pace(clock);
  quorin::Runtime rt(quorin::testing::two_workers());
  quorin::testing::StuckTasks tasks(rt);
  Listener listeners[4];
  std::string results[4];
  // Each task writes only the slot of its own index, and the results are read after all four are
  // reported finished.
  tasks.spawn(4, [&](int i) {
    bool late = false;
    // The limit is a point on the monotonic clock and not a duration, so it must be worked out
    // when the wait begins.
    auto code = qa::receive_login_callback(listeners[i].fd, "st", quorin::support::monotonic_now() + 60s, &late);
    results[i] = code ? *code : code.error();
  });
  // Four waits outnumber the two workers asked for above. If each wait blocked its worker, the
  // quick task would find none free.
  EXPECT_TRUE(tasks.quick_task_answered_first());
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(send_raw(listeners[i].port, get("/oauth/callback?state=st&code=c" + std::to_string(i))), "connect failed");
  EXPECT_TRUE(tasks.all_finished(4));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i], "c" + std::to_string(i));

  // Nobody connects to this one, so only the 100 ms limit can end the wait.
  Listener silent;
  std::promise<std::string> timed_out;
  rt.spawn([&] {
    bool late = false;
    auto code = qa::receive_login_callback(silent.fd, "st", quorin::support::monotonic_now() + 100ms, &late);
    timed_out.set_value(code ? *code : code.error());
  });
  auto answer = timed_out.get_future();
  // Bounded, so a wait that never ends fails the test instead of hanging it.
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "Die Anmeldung wurde nicht rechtzeitig abgeschlossen.");
  // The tasks hold references to locals declared after the runtime, which are destroyed before it;
  // it is therefore shut down while they still exist.
  rt.shutdown();
}

// The wait for the browser counts time the machine spent asleep: once the monotonic clock, which
// counts suspend, passes the limit, the attempt ends though the system's own timers saw no time pass.
TEST_F(SignIn, TheCallbackLimitCountsTimeSpentAsleep) {
  Listener listener;
  // No pace thread here: the manual clock stands still until the test moves it.
  const auto deadline = quorin::support::monotonic_now() + 1800s;
  auto waiting = std::async(std::launch::async, [&] {
    bool late = false;
    auto code = qa::receive_login_callback(listener.fd, "st", deadline, &late);
    return code ? *code : code.error();
  });
  // Jumps one second past the limit of 1800. The limit is a fixed point in time, so the outcome is
  // the same whether the other thread is already waiting or only about to start.
  clock.advance(1801s);
  // These ten seconds are real time, far less than the half hour that a wait on ordinary timers
  // would need.
  const bool ended = waiting.wait_for(10s) == std::future_status::ready;
  // Without the mend the wait goes on: a callback ends it, so the test never hangs.
  if (!ended) send_raw(listener.port, get("/oauth/callback?state=st&code=c"));
  EXPECT_TRUE(ended) << "the limit passed while asleep";
  EXPECT_EQ(waiting.get(), "Die Anmeldung wurde nicht rechtzeitig abgeschlossen.");
}

// A connection that is accepted and then stays silent ends the attempt after the short read limit,
// long before the callback limit, and the next sign-in starts normally.
TEST_F(SignIn, SilentConnectionEndsTheAttempt) {
  RealPace pace(clock);
  int silent = -1;
  qa::SignInOptions o;
  o.callback_limit = 60s;
  // Much shorter than the 60 seconds for the callback, so the test can tell which of the two
  // limits ended the attempt.
  o.read_limit = 200ms;
  // Connects right inside the opener without a thread: the listener is already open by then, and
  // the system completes the connection before anyone accepts it.
  o.open_url = [&silent](const std::string& url) -> std::expected<void, std::string> {
    const int port = read_authorize(url).port;
    silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(std::string("connect"));
    return {};
  };
  const auto started = std::chrono::steady_clock::now();
  auto result = qa::desktop_sign_in(state, o);
  ASSERT_FALSE(result.has_value());
  // The same text as for a connection that closes without sending anything.
  EXPECT_EQ(result.error(), "Anmeldeantwort ist unvollständig.");
  // Measured on the real clock. Thirty seconds is half the callback limit, so staying below it
  // shows that the read limit was the one that applied.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ::close(silent);

  Browser next;
  next.make_request = [](const Authorize& a) { return get("/oauth/callback?code=c&state=" + a.query.at("state")); };
  EXPECT_TRUE(qa::desktop_sign_in(state, next.options()).has_value()) << "a new sign-in starts normally";
}

TEST_F(SignIn, OpenerFailureAndExchangeFailures) {
  qa::SignInOptions failing;
  // The opener's own text must appear after the fixed German prefix.
  failing.open_url = [](const std::string&) -> std::expected<void, std::string> { return std::unexpected(std::string("no browser")); };
  EXPECT_EQ(qa::desktop_sign_in(state, failing).error(), "Der Standardbrowser konnte nicht geöffnet werden: no browser");

  struct Case {
    qf::FakeResponse answer;
    std::string error;
  };
  // The code is accepted in each case and only the exchange fails: by the session kind of failure,
  // by the server's own detail, and by an empty success that lacks the first required field.
  const std::vector<Case> cases = {
      {qf::respond(401, ""), "Die Quorin-Sitzung ist abgelaufen."},
      {qf::respond(400, R"({"detail":"Code abgelaufen"})"), "Code abgelaufen"},
      {qf::respond(200, ""), "Die Desktop-Sitzung ist unvollständig: missing field `accessToken`"},
  };
  for (const auto& c : cases) {
    fake.on("POST", kExchange, c.answer);
    Browser browser;
    browser.make_request = [](const Authorize& a) { return get("/oauth/callback?code=c&state=" + a.query.at("state")); };
    auto result = qa::desktop_sign_in(state, browser.options());
    EXPECT_EQ(result.error(), c.error);
    browser.thread.join();
    EXPECT_TRUE(browser.reply.starts_with("HTTP/1.1 200 OK")) << "the browser was already told";
    // Neither store nor memory may hold anything of a sign-in whose exchange failed.
    EXPECT_FALSE(stored("refresh-token").has_value());
    EXPECT_FALSE(cached(state).has_value());
  }
}

TEST_F(SignIn, DelegationsFailingOrRefusedOnce) {
  Browser b1;
  b1.make_request = [](const Authorize& a) { return get("/oauth/callback?code=c&state=" + a.query.at("state")); };
  // Delegations are an extra: when they cannot be fetched the sign-in still succeeds, with an
  // empty list.
  fake.on("GET", kDelegations, qf::respond(500, ""));
  auto r = qa::desktop_sign_in(state, b1.options());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->delegations.empty());
  b1.thread.join();

  fake.on("POST", kRefresh, qf::respond(200, token_answer("at-2", "rt-2", 3600, R"({"user":"refreshed"})")));
  // Refuses the token from the exchange, "at-1", and accepts only "at-2" from the refresh route.
  // The sign-in must therefore answer the 401 by refreshing once and asking again.
  fake.on("GET", kDelegations, [](const qf::RecordedRequest& req) {
    return req.header("authorization") == "Bearer at-2" ? qf::respond(200, R"({"delegations":[7]})") : qf::respond(401, "");
  });
  Browser b2;
  b2.make_request = b1.make_request;
  r = qa::desktop_sign_in(state, b2.options());
  ASSERT_TRUE(r.has_value()) << r.error();
  // The session shown is the one from the refresh, not the "signed-in" one from the exchange, and
  // the rotated "rt-2" must be what ends up in the store.
  EXPECT_EQ(qa::serialize_auth_status(*r), R"({"authenticated":true,"session":{"user":"refreshed"},"delegations":[7]})");
  EXPECT_EQ(stored("refresh-token"), "rt-2");
}
