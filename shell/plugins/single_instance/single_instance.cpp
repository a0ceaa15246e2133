/*
 * Lets one process per user and identifier run, decided by a file lock; the socket only carries
 * the handover. In setup the winner of the lock listens on the main loop, while a loser sends its
 * arguments and working directory, waits for "ok" and exits. On the winner's side accept_pending
 * makes a Peer for each connection, read_peer collects its line and runs the callback, and
 * drop_peer frees it. Peers, sources and descriptors belong to the plugin and are given up
 * together in release.
 */
#include "single_instance/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "support/strict_json.hpp"

namespace quorin::shell::plugins {
namespace fs = std::filesystem;
namespace {

// Limit for data that has no line feed yet, 1048576 bytes. It is tested after the search for the
// line feed, so a line completed by the last read still passes.
constexpr std::size_t max_message = 1 << 20;
// Counted from the moment a peer is accepted; later data does not extend it.
constexpr int io_timeout_ms = 2000;
// A second start waits this long for the running instance's answer.
constexpr int ack_timeout_ms = 10000;
// Peers read at once; a further one pushes out the oldest, so silent peers cannot hold the way in.
constexpr std::size_t max_peers = 64;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The path must leave room for its terminating zero: with the 108 bytes Linux gives sun_path,
  // 107 characters fit and 108 are refused.
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// Reads one line (without the line feed) with a time limit; none on error, time-out or overflow.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string data;
  char buf[4096];
  // One fixed end for the whole line. Each poll gets only the time left, so a sender that trickles
  // single bytes cannot stretch the wait.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
    if (auto nl = data.find('\n'); nl != std::string::npos) return data.substr(0, nl);
    if (data.size() > max_message) return std::nullopt;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
    // closed peer into an error return; otherwise SIGPIPE could end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string encode_second_start(const SecondStart& start) {
  nlohmann::json j = {{"args", start.args}, {"cwd", start.cwd}};
  // The line feed marks the end of the message; read_peer decodes nothing before it has seen one.
  return json::dump(j) + "\n";
}

std::expected<SecondStart, std::string> decode_second_start(std::string_view line) {
  auto j = json::parse_strict(line);
  if (!j || !j->is_object()) return std::unexpected(std::string("invalid handover message"));
  SecondStart s;
  auto args = j->find("args");
  auto cwd = j->find("cwd");
  if (args == j->end() || !args->is_array() || cwd == j->end() || !cwd->is_string())
    return std::unexpected(std::string("invalid handover message"));
  for (const auto& a : *args) {
    // A single argument that is not a string refuses the whole message, so the callback never gets
    // a shortened list.
    if (!a.is_string()) return std::unexpected(std::string("invalid handover message"));
    s.args.push_back(a.get<std::string>());
  }
  s.cwd = cwd->get<std::string>();
  return s;
}

std::expected<fs::path, std::string> instance_directory(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty XDG_RUNTIME_DIR counts as unset. The name under /tmp carries the user id, because
  // that folder is shared by all users.
  fs::path dir = runtime && *runtime ? fs::path(runtime) / std::string(identifier)
                                     : fs::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid()));
  // An existing entry is accepted here and judged by the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("instance folder"));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link placed at this name fails the directory test.
  // Mode 0750 is refused as well, since 0750 & 077 leaves 050.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text("instance folder"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected("instance folder " + dir.string() + " is not private to this user");
  return dir;
}

SingleInstancePlugin::SingleInstancePlugin(std::string identifier, Callback callback)
    : identifier_(std::move(identifier)), callback_(std::move(callback)) {}

SingleInstancePlugin::~SingleInstancePlugin() { release(); }

