/*
 * Serves automation requests over loopback TCP until a deadline or a stop signal ends the session.
 * A listener is opened first, then handed to run_automation_server, which runs its io_context on a
 * separate thread. There Server accepts sockets and gives each admitted one to a Connection, which
 * reads a single length-prefixed request and checks its token. The dispatch runs on the shared
 * Runtime, and its answer is posted back, so socket and timer handlers stay on the io thread.
 * Pending handlers hold the shared pointers that keep Server and Connection alive.
 */
#include <array>
#include <atomic>
#include <thread>

#include <asio/buffer.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "auth/automation_revoke.hpp"
#include "automation/automation.hpp"
#include "support/runtime.hpp"

namespace quorin::automation {

using asio::ip::tcp;

// The acceptor refers to io, so io must be declared first: it is then built before the acceptor
// and destroyed after it.
class AutomationListener {
 public:
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

// Hands out one shared, mutable instance. A changed value applies to timers armed afterwards, not
// to those already waiting.
ServerLimits& server_limits() {
  static ServerLimits limits;
  return limits;
}

std::expected<OpenedListener, std::string> open_automation_listener() {
  auto listener = std::make_shared<AutomationListener>();
  asio::error_code ec;
  // Port 0 lets the system pick a free port; the loopback address keeps other hosts from
  // connecting.
  const tcp::endpoint where(asio::ip::address_v4::loopback(), 0);
  listener->acceptor.open(where.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec still holds the first error at the
  // check below.
  if (!ec) listener->acceptor.bind(where, ec);
  if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(std::string("Local automation listener could not start."));
  // The chosen port is known only after bind, so it is read back here for the caller.
  auto local = listener->acceptor.local_endpoint(ec);
  if (ec || local.port() == 0) return std::unexpected(std::string("Local automation address is unavailable."));
  return OpenedListener{std::move(listener), local.port()};
}

// Collects the differences of all bytes instead of stopping at the first, so the time taken does
// not show where a mismatch lies. For example 'a' (0x61) against 'b' (0x62) leaves 0x03 in diff,
// and later equal bytes cannot clear it.
bool tokens_match(std::string_view presented, std::string_view expected) {
  if (presented.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < presented.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(expected[i])));
  }
  return diff == 0;
}

// Builds the outer object by hand, which fixes its key order, while values go through dump() for
// escaping. The replace handler substitutes invalid UTF-8, where the default handler would throw.
std::string serialize_automation_response(std::string_view request_id, const std::expected<Json, std::string>& result) {
  constexpr auto replace = Json::error_handler_t::replace;
  std::string out;
  out.reserve(128);
  out += R"({"version":1,"requestId":)";
  out += Json(std::string(request_id)).dump(-1, ' ', false, replace);
  if (result) {
    out += R"(,"ok":true,"data":)";
    out += result->dump(-1, ' ', false, replace);
    out += R"(,"error":null})";
  } else {
    // The text in result.error() is left out: the peer gets one fixed message whatever the cause.
    out += R"(,"ok":false,"data":null,"error":{"code":"requestRejected","message":)";
    out += Json(std::string(kRejectionMessage)).dump();
    out += "}}";
  }
  return out;
}

namespace {

struct Server : std::enable_shared_from_this<Server> {
  std::shared_ptr<AutomationListener> listener;
  std::shared_ptr<AutomationState> state;
  std::shared_ptr<const AutomationHost> host;
  std::shared_ptr<StopSignal> stop;
  std::string token;
  std::string session_id;
  // Must stay below listener, because members are initialised in declaration order and this one
  // reads listener->io.
  asio::steady_timer deadline_timer{listener->io};
  std::shared_ptr<std::atomic<std::size_t>> active = std::make_shared<std::atomic<std::size_t>>(0);
  // Zero means no subscription, and leave() then skips unsubscribing.
  std::uint64_t stop_subscription = 0;
  support::MonotonicTime deadline{};
  bool left = false;

  Server(std::shared_ptr<AutomationListener> l, std::shared_ptr<AutomationState> s,
         std::shared_ptr<const AutomationHost> h, std::shared_ptr<StopSignal> st, std::string t, std::string id)
      : listener(std::move(l)), state(std::move(s)), host(std::move(h)), stop(std::move(st)), token(std::move(t)),
        session_id(std::move(id)) {}

