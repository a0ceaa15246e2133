// The automation client against small fake listeners on 127.0.0.1 that answer too much, answer
// nothing, or must never be reached.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client.hpp"
#include "platform/credential_store.hpp"

namespace qc = quorin::automation_client;
namespace qp = quorin::platform;
using namespace std::chrono_literals;

namespace {

// A listening socket on 127.0.0.1 with an OS-chosen port. Connections wait in its queue until a
// test accepts them.
class FakeListener {
 public:
  // With a backlog of 0 Linux still queues one finished connection and no more, which the test of
  // a full queue relies on.
  explicit FakeListener(int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    // sin_port stays zero, so bind lets the kernel choose a free port and getsockname reads it
    // back. If one of the three calls fails, port_ remains 0.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) == 0 && ::listen(fd_, backlog) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~FakeListener() {
    // The worker still uses fd_, so it has to end before the descriptor is closed. Destroying a
    // std::thread that is still joinable would also terminate the process.
    if (worker_.joinable()) worker_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

  // Waits (bounded) until a connection sits in the queue; leaves it there.
  bool queued() { return wait(fd_, POLLIN); }

  // Whether a connection waits to be accepted; takes it if so.
  bool reached() {
    // The zero timeout makes this a snapshot of the queue, so it tells something only after the
    // client's run has returned.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    ::close(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    return true;
  }

  // On another thread: accepts one connection, reads its request frame, writes the 4 length
  // bytes `announced` and then `body`, and holds the connection until the client closes it.
  void answer(std::uint32_t announced, std::string body) {
    // The thread captures `this`, so the listener must outlive it, which the join in the
    // destructor ensures. Call this once per listener: assigning to a thread that is still
    // joinable terminates the process.
    worker_ = std::thread([this, announced, body = std::move(body)] {
      if (!wait(fd_, POLLIN)) return;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      std::string header(4, '\0');
      if (read_all(conn, header)) {
        // The length is big-endian: the bytes 00 00 01 02 give 258. Going through unsigned char
        // keeps a byte of 0x80 or more from turning negative.
        const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(header[0])} << 24) |
                                (std::uint32_t{static_cast<unsigned char>(header[1])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(header[2])} << 8) |
                                std::uint32_t{static_cast<unsigned char>(header[3])};
        std::string request(n, '\0');
        if (read_all(conn, request)) {
          // The announced length is independent of body.size(), so a test can promise more bytes
          // than it sends; 2,097,153 goes out as 00 20 00 01.
          std::string out{static_cast<char>(announced >> 24), static_cast<char>(announced >> 16),
                          static_cast<char>(announced >> 8), static_cast<char>(announced)};
          out += body;
          std::string_view rest = out;
          while (!rest.empty()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
            // the client has already closed into an error return instead of a SIGPIPE that would
            // kill the test process.
            const auto sent = ::send(conn, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(sent));
          }
          char drain[4096];
          // Ends when recv returns 0 because the client closed, on an error, or when nothing
          // arrives within the bound of wait.
          while (wait(conn, POLLIN) && ::recv(conn, drain, sizeof drain, 0) > 0) {
          }
        }
      }
      ::close(conn);
    });
  }