// May run twice, from the restart hook and again from the destructor: each handle is reset once
// given up. The socket file is removed while the lock is still held; after the lock is free, the
// same path could already belong to a new instance.
void SingleInstancePlugin::release() {
  while (!peers_.empty()) drop_peer(peers_.front());
  if (source_id_) g_source_remove(source_id_);
  source_id_ = 0;
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  listen_fd_ = -1;
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

std::expected<void, std::string> SingleInstancePlugin::setup(AppHandle& app) {
  app_ = app;
  auto dir = instance_directory(identifier_);
  if (!dir) return std::unexpected(dir.error());
  socket_path_ = *dir / "instance.sock";
  fs::path lock_path = *dir / "instance.lock";
  // Closing this descriptor gives up the lock, so it stays open as long as the instance runs.
  // O_CLOEXEC keeps a program started from here from inheriting it and holding the lock on.
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return std::unexpected(errno_text("instance lock"));

  sockaddr_un addr{};
  if (!fill_address(socket_path_, addr)) return std::unexpected(std::string("instance socket path too long"));

  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another process holds the lock; any other error is a real failure and must
    // not be taken for a second start.
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("instance lock"));
    ::close(lock_fd_);
    lock_fd_ = -1;
    // A second start: hand over and end. The first instance may still be binding its socket.
    char* cwd = g_get_current_dir();
    std::string message = encode_second_start({app.args(), cwd ? cwd : ""});
    g_free(cwd);
    // Up to 50 tries with 50 ms between them, about 2.5 seconds. Only a failed connect is retried,
    // each time on a new socket; once connected, a missing "ok" is final.
    for (int attempt = 0; attempt < 50; ++attempt) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return std::unexpected(errno_text("instance socket"));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        bool sent = write_all(fd, message);
        auto ack = sent ? read_line(fd, ack_timeout_ms) : std::nullopt;
        ::close(fd);
        if (ack && *ack == "ok") {
          // _Exit skips destructors, exit handlers and the flushing of stdio, so buffered output
          // is written out first.
          std::fflush(nullptr);
          std::_Exit(0);
        }
        return std::unexpected(std::string("the running instance did not take the second start"));
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unexpected(std::string("the running instance cannot be reached"));
  }

  ::unlink(socket_path_.c_str());
  // Holding the lock shows that no other instance is listening, so a socket file left by an ended
  // one can be removed; bind would fail if it were still there. Non-blocking mode lets
  // accept_pending loop until nothing is waiting.
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return std::unexpected(errno_text("instance socket"));
  // The socket file is created by bind, so the mask must be in place before it. The mask applies
  // to the whole process and is put back at once.
  mode_t old = ::umask(077);
  int rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(listen_fd_, SOMAXCONN) != 0) return std::unexpected(errno_text("instance socket"));
  // The source holds a bare `this`; release removes it before the plugin goes away.
  source_id_ = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        static_cast<SingleInstancePlugin*>(self)->accept_pending();
        return G_SOURCE_CONTINUE;
      },
      this);
  // Without this the restarted program would find the lock taken and act as a second start.
  app.on_restart([this] { release(); });
  return {};
}

// Peers are read on the main loop without blocking: each is a descriptor source with a deadline.
struct SingleInstancePlugin::Peer {
  SingleInstancePlugin* owner;
  int fd;
  std::string data;
  // Zero means not registered; drop_peer removes only sources with an id.
  guint io_source = 0;
  guint timer = 0;
};

void SingleInstancePlugin::accept_pending() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;  // nothing more waiting (or a transient error; the source fires again)
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    if (peers_.size() >= max_peers) drop_peer(peers_.front());
    auto* peer = new Peer{this, fd, {}};
    // Listed before the first read, because read_peer may drop the peer, which erases it from the
    // list and deletes it. After a false result `peer` must not be touched.
    peers_.push_back(peer);
    // A second start writes as soon as it is connected: its message is usually here already.
    if (!read_peer(peer)) continue;
    peer->io_source = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto* p = static_cast<Peer*>(data);
          // When the peer is done, read_peer has dropped it; its source ends here.
          return p->owner->read_peer(p) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        peer);
    peer->timer = g_timeout_add(
        io_timeout_ms,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Peer*>(data);
          // This source ends through its return value; clearing the id keeps drop_peer from
          // removing it a second time.
          p->timer = 0;
          p->owner->drop_peer(p);
          return G_SOURCE_REMOVE;
        },
        peer);
  }
}

// Reads what the peer has sent. True while the peer stays open for more.
bool SingleInstancePlugin::read_peer(Peer* peer) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(peer->fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Everything sent so far has been read; the part line stays in `data` until the next call.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) break;  // closed before a whole line, or an error
    peer->data.append(buf, static_cast<std::size_t>(n));
    if (auto nl = peer->data.find('\n'); nl != std::string::npos) {
      auto start = decode_second_start(std::string_view(peer->data).substr(0, nl));
      // Answered before the callback runs, so the second start can exit without waiting for it. A
      // message that does not decode gets no answer, just a closed connection.
      if (start) write_all(peer->fd, "ok\n");
      drop_peer(peer, true);
      if (start) {
        // The peer is already deleted here; `start` owns its strings, so they can still be moved
        // into the callback.
        AppHandle h = app_;
        callback_(h, std::move(start->args), std::move(start->cwd));
      }
      return false;
    }
    if (peer->data.size() > max_message) break;
  }
  drop_peer(peer, true);
  return false;
}

// from_io: called from the peer's own descriptor source, which ends by returning G_SOURCE_REMOVE.
void SingleInstancePlugin::drop_peer(Peer* peer, bool from_io) {
  // Removes the peer from the list first, which is also what lets the loop in release come to an
  // end.
  std::erase(peers_, peer);
  if (peer->io_source != 0 && !from_io) g_source_remove(peer->io_source);
  if (peer->timer != 0) g_source_remove(peer->timer);
  ::close(peer->fd);
  delete peer;
}

}  // namespace quorin::shell::plugins