  void start(support::MonotonicTime until);
  void arm_deadline();
  void accept();
  void leave();
};

// Handles one request and one answer, then closes. Handlers and the Runtime task capture a shared
// pointer to it, so its buffers outlive the operations that use them.
struct Connection : std::enable_shared_from_this<Connection> {
  std::shared_ptr<Server> server;
  tcp::socket socket;
  // Bounds the whole connection, while read_timer is restarted for each read.
  asio::steady_timer limit;
  asio::steady_timer read_timer;
  std::array<unsigned char, 4> header{};
  std::vector<char> body;
  std::string answer;
  std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>();
  std::shared_ptr<std::atomic<std::size_t>> permit;
  // Starts true because Server::accept() has already raised the counter for this connection.
  bool permit_held = true;
  bool finished = false;

  Connection(std::shared_ptr<Server> s, tcp::socket sock)
      : server(std::move(s)), socket(std::move(sock)), limit(server->listener->io), read_timer(server->listener->io),
        permit(server->active) {}
  // Returns the slot if finish() never ran; permit_held prevents a second decrement.
  ~Connection() { release_permit(); }

  void release_permit() {
    if (!permit_held) return;
    permit_held = false;
    --*permit;
  }

  void start() {
    auto self = shared_from_this();
    limit.expires_after(server_limits().connection);
    // Cancelling the timer also runs this handler, but with an error set, so only a real expiry
    // closes the connection.
    limit.async_wait([self](asio::error_code ec) {
      if (!ec) self->finish();
    });
    read_exactly(asio::buffer(header), [self] { self->on_header(); });
  }

  // Calls next once the whole buffer is filled. The buffer must belong to this object, since the
  // read continues after the function returns.
  template <typename Next>
  void read_exactly(asio::mutable_buffer into, Next next) {
    auto self = shared_from_this();
    read_timer.expires_after(server_limits().read);
    read_timer.async_wait([self](asio::error_code ec) {
      if (!ec) self->finish();
    });
    asio::async_read(socket, into, [self, next](asio::error_code ec, std::size_t) {
      self->read_timer.cancel();
      // A timer may have closed the connection while this completion was already queued, so
      // finished is checked even without an error.
      if (ec || self->finished) return self->finish();
      next();
    });
  }

