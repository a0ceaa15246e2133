/*
 * Sends one operation to a server on the loopback address and prints its answer. run() wraps
 * run_checked(), which checks the arguments, loads the stored credential and checks its shape and
 * expiry before a connection is opened. exchange() then writes a four-byte big-endian length
 * followed by JSON and reads an answer framed the same way. The socket never blocks: each step
 * tries its call first and polls when it would block, with all waits counting down to one deadline
 * taken before connecting. Expected failures travel as text and end as one line on the error
 * stream with an exit code.
 */
#include "client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>

#include "automation_protocol/field_rules.hpp"
#include "platform/credential_store.hpp"
#include "support/strict_json.hpp"

namespace quorin::automation_client {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kUsage = "usage: quorin-automation-client [--dry-run] [--request-id ID] OPERATION_JSON";

// Owns one descriptor and closes it on every way out of exchange(). Copying is off because two
// owners would close the same number twice. A failed creation leaves a negative fd, which
// connect_loopback() turns into a failure.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// `ready` means that poll reported something, which can also be an error or a hang-up; the
// caller's next socket call finds out which.
enum class Wait { ready, late, failed };

Wait wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    // Rounded up, so that 0.4 ms left still polls for 1 ms instead of counting as late.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Wait::late;
    pollfd p{fd, events, 0};
    // The cap keeps the value within an int. A longer wait simply takes several rounds, as a poll
    // that times out goes back to the deadline check.
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (rc > 0) return Wait::ready;
    // An interrupted poll goes round again with the remaining time worked out anew, so signals
    // cannot extend the wait.
    if (rc < 0 && errno != EINTR) return Wait::failed;
  }
}

// A type of its own keeps error text apart from the answer in exchange(), whose value is a string
// as well.
struct Failure {
  std::string text;
};

const Failure kLate{"The automation channel did not answer in time."};

std::expected<void, Failure> connect_loopback(const Socket& socket, std::uint16_t port, Clock::time_point deadline) {
  const Failure refused{"The automation channel is not listening."};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket.fd() < 0) return std::unexpected(refused);
  if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return {};
  // On a non-blocking socket EINPROGRESS is the normal start of a connection; other errors mean
  // that it failed at once.
  if (errno != EINPROGRESS) return std::unexpected(refused);
  switch (wait_for(socket.fd(), POLLOUT, deadline)) {
    case Wait::late: return std::unexpected(Failure{"The automation channel did not accept the connection in time."});
    case Wait::failed: return std::unexpected(refused);
    case Wait::ready: break;
  }
  // Becoming writable shows that the attempt has ended, not that it succeeded. SO_ERROR holds the
  // result, such as a refused connection.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return std::unexpected(refused);
  return {};
}

std::expected<void, Failure> send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  const Failure closed{"The connection was closed without an answer."};
  while (!bytes.empty()) {
    // send() may take part of the bytes: of 1000 it may accept 600, and the next round offers the
    // other 400. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return std::unexpected(closed);
    if (auto w = wait_for(fd, POLLOUT, deadline); w != Wait::ready)
      return std::unexpected(w == Wait::late ? kLate : closed);
  }
  return {};
}

// Fills `into` completely; `closed` names what a close before the end means.
std::expected<void, Failure> read_exactly(int fd, std::string& into, Clock::time_point deadline,
                                          const Failure& closed) {
  // The size of `into` on entry is the number of bytes wanted, so a string of size zero succeeds
  // without touching the socket.
  std::size_t done = 0;
  while (done < into.size()) {
    const auto n = ::recv(fd, into.data() + done, into.size() - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // recv() returns 0 when the peer has closed its side, which is a failure here because bytes
    // are still due.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return std::unexpected(closed);
    if (auto w = wait_for(fd, POLLIN, deadline); w != Wait::ready) return std::unexpected(w == Wait::late ? kLate : closed);
  }
  return {};
}

// One framed request out, one framed answer back, all before the deadline.
std::expected<std::string, Failure> exchange(std::uint16_t port, const std::string& body, const Limits& limits) {
  const auto deadline = Clock::now() + limits.exchange;
  Socket socket;
  if (auto connected = connect_loopback(socket, port, deadline); !connected) return std::unexpected(connected.error());
  const auto n = static_cast<std::uint32_t>(body.size());
  // The high byte goes first: a body of 300 bytes is announced as 0, 0, 1, 44.
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
  frame += body;
  if (auto sent = send_all(socket.fd(), frame, deadline); !sent) return std::unexpected(sent.error());

  std::string header(4, '\0');
  if (auto got = read_exactly(socket.fd(), header, deadline, Failure{"The connection was closed without an answer."});
      !got) {
    return std::unexpected(got.error());
  }
  // Each byte passes through unsigned char first, since a signed char such as 0xFF would otherwise
  // widen to a negative number and spoil the higher bits.
  const std::uint32_t length = (std::uint32_t{static_cast<unsigned char>(header[0])} << 24) |
                               (std::uint32_t{static_cast<unsigned char>(header[1])} << 16) |
                               (std::uint32_t{static_cast<unsigned char>(header[2])} << 8) |
                               std::uint32_t{static_cast<unsigned char>(header[3])};
  // Checked before the buffer is allocated, so the announced length cannot demand up to 4 GiB.
  // Exactly 2,097,152 bytes is still accepted.
  if (length > kMaxAnswerBytes) {
    return std::unexpected(Failure{"The answer announces " + std::to_string(length) +
                                   " bytes, more than the channel's limit of 2 MiB."});
  }
  std::string answer(length, '\0');
  if (auto got = read_exactly(socket.fd(), answer, deadline, Failure{"The answer was cut short."}); !got) {
    return std::unexpected(got.error());
  }
  return answer;
}

std::string random_request_id() {
  std::random_device device;
  static constexpr char digits[] = "0123456789abcdef";
  std::string id = "cli-";
  // The low four bits of each draw pick one hex digit, giving an id of 20 characters with the
  // prefix.
  for (int i = 0; i < 16; ++i) id.push_back(digits[device() & 15]);
  return id;
}

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

struct Arguments {
  bool dry_run = false;
  std::optional<std::string> request_id;
  nlohmann::json operation;
};

// Every argument is checked before anything is read or sent.
std::expected<Arguments, Failure> read_arguments(std::span<const std::string> args) {
  const Failure usage{kUsage};
  Arguments out;
  std::optional<std::string> operation_text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A flag is matched here once. Its repetition falls through to the branch for unknown options
    // and gives the usage line.
    if (arg == "--dry-run" && !out.dry_run) {
      out.dry_run = true;
    } else if (arg == "--request-id" && !out.request_id) {
      if (i + 1 == args.size()) return std::unexpected(Failure{"--request-id needs a value."});
      // The next argument is taken whatever it looks like, so `--request-id --dry-run` treats
      // `--dry-run` as the id and leaves it to the identifier check.
      const std::string& id = args[++i];
      // The channel holds a request id to the protocol's identifier rule; so does the client.
      if (auto ok = automation_protocol::check_identifier(id); !ok)
        return std::unexpected(Failure{"The request id is not valid: " + ok.error()});
      out.request_id = id;
    } else if (arg.starts_with("--") || operation_text) {
      return std::unexpected(usage);
    } else {
      operation_text = arg;
    }
  }
  if (!operation_text) return std::unexpected(usage);
  auto operation = json::parse_strict(*operation_text);
  if (!operation || !operation->is_object()) return std::unexpected(Failure{"The operation is not a JSON object."});
  out.operation = std::move(*operation);
  return out;
}