 private:
  // Bounded, so a fault in the client cannot hang the test.
  static bool wait(int fd, short events) {
    pollfd p{fd, events, 0};
    // The timeout is 10 seconds. A timeout (0) and a failed poll (-1) both count as false.
    return ::poll(&p, 1, 10'000) == 1;
  }
  // Fills the string to the size it already has, so the caller sets the expected length first; an
  // empty string succeeds at once. False means the peer closed early, an error, or a wait that ran
  // out.
  static bool read_all(int fd, std::string& into) {
    std::size_t done = 0;
    while (done < into.size()) {
      if (!wait(fd, POLLIN)) return false;
      const auto got = ::recv(fd, into.data() + done, into.size() - done, 0);
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread worker_;
};

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty in-memory store
// whose read count is not shared with other tests.
class Client : public ::testing::Test {
 protected:
  void SetUp() override { qp::use_memory_credential_store(store); }
  void TearDown() override { qp::use_memory_credential_store(nullptr); }
  // The port in the credential is what steers the client to a given listener, so it is stored
  // again for each new one.
  void store_credential(std::uint16_t port, std::uint64_t expires_at_unix) {
    store->put("app.quorin.desktop.automation.v1", "local-cli",
               nlohmann::json{{"port", port}, {"token", std::string(64, 'a')}, {"workspaceId", "ws_1"},
                              {"expiresAtUnix", expires_at_unix}}
                   .dump());
  }
  struct Outcome {
    int code;
    std::string out, err;
  };
  // Sends the same valid operation each time, so outcomes differ only through the credential, the
  // listener and the limits.
  Outcome run(qc::Limits limits) {
    std::ostringstream out, err;
    const std::vector<std::string> args{R"({"type":"grantGet"})"};
    const int code = qc::run(args, out, err, limits);
    return {code, out.str(), err.str()};
  }
  std::shared_ptr<qp::MemoryCredentialStore> store = std::make_shared<qp::MemoryCredentialStore>();
};

}  // namespace

TEST_F(Client, AnswersUpTo2MiBAreReadLongerOnesRefusedWithoutReadingThem) {
  struct Case {
    std::uint32_t announced;
    std::size_t sent;
    int code;
    std::string err;
  };
  // 2 MiB is 2 * 1024 * 1024 = 2,097,152 bytes, the largest answer accepted. In the refused rows
  // no body follows the length, so a client that tried to read it would report something other
  // than the size.
  const Case cases[] = {
      {2'097'152, 2'097'152, 0, ""},
      {2'097'153, 0, 3, "The answer announces 2097153 bytes, more than the channel's limit of 2 MiB.\n"},
      {0xFFFF'FFFF, 0, 3, "The answer announces 4294967295 bytes, more than the channel's limit of 2 MiB.\n"},
  };
  for (const auto& c : cases) {
    FakeListener listener;
    store_credential(listener.port(), unix_now() + 600);
    listener.answer(c.announced, std::string(c.sent, 'x'));
    auto outcome = run(qc::Limits{10s});
    EXPECT_EQ(outcome.code, c.code) << c.announced;
    EXPECT_EQ(outcome.err, c.err) << c.announced;
    // On success the output is the body plus a newline, 2,097,153 bytes here; on refusal it is
    // empty. The body of x's is not JSON, so success does not depend on its content.
    EXPECT_EQ(outcome.out.size(), c.code == 0 ? c.sent + 1 : 0) << c.announced;
  }
}

TEST_F(Client, AListenerThatNeverAcceptsOrNeverAnswersEndsAtTheLimit) {
  {
    // The connection waits in the queue and the request in the socket: no answer ever comes.
    FakeListener silent;
    store_credential(silent.port(), unix_now() + 600);
    auto outcome = run(qc::Limits{300ms});
    EXPECT_EQ(outcome.code, 3);
    EXPECT_EQ(outcome.err, "The automation channel did not answer in time.\n");
    // Shows that the connection was made, so the time ran out while waiting for the answer.
    EXPECT_TRUE(silent.reached());
  }
  {
    // A queue of one that is already taken: the kernel drops the client's connection attempts.
    FakeListener full(0);
    const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(full.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // connect may return before the listener's side has queued the connection. Without this wait
    // the client could take the only place and fail with the other message.
    ASSERT_TRUE(full.queued());
    store_credential(full.port(), unix_now() + 600);
    auto outcome = run(qc::Limits{300ms});
    EXPECT_EQ(outcome.code, 3);
    EXPECT_EQ(outcome.err, "The automation channel did not accept the connection in time.\n");
    ::close(first);
  }
}

TEST_F(Client, AnExpiredCredentialIsRefusedWithoutConnecting) {
  // 1 is long past; unix_now() tests the edge, where a credential expiring in the current second
  // already counts as expired.
  for (std::uint64_t expires : {std::uint64_t{1}, unix_now()}) {
    FakeListener listener;
    store_credential(listener.port(), expires);
    auto outcome = run(qc::Limits{300ms});
    EXPECT_EQ(outcome.code, 2) << expires;
    EXPECT_EQ(outcome.err, "The local automation credential has expired. Enable a new grant in Quorin Desktop.\n");
    EXPECT_FALSE(listener.reached()) << "the token went nowhere";
  }
}

// Every argument is checked before the credential is read or anything is sent: a bad one is
// refused with one line and exit code 2, never with an exception.
TEST_F(Client, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  const std::string op = R"({"type":"grantGet"})";
  const std::string usage = "usage: quorin-automation-client [--dry-run] [--request-id ID] OPERATION_JSON\n";
  const std::string bad_id =
      "The request id is not valid: Identifier must contain 1\u2013128 ASCII letters, digits, underscores or hyphens.\n";
  const std::string not_object = "The operation is not a JSON object.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The ids cover broken UTF-8, an empty id, 129 characters (one too many) and a space. A repeated
  // flag, an unknown flag, and two or no operations give the usage line; a duplicate key makes the
  // operation count as no JSON object.
  const Case cases[] = {
      {{"--request-id", "\xFF\xFE", op}, bad_id},
      {{"--request-id", "a\xC3", op}, bad_id},
      {{"--request-id", "", op}, bad_id},
      {{"--request-id", std::string(129, 'a'), op}, bad_id},
      {{"--request-id", "a b", op}, bad_id},
      {{op, "--request-id"}, "--request-id needs a value.\n"},
      {{"--request-id", "a", "--request-id", "b", op}, usage},
      {{"--dry-run", "--dry-run", op}, usage},
      {{"--verbose", op}, usage},
      {{op, op}, usage},
      {{}, usage},
      {{R"({"type":"grantGet","type":"channelsList"})"}, not_object},
      {{"{\"type\":\"\xFF\"}"}, not_object},
      {{"[1]"}, not_object},
  };
  // Listener and credential are both usable, so a client that let a bad argument through would
  // connect and be noticed after the loop.
  FakeListener listener;
  store_credential(listener.port(), unix_now() + 600);
  for (const auto& c : cases) {
    std::ostringstream out, err;
    int code = -1;
    EXPECT_NO_THROW(code = qc::run(c.args, out, err, qc::Limits{300ms}));
    EXPECT_EQ(code, 2) << c.err;
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_FALSE(listener.reached());
  EXPECT_EQ(store->gets, 0) << "the credential is not read for a refused argument";

  // The counterpart: with good arguments the same credential and listener work. The worker starts
  // only after the reached() check, because it would otherwise take the connection that check
  // looks for. A dry run is still sent and answered.
  listener.answer(2, "{}");
  std::ostringstream out, err;
  EXPECT_EQ(qc::run(std::vector<std::string>{"--request-id", "req_1-A", "--dry-run", op}, out, err, qc::Limits{10s}), 0)
      << err.str();
  EXPECT_EQ(out.str(), "{}\n");
}
