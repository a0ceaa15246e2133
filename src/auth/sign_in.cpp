/*
 * Signs the user in through the browser with an authorization code that is bound to a secret
 * verifier. A loopback listener is opened first because its port is part of the redirect address;
 * then the browser is started and one callback connection is read and answered. Its code is
 * exchanged together with the verifier, the session is stored and installed, and the producer
 * delegations complete the result. The random state value ties the callback to this attempt, and a
 * flag in the session slot keeps a second attempt from running beside it.
 */
#include "auth/sign_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "auth/browser_opener.hpp"
#include "auth/credentials.hpp"
#include "auth/delegations.hpp"
#include "auth/mobile_api.hpp"
#include "auth/session.hpp"
#include "support/encoding.hpp"
#include "support/clock.hpp"
#include "support/fd_wait.hpp"
#include "support/sha256.hpp"
#include "support/test_platform.hpp"
#include "support/whatwg_url.hpp"

namespace quorin::auth {
namespace {

constexpr std::string_view kInvalidAnswer = "Anmeldeantwort ist ungültig.";
constexpr std::string_view kIncomplete = "Anmeldeantwort ist unvollständig.";

std::string os_error(int err) { return std::system_category().message(err); }

// Sole owner of a descriptor. Closing sets it to -1, so an early close followed by the destructor
// cannot close a number the system has meanwhile given to something else; copying is deleted for
// the same reason.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Waits for `events` until the deadline, holding no worker meanwhile. 1: ready, 0: deadline,
// -1: error (errno set).
int wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  int error = 0;
  switch (support::wait_fd(fd, events, deadline, &error)) {
    case support::FdWait::ready: return 1;
    case support::FdWait::deadline: return 0;
    case support::FdWait::failed: break;
  }
  // The helper reports its error through a parameter. Moving it to errno lets callers format it
  // just like the error of a direct system call.
  errno = error;
  return -1;
}

std::string confirmation_answer() {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // The length counts bytes, not characters, as HTTP requires; umlauts in UTF-8 take two.
  out += std::to_string(kConfirmationBody.size());
  out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += kConfirmationBody;
  return out;
}

// The request target: the second white-space separated piece of the request line.
std::optional<std::string_view> request_target(std::string_view request) {
  // Without a newline, find gives npos and the whole text counts as the line. "GET
  // /oauth/callback?code=x HTTP/1.1" yields its second word, the path with the query.
  std::string_view line = request.substr(0, request.find('\n'));
  // The carriage return is removed only when a newline followed it, that is, when it belongs to
  // the line ending.
  if (line.size() < request.size() && line.ends_with('\r')) line.remove_suffix(1);
  auto words = support::split_unicode_words(line);
  if (words.size() < 2) return std::nullopt;
  return words[1];
}

}  // namespace

// Only this digest appears in the browser's address. The verifier is sent later with the token
// exchange, where the server can hash it and compare, so an intercepted code is of no use without
// it.
std::string derive_code_challenge(std::string_view code_verifier) {
  return support::base64url_encode(support::sha256(code_verifier));
}

std::expected<std::string, std::string> build_authorize_url(const std::string& redirect_address,
                                                            const std::string& state,
                                                            const std::string& code_challenge,
                                                            const std::string& installation_id) {
  auto url = quorin::url::parse(support::platform_settings()->web_sign_in_base + "/oauth/authorize");
  if (!url) return std::unexpected(std::string("Anmeldeadresse ist ungültig: invalid absolute URL"));
  // Form encoding escapes the colons and slashes of the redirect address, which is itself a URL
  // inside a query value.
  url->query = support::form_urlencode({{"client_id", "quorin-desktop"},
                                        {"redirect_uri", redirect_address},
                                        {"state", state},
                                        {"code_challenge", code_challenge},
                                        {"code_challenge_method", "S256"},
                                        {"installation_id", installation_id}});
  return url->href();
}