int run_checked(std::span<const std::string> args, std::ostream& out, std::ostream& err, const Limits& limits) {
  const auto fail = [&err](int code, std::string_view text) {
    err << text << "\n";
    return code;
  };
  auto arguments = read_arguments(args);
  if (!arguments) return fail(2, arguments.error().text);
  const bool dry_run = arguments->dry_run;
  const std::string request_id = arguments->request_id ? *arguments->request_id : random_request_id();
  const nlohmann::json& operation = arguments->operation;

  auto entry = platform::open_credential("app.quorin.desktop.automation.v1", "local-cli");
  if (!entry) return fail(2, "The credential store is unavailable.");
  auto secret = platform::get_credential(*entry);
  if (!secret) return fail(2, "No local automation credential is stored.");
  // With exceptions off, bad JSON yields a discarded value. That is not an object, so the four
  // pointers below stay null and the shape check refuses it.
  const auto credential = nlohmann::json::parse(*secret, nullptr, false);
  // The pointer refers into `credential`, which must stay alive and unchanged while it is used.
  const auto member = [&credential](const char* name) -> const nlohmann::json* {
    auto it = credential.find(name);
    return it == credential.end() ? nullptr : &*it;
  };
  const nlohmann::json* port = credential.is_object() ? member("port") : nullptr;
  const nlohmann::json* token = credential.is_object() ? member("token") : nullptr;
  const nlohmann::json* workspace = credential.is_object() ? member("workspaceId") : nullptr;
  const nlohmann::json* expires = credential.is_object() ? member("expiresAtUnix") : nullptr;
  // The order matters: null is ruled out before the type, and the type before get(). The range 1
  // to 65,535 makes the later cast to 16 bits lossless.
  if (port == nullptr || !port->is_number_unsigned() || port->get<std::uint64_t>() == 0 ||
      port->get<std::uint64_t>() > 65'535 || token == nullptr || !token->is_string() || workspace == nullptr ||
      !workspace->is_string() || expires == nullptr || !expires->is_number_unsigned()) {
    return fail(2, "The local automation credential is not readable.");
  }
  // The grant behind an expired credential has ended: its token goes nowhere.
  if (unix_now() >= expires->get<std::uint64_t>()) {
    return fail(2, "The local automation credential has expired. Enable a new grant in Quorin Desktop.");
  }

  nlohmann::json request = {{"version", 1},
                            {"requestId", request_id},
                            {"workspaceId", *workspace},
                            {"operation", operation},
                            {"dryRun", dry_run}};
  // The token sits beside the request, not inside it.
  const std::string body = nlohmann::json{{"token", *token}, {"request", request}}.dump();
  auto answer = exchange(static_cast<std::uint16_t>(port->get<std::uint64_t>()), body, limits);
  if (!answer) return fail(3, answer.error().text);
  // The answer is printed as received, without being parsed, so one that reports an error also
  // ends with exit code 0.
  out << *answer << "\n";
  return 0;
}

}  // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err, const Limits& limits) {
  // Nothing escapes: a failure nobody foresaw (no memory, no random source) is one line too.
  try {
    return run_checked(args, out, err, limits);
  } catch (const std::exception&) {
    err << "The automation client failed unexpectedly.\n";
  } catch (...) {
    err << "The automation client failed unexpectedly.\n";
  }
  return 1;
}

}  // namespace quorin::automation_client
