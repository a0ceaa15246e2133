/*
 * Drives push registration end to end against a shell script that stands in for the broker and a
 * fake server. A test writes files next to the script to choose its output, exit code or way of
 * failing, then runs the registration and compares the returned record. Broker trouble comes back
 * as a successful result holding a failed status, whereas trouble with the session, the server or
 * the store is an error. The server sees a request only when the broker reports a registered
 * channel with a token that is not blank.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "auth/session.hpp"
#include "fixtures/test_files.hpp"
#include "push/native_push.hpp"
#include "unit/auth/auth_fixture.hpp"

namespace qp = quorin::push;
namespace qf = quorin::fakes;
namespace fs = std::filesystem;
using quorin::testing::read_file;
using quorin::testing::write_file;
using Json = nlohmann::ordered_json;  // answers keep their key order

namespace {

// The fixture broker: records how it was started, then prints the file "stdout" and exits with the
// code in "exit" (0 when absent); with a file "delay" it sleeps that many seconds instead.
constexpr const char* kFixtureBroker = R"SH(#!/bin/sh
here=$(dirname "$0")
{
  echo "argc=$#"
  for a in "$@"; do echo "arg=$a"; done
  echo "stdin=$(readlink /proc/$$/fd/0)"
  echo "fds=$(ls /proc/$$/fd | tr '\n' ' ')"
} > "$here/record"
if [ -f "$here/delay" ]; then exec sleep "$(cat "$here/delay")"; fi
if [ -f "$here/signal" ]; then kill -9 $$; fi
if [ -f "$here/stdout" ]; then cat "$here/stdout"; fi
exit "$(cat "$here/exit" 2>/dev/null || echo 0)"
)SH";

// Contains the installation id that SetUp stores; the two must stay equal or the fake server's
// route no longer matches.
constexpr const char* kDevice = "/api/mobile/devices/inst-0123456789abcdef/push";

}  // namespace

class NativePush : public quorin::testing::AuthTest {
 protected:
  // The base fixture must be set up first, because storing the installation id relies on it. The
  // broker lies in the same folder as the executable path, which is the first place searched; the
  // executable itself is never created, as only its path matters.
  void SetUp() override {
    AuthTest::SetUp();
    store_installation_id("inst-0123456789abcdef");
    exe = dir.path() / "quorin-desktop";
    broker = dir.path() / "quorin-push-broker";
    write_file(broker, kFixtureBroker);
    fs::permissions(broker, fs::perms::owner_all);
  }
  // The files stay until overwritten, so a later run in the same test repeats the last answer.
  void answer(const std::string& out, int exit_code = 0) {
    write_file(dir.path() / "stdout", out);
    write_file(dir.path() / "exit", std::to_string(exit_code));
  }
  // Locates the broker anew on each call, so a test can move, remove or replace it between runs.
  std::expected<nlohmann::ordered_json, std::string> run(quorin::platform::ProcessLimits limits = {}) {
    return qp::register_native_push(state, qp::locate_push_broker(exe), limits);
  }
  // Equality of ordered JSON objects depends on member order, so the order written here is part of
  // what the tests check.
  static Json record(std::string status, bool authorized, std::string message) {
    return Json{{"status", status}, {"provider", "wns"}, {"platform", "windows"},
                {"notificationsAuthorized", authorized}, {"message", message}};
  }

  quorin::testing::TempDir dir{"quorin-push"};
  fs::path exe, broker;
  quorin::auth::DesktopAuthState state;
};

TEST_F(NativePush, BrokerAnswersWithoutRegistration) {
  struct Case {
    std::string out;
    int exit_code;
    Json expected;
  };
  const std::string invalid(qp::kBrokerInvalidText), no_channel(qp::kBrokerNoChannelText);
  // Each row is one broker run. Output must be exactly one JSON object in valid UTF-8 without a
  // byte order mark, with a text status and correctly typed members; repeated members are refused.
  // In "\xC3\x28" the first byte announces a two-byte character that the second does not continue.
  // The token "\xE2\x80\x83" is U+2003, so blank includes Unicode spaces. A missing authorized
  // counts as false and a missing message as empty text.
  const Case cases[] = {
      // the exit code is judged before the output
      {R"({"status":"registered","token":"t","authorized":true})", 1, record("failed", false, no_channel)},
      {"", 0, record("failed", false, no_channel)},
      {"\n", 0, record("failed", false, invalid)},
      {"\xEF\xBB\xBF{\"status\":\"x\"}", 0, record("failed", false, invalid)},
      {R"({"status":"x"} {"status":"y"})", 0, record("failed", false, invalid)},
      {R"({"status":"x","status":"y"})", 0, record("failed", false, invalid)},
      {R"({"token":"t"})", 0, record("failed", false, invalid)},
      {R"({"status":"x","authorized":"true"})", 0, record("failed", false, invalid)},
      {R"({"status":"x","authorized":1})", 0, record("failed", false, invalid)},
      {R"({"status":"x","token":null})", 0, record("failed", false, invalid)},
      {R"({"status":"x","message":7})", 0, record("failed", false, invalid)},
      {R"(["status"])", 0, record("failed", false, invalid)},
      {"{\"status\":\"\xC3\x28\"}", 0, record("failed", false, invalid)},
      {R"({"status":"x"} trailing)", 0, record("failed", false, invalid)},
      // a blank token is never registered
      {R"({"status":"registered","token":"  ","authorized":true})", 0,
       record("failed", false, std::string(qp::kBlankTokenText))},
      {"{\"status\":\"registered\",\"token\":\"\xE2\x80\x83\"}", 0,
       record("failed", false, std::string(qp::kBlankTokenText))},
      // other statuses pass unchanged, whitespace, letter case and extra members included
      {" \t\r\n{\"status\":\"Registered\",\"token\":\"t\",\"message\":\"m\",\"x\":[{}],\"y\":{\"a\":null}}\r\n", 0,
       record("Registered", false, "m")},
      {R"({"status":"registered ","token":"t","authorized":true,"message":"m"})", 0,
       record("registered ", true, "m")},
      {R"({"status":"unavailable"})", 0, record("unavailable", false, "")},
  };
  for (const auto& c : cases) {
    answer(c.out, c.exit_code);
    auto r = run();
    ASSERT_TRUE(r) << c.out << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.out;
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(store->gets, 0);  // not even the installation id was read
}

TEST_F(NativePush, BrokerIsStartedWithOneArgumentNullInputAndNoInheritedDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC: a plain spawn would pass it on
  ASSERT_GE(leaked, 3);
  // The copy gets a high number that the script's shell is unlikely to use itself, and dup2 leaves
  // close-on-exec off, so this descriptor would be inherited too.
  ASSERT_GE(::dup2(leaked, 57), 0);
  answer(R"({"status":"x"})");
  ASSERT_TRUE(run());
  ::close(57);
  ::close(leaked);
  std::string rec = read_file(dir.path() / "record");
  EXPECT_NE(rec.find("argc=1\narg=--channel\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("stdin=/dev/null\n"), std::string::npos) << rec;
  // The script lists its descriptors separated by spaces; the spaces around the number keep 57
  // from matching inside a longer one.
  EXPECT_EQ(rec.find(" 57 "), std::string::npos) << rec;
  EXPECT_EQ(rec.find(" " + std::to_string(leaked) + " "), std::string::npos) << rec;
}

TEST_F(NativePush, LocatingTheBroker) {
  EXPECT_EQ(qp::locate_push_broker(exe), broker);
  fs::remove(broker);
  // a folder of that name does not count: the development place is returned, unchecked
  fs::create_directory(broker);
  EXPECT_EQ(qp::locate_push_broker(exe), dir.path() / "push-broker" / "quorin-push-broker");
  auto r = run();
  ASSERT_TRUE(r);
  // The returned path holds no broker, and that shows only when the registration runs: it answers
  // with its own status, not "failed".
  EXPECT_EQ(*r,
            record("not-provisioned", false, std::string(qp::kBrokerMissingText)));
  // the development place is used when it holds the broker
  fs::create_directory(dir.path() / "push-broker");
  write_file(dir.path() / "push-broker" / "quorin-push-broker", kFixtureBroker);
  fs::permissions(dir.path() / "push-broker" / "quorin-push-broker", fs::perms::owner_all);
  // The script reads its files from its own folder, so the answer goes here. Without an exit file
  // there it ends with 0.
  write_file(dir.path() / "push-broker" / "stdout", R"({"status":"dev"})");
  r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at("status"), "dev");
  // A bare file name has no parent folder to search, so no place is returned at all.
  EXPECT_FALSE(qp::locate_push_broker(fs::path("quorin-desktop")));
}

TEST_F(NativePush, BrokerLimits) {
  // killed at the time limit, the whole process group with it
  write_file(dir.path() / "delay", "30");
  auto started = std::chrono::steady_clock::now();
  auto r = run({std::chrono::milliseconds(300), 1 << 20});
  // The script would sleep for 30 seconds; finishing within 20 proves it was cut off at 300 ms,
  // with ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, record("failed", false, std::string(qp::kBrokerTimeoutText)));
  // The script checks for this file first, so leaving it would make every later step sleep as
  // well.
  fs::remove(dir.path() / "delay");
  // output beyond the cap is not an answer
  answer(R"({"status":"x","message":")" + std::string(5000, 'a') + R"("})");
  // The output is valid JSON of over 5000 bytes, so only the cap of 1000 can make it invalid; the
  // generous time limit keeps the timeout out of play.
  r = run({std::chrono::seconds(30), 1000});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, record("failed", false, std::string(qp::kBrokerInvalidText)));
  // ended by a signal: no exit code 0
  write_file(dir.path() / "signal", "");
  r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, record("failed", false, std::string(qp::kBrokerNoChannelText)));
  // cannot be started (not executable)
  fs::remove(dir.path() / "signal");
  // The file still exists and is therefore still located, which separates a failed start from a
  // missing broker.
  fs::permissions(broker, fs::perms::owner_read | fs::perms::owner_write);
  r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, record("failed", false, std::string(qp::kBrokerStartText)));
}

TEST_F(NativePush, RegisteredChannelIsSentForTheInstallation) {
  cache_session(state, "at-1", 600);
  fake.on("PUT", kDevice, qf::respond(200, ""));
  // The spaces around the token are deliberate: it is tested for being blank but sent untrimmed,
  // as the expected body shows.
  answer(R"({"status":"registered","token":" https://wns.example/ch?x=1 "})");
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, record("registered", false, std::string(qp::kRegisteredText)));
  EXPECT_EQ(r->dump().find("wns.example"), std::string::npos);  // the answer never holds the token
  ASSERT_EQ(fake.count("PUT", kDevice), 1u);
  auto sent = fake.requests().back();
  EXPECT_EQ(sent.header("authorization"), "Bearer at-1");
  // Compared as text, so member order and spacing count as well as the values. With no authorized
  // member in the broker's answer, the flag is sent as false.
  EXPECT_EQ(sent.body,
            R"({"platform":"windows","bundleId":"app.quorin.desktop","pushEnvironment":"production",)"
            R"("pushProvider":"wns","notificationsAuthorized":false,"voipEnabled":false,"appVersion":"0.1.104",)"
            R"("buildNumber":"0.1.104","deviceModel":"x86_64","osVersion":"windows","locale":"de-DE",)"
            R"("updatedBySource":"quorin-desktop","updatedByApp":"windows-desktop",)"
            R"("deviceId":"inst-0123456789abcdef","wnsChannelUri":" https://wns.example/ch?x=1 "})");

  // With authorized set, the flag must turn true both in the returned record and in the body sent
  // to the server.
  answer(R"({"status":"registered","token":"t","authorized":true})");
  r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at("notificationsAuthorized"), true);
  EXPECT_NE(fake.requests().back().body.find(R"("notificationsAuthorized":true)"), std::string::npos);
}

TEST_F(NativePush, RegistrationFailuresFailTheCommand) {
  answer(R"({"status":"registered","token":"t"})");
  // signed out: the broker still runs, then the session text
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), quorin::auth::kNoStoredSession);
  EXPECT_NE(read_file(dir.path() / "record").find("arg=--channel"), std::string::npos);
  EXPECT_TRUE(fake.requests().empty());

  cache_session(state, "at-1", 600);
  fake.on("PUT", kDevice, qf::respond(500, R"({"detail":"Gerät unbekannt"})"));
  r = run();
  ASSERT_FALSE(r);
  // The server's detail text becomes the error as it stands.
  EXPECT_EQ(r.error(), "Gerät unbekannt");

  store->open_error = "keyring locked";
  r = run();
  ASSERT_FALSE(r);
  // The one request is the earlier one answered with 500. With the store failing to open, the
  // command ends before sending another, although a session is cached.
  EXPECT_EQ(fake.count("PUT", kDevice), 1u);
}