// Handles exactly one connection, and whatever goes wrong with it ends the wait.
// `deadline_reached` becomes true only when the whole attempt ran out of time, not when this
// connection used up its own shorter limit.
std::expected<std::string, std::string> receive_login_callback(int listener_fd, std::string_view expected_state,
                                                               std::chrono::steady_clock::time_point deadline,
                                                               bool* deadline_reached,
                                                               std::chrono::milliseconds read_limit) {
  *deadline_reached = false;
  const auto timed_out = [&]() -> std::expected<std::string, std::string> {
    *deadline_reached = true;
    return std::unexpected(std::string("Die Anmeldung wurde nicht rechtzeitig abgeschlossen."));
  };
  // Waiting comes before accept because accept on a blocking listener has no timeout and could
  // outlast the deadline.
  int ready = wait_for(listener_fd, POLLIN, deadline);
  if (ready == 0) return timed_out();
  if (ready < 0) return std::unexpected("Anmeldeantwort konnte nicht empfangen werden: " + os_error(errno));
  Fd conn(::accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC));
  if (conn.get() < 0) return std::unexpected("Anmeldeantwort konnte nicht empfangen werden: " + os_error(errno));

  // The connection gets a short limit of its own; the attempt's limit still applies when it is nearer.
  const auto short_limit = [&] { return std::min(deadline, support::monotonic_now() + read_limit); };
  // With 100 s left and a limit of 5 s, silence for 5 s is an incomplete answer. With 2 s left the
  // deadline itself is the nearer one, the two times are equal, and the attempt counts as timed
  // out.
  const auto read_deadline = short_limit();
  ready = wait_for(conn.get(), POLLIN, read_deadline);
  if (ready == 0 && read_deadline == deadline) return timed_out();
  if (ready == 0) return std::unexpected(std::string(kIncomplete));
  if (ready < 0) return std::unexpected("Anmeldeantwort konnte nicht gelesen werden: " + os_error(errno));
  char buffer[8192];
  ssize_t n = -1;
  // A signal can interrupt recv before any data is taken; the call is then simply repeated.
  do {
    n = ::recv(conn.get(), buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected("Anmeldeantwort konnte nicht gelesen werden: " + os_error(errno));
  // A peer that closes without sending gives n = 0 and thus an empty request, which has no target
  // and is reported as incomplete.
  const std::string_view request(buffer, static_cast<std::size_t>(n));

  if (!support::is_valid_utf8(request)) return std::unexpected(std::string(kInvalidAnswer));
  auto target = request_target(request);
  if (!target) return std::unexpected(std::string(kIncomplete));
  // The request line carries only path and query. A fixed origin in front makes the absolute
  // address the parser needs; only path and query are read from the result.
  auto url = quorin::url::parse("http://127.0.0.1" + std::string(*target));
  if (!url) return std::unexpected(std::string(kInvalidAnswer));
  if (url->path != "/oauth/callback") {
    return std::unexpected(std::string("Anmeldeantwort wurde an einen unbekannten Pfad gesendet."));
  }
  // `code` and `state` below point into this list, so it has to live until the code is copied on
  // return. The first occurrence of a key wins: "code=a&code=b" gives a.
  const auto pairs = quorin::url::parse_form_urlencoded(url->query.value_or(""));
  const std::string* code = nullptr;
  const std::string* state = nullptr;
  for (const auto& [k, v] : pairs) {
    if (code == nullptr && k == "code") code = &v;
    if (state == nullptr && k == "state") state = &v;
  }
  // Checked before the state, so a callback without a code, as after a refusal in the browser, is
  // reported as not confirmed whatever its state is.
  if (code == nullptr || code->empty()) return std::unexpected(std::string("Die Anmeldung wurde nicht bestätigt."));
  // A callback that does not belong to this attempt stops here, before the confirmation page is
  // sent, so the browser shows success only for a matching state.
  if (state == nullptr || state->empty() || *state != expected_state) {
    return std::unexpected(std::string("Die Anmeldung konnte nicht sicher zugeordnet werden."));
  }

  // The page confirms that the callback arrived; the token exchange is still to come. If the page
  // cannot be sent, the sign-in fails although the code was received.
  const std::string answer = confirmation_answer();
  std::size_t sent = 0;
  // One limit covers the whole answer and is not renewed per piece, so a browser that reads slowly
  // cannot stretch it.
  const auto write_deadline = short_limit();
  while (sent < answer.size()) {
    ready = wait_for(conn.get(), POLLOUT, write_deadline);
    if (ready == 0 && write_deadline == deadline) return timed_out();
    if (ready == 0) return std::unexpected(std::string("Browserbestätigung konnte nicht gesendet werden: timed out"));
    if (ready < 0) return std::unexpected("Browserbestätigung konnte nicht gesendet werden: " + os_error(errno));
    // send may accept only part of the data, so `sent` moves on by what was taken. MSG_NOSIGNAL
    // turns a connection closed by the browser into an error; otherwise SIGPIPE could end the
    // process.
    const ssize_t w = ::send(conn.get(), answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return std::unexpected("Browserbestätigung konnte nicht gesendet werden: " + os_error(errno));
    if (w == 0) return std::unexpected(std::string("Browserbestätigung konnte nicht gesendet werden: write zero"));
    sent += static_cast<std::size_t>(w);
  }
  return *code;
}

namespace {

std::expected<DesktopSession, std::string> sign_in_steps(DesktopAuthState& state, const SignInOptions& options) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return std::unexpected("Lokaler Anmeldekanal konnte nicht geöffnet werden: " + os_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Binding to the loopback address keeps other machines from connecting. Port 0 lets the system
  // pick a free port, which getsockname then reads back into `addr` in network byte order.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // Listening starts before the browser is opened, so even a very quick redirect waits in the
  // queue instead of being refused.
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return std::unexpected("Lokaler Anmeldekanal konnte nicht geöffnet werden: " + os_error(errno));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::unexpected("Lokale Anmeldeadresse ist nicht verfügbar: " + os_error(errno));
  }
  const std::string redirect = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/oauth/callback";

  // Both values are new for each attempt. 32 bytes become 43 base64url characters and 48 bytes
  // become 64, within the 43 to 128 that a PKCE verifier may have.
  const std::string expected_state = generate_random_token(32);
  const std::string verifier = generate_random_token(48);
  const std::string challenge = derive_code_challenge(verifier);
  auto installation_id = ensure_installation_id();
  if (!installation_id) return std::unexpected(installation_id.error());
  auto authorize = build_authorize_url(redirect, expected_state, challenge, *installation_id);
  if (!authorize) return std::unexpected(authorize.error());
  auto opened = options.open_url ? options.open_url(*authorize) : open_in_default_browser(*authorize);
  if (!opened) return std::unexpected("Der Standardbrowser konnte nicht geöffnet werden: " + opened.error());

  bool deadline_reached = false;
  // The time limit starts only now, after the opener has returned, so a slow browser start does
  // not shorten it.
  auto code = receive_login_callback(listener.get(), expected_state,
                                     support::monotonic_now() + options.callback_limit, &deadline_reached,
                                     options.read_limit);
  // Closed before the result is looked at, so on success and failure alike the port is released
  // and no further callback is taken during the exchange.
  listener.close();
  if (!code) return std::unexpected(code.error());

  Json body = Json::object();
  body["grantType"] = "authorization_code";
  body["clientId"] = "quorin-desktop";
  body["authorizationCode"] = *code;
  body["codeVerifier"] = verifier;
  // OAuth expects the same redirect address here as in the authorize request, port included, so
  // the one string is used for both.
  body["redirectUri"] = redirect;
  const Json device = device_identity(*installation_id);
  for (const auto& [k, v] : device.items()) body[k] = v;
  auto answer =
      send_mobile_api_request(MobileApiRequest{"POST", "/api/mobile/auth/desktop/token", std::nullopt, std::move(body)});
  if (!answer) return std::unexpected(api_failure_text(answer.error()));
  auto token = read_token_response(*answer);
  if (!token) return std::unexpected("Die Desktop-Sitzung ist unvollständig: " + token.error());
  // As in the refresh, the token is stored first and the session installed afterwards; a failed
  // store leaves the slot unchanged.
  auto session = store_desktop_session(std::move(*token));
  if (!session) return std::unexpected(session.error());
  install_session(state, *session);

  auto delegations = load_producer_delegations(session->access_token);
  if (delegations) return DesktopSession{true, session->session, std::move(*delegations)};
  // The user is signed in by now, so a failed delegation list other than a 401 gives an empty list
  // instead of an error.
  if (!delegations.error().unauthorized) return DesktopSession{true, session->session, {}};
  // A 401 for the new access token gets one refresh and one more try. Without the discard the
  // refresh would hand back the session just rejected.
  discard_rejected_session(state, session->access_token);
  auto refreshed = refresh_desktop_session(state);
  if (!refreshed) return std::unexpected(refreshed.error());
  auto again = load_producer_delegations(refreshed->access_token);
  if (again) return DesktopSession{true, refreshed->session, std::move(*again)};
  if (!again.error().unauthorized) return DesktopSession{true, refreshed->session, {}};
  // After the second 401 the refreshed session leaves the slot too and the sign-in fails. The
  // stored refresh token is not deleted here.
  discard_rejected_session(state, refreshed->access_token);
  return std::unexpected(std::string(kSessionExpired));
}

}  // namespace

std::expected<DesktopSession, std::string> desktop_sign_in(DesktopAuthState& state, const SignInOptions& options) {
  {
    std::lock_guard lock(state.session_slot->mutex);
    // Test and set happen under one lock, so two simultaneous callers cannot both find the flag
    // clear. A refused caller returns before the guard below exists and therefore does not clear
    // the running attempt's flag.
    if (state.session_slot->value.sign_in_running) return std::unexpected(std::string("Eine Anmeldung läuft bereits."));
    state.session_slot->value.sign_in_running = true;
  }
  // Every way out clears the flag, so an ended sign-in never blocks the next one.
  struct ClearFlag {
    DesktopAuthState& state;
    ~ClearFlag() {
      std::lock_guard lock(state.session_slot->mutex);
      state.session_slot->value.sign_in_running = false;
    }
  } clear{state};
  // The slot's mutex is free again at this point; the steps lock it themselves and may wait a long
  // time for the browser. That is why a flag marks the attempt instead of a held lock.
  return sign_in_steps(state, options);
}

std::expected<DesktopSession, std::string> auth_login(DesktopAuthState& state) {
  return desktop_sign_in(state, SignInOptions{});
}

}  // namespace quorin::auth