  void on_header() {
    // The length is big-endian: bytes 00 00 01 02 give 256 + 2 = 258.
    const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                            (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // Checked before the resize, so a declared length cannot cause an allocation above
    // kMaxRequestBytes.
    if (n == 0 || n > kMaxRequestBytes) return finish();
    body.resize(n);
    auto self = shared_from_this();
    read_exactly(asio::buffer(body), [self] { self->on_body(); });
  }

  void on_body() {
    auto envelope = ap::deserialize_envelope(std::string_view(body.data(), body.size()));
    // A malformed envelope and a wrong token end alike: the socket closes without an answer.
    if (!envelope || !tokens_match(envelope->token, server->token)) return finish();
    auto self = shared_from_this();
    // io.run() returns when it has no work left. The guard keeps it running while the request is
    // away on the Runtime.
    auto work = asio::make_work_guard(server->listener->io);
    Runtime::instance().spawn([self, work, request = std::move(envelope->request)]() mutable {
      auto result = dispatch_automation_request(*self->server->state, *self->server->host, self->server->session_id,
                                                request, self->cancel.get());
      std::string text = serialize_automation_response(request.requestId, result);
      // The socket and timers belong to the io thread, so the write is posted there. This comes
      // before work.reset(), leaving no gap without pending work.
      asio::post(self->server->listener->io, [self, text = std::move(text)]() mutable { self->write(std::move(text)); });
      work.reset();
    });
  }

  void write(std::string text) {
    // The connection may have timed out during the dispatch. An oversized answer is dropped whole,
    // not cut short.
    if (finished || text.size() > kMaxAnswerBytes) return finish();
    const auto n = static_cast<std::uint32_t>(text.size());
    // The prefix mirrors the request's: 258 bytes of text are preceded by 00 00 01 02. The frame
    // is kept in a member because async_write does not copy it.
    answer.reserve(4 + text.size());
    answer.push_back(static_cast<char>(n >> 24));
    answer.push_back(static_cast<char>(n >> 16));
    answer.push_back(static_cast<char>(n >> 8));
    answer.push_back(static_cast<char>(n));
    answer += text;
    auto self = shared_from_this();
    asio::async_write(socket, asio::buffer(answer), [self](asio::error_code, std::size_t) { self->finish(); });
  }

  // The slot is free once the socket is closed: cancelled work that is still winding down (a
  // workspace call in flight) keeps this object alive, but not the connection's place.
  void finish() {
    // Closing the socket completes pending operations with errors, and their handlers call
    // finish() again; this check makes those calls harmless.
    if (finished) return;
    finished = true;
    cancel->cancel();
    limit.cancel();
    read_timer.cancel();
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    release_permit();
  }
};

bool is_loopback_peer(const tcp::endpoint& peer) {
  const auto address = peer.address();
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  return address.is_v6() && address.to_v6() == asio::ip::address_v6::loopback();
}

void Server::start(support::MonotonicTime until) {
  auto self = shared_from_this();
  deadline = until;
  arm_deadline();
  // Posting moves leave() to the io thread, whichever thread raises the signal.
  stop_subscription = stop->subscribe([self] { asio::post(self->listener->io, [self] { self->leave(); }); });
  accept();
}

// The timer's own clock stops during suspend: it waits in slices and reads the grant's clock after each.
void Server::arm_deadline() {
  const auto slice = support::wait_slice(deadline);
  // A zero slice means the deadline is reached. Otherwise the timer's handler calls this method
  // again to measure the remaining time.
  if (slice.count() == 0) return leave();
  auto self = shared_from_this();
  deadline_timer.expires_after(slice);
  deadline_timer.async_wait([self](asio::error_code ec) {
    if (!ec && !self->left) self->arm_deadline();
  });
}

void Server::accept() {
  auto self = shared_from_this();
  listener->acceptor.async_accept([self](asio::error_code ec, tcp::socket socket) {
    // leave() closes the acceptor, which completes the pending accept; returning here ends the
    // loop.
    if (self->left) return;
    if (ec) return self->leave();
    asio::error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error);
    // The check and the increment both run on the io thread, so two accepts cannot take the same
    // last slot. A refused socket is closed and accepting goes on.
    if (peer_error || !is_loopback_peer(peer) || self->active->load() >= kMaxConnections) {
      socket.close(peer_error);
    } else {
      ++*self->active;
      std::make_shared<Connection>(self, std::move(socket))->start();
    }
    self->accept();
  });
}

// Stops new connections, but running ones finish by themselves. The io thread ends when their last
// handlers are done.
void Server::leave() {
  if (left) return;
  left = true;
  deadline_timer.cancel();
  if (stop_subscription) stop->unsubscribe(stop_subscription);
  asio::error_code ignored;
  listener->acceptor.close(ignored);
  // The clean-up waits for the operation lock and for running requests: not on this thread.
  Runtime::instance().spawn([state = state, session_id = session_id] {
    std::lock_guard operation(state->operation_lock);
    bool ours = false;
    {
      std::lock_guard lock(state->grant_mutex);
      // A newer grant may have replaced this session's by now, and it must not be cleared. The
      // grant mutex is released before the clearing call, while the operation lock stays held.
      ours = state->grant && state->grant->sessionId == session_id;
    }
    if (ours) (void)auth::clear_automation_grant(*state);
  });
}

}  // namespace

void run_automation_server(std::shared_ptr<AutomationListener> listener, std::shared_ptr<AutomationState> state,
                           std::shared_ptr<const AutomationHost> host, std::shared_ptr<StopSignal> stop,
                           support::MonotonicTime deadline, std::string token, std::string session_id) {
  auto server = std::make_shared<Server>(listener, std::move(state), std::move(host), std::move(stop), std::move(token),
                                         std::move(session_id));
  // The thread keeps its own listener reference, so the io_context outlives run() even when the
  // last handler releases the Server.
  std::thread([server, listener, deadline]() mutable {
    server->start(deadline);
    // From here the Server lives through its pending handlers and the stop subscription, not
    // through this thread.
    server.reset();
    listener->io.run();
  }).detach();
}

}  // namespace quorin::automation
