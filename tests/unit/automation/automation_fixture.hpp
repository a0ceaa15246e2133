// Shared pieces of the automation tests: an in-memory credential store, a scripted host and a
// blocking loopback client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "automation/automation.hpp"
#include "platform/credential_store.hpp"

namespace quorin::testing {

namespace qa = quorin::automation;
using Json = nlohmann::json;

// Records every call; answers from the fields a test sets.
struct ScriptedHost {
  // Owned copies of what a host call received as views, so a record stays readable after that call
  // returns.
  struct Sent {
    std::string workspace_id, method, path;
    std::optional<Json> body;
  };
  // Guards the fields below except answer, since host calls can run off the test's thread. A test
  // that reads them directly must know that no request is running; sent_count() takes the lock
  // itself.
  std::mutex mutex;
  std::vector<Sent> sent;
  std::vector<std::string> links;
  int shown = 0;
  // The default member is mem_1 with no role capabilities. Tests edit this between requests to
  // change the member or the role that the next bootstrap reports.
  Json bootstrap = Json{{"currentMembership", {{"membershipId", "mem_1"}}}, {"capabilities", Json::array()}};
  // Used for workspace requests other than the bootstrap; the default is an empty page of items.
  std::function<std::expected<Json, std::string>(const Sent&)> answer = [](const Sent&) -> std::expected<Json, std::string> {
    return Json{{"items", Json::array()}};
  };

  // Each call builds a separate host, but the callbacks that record share this object through a
  // plain pointer, so it must outlive them. A test can replace one function on its host without
  // touching the others.
  std::shared_ptr<qa::AutomationHost> host() {
    auto h = std::make_shared<qa::AutomationHost>();
    h->send_workspace_request = [this](std::string_view ws, std::string_view method, std::string_view path,
                                       const std::optional<Json>& body) -> std::expected<Json, std::string> {
      Sent s{std::string(ws), std::string(method), std::string(path), body};
      {
        std::lock_guard lock(mutex);
        sent.push_back(s);
      }
      // Answered from the field, not from answer, so a test that scripts answer still gets past
      // the membership check.
      if (s.path.ends_with("/bootstrap")) {
        std::lock_guard lock(mutex);
        return bootstrap;
      }
      // Called without the mutex: a scripted answer may block for long, and other calls must still
      // be recorded meanwhile.
      return answer(s);
    };
    // Echoes the planned path and the offset in place of file bytes, and leaves no entry in sent.
    h->read_file_chunk = [](const qa::ap::Request&, const qa::ap::FileReadChunk& chunk,
                            const qa::ap::ApiRequestPlan& plan) -> std::expected<Json, std::string> {
      return Json{{"path", plan.path}, {"offset", chunk.offset}};
    };
    h->emit_navigation = [this](const std::string& link) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      links.push_back(link);
      return {};
    };
    h->show_main_window = [this] {
      std::lock_guard lock(mutex);
      ++shown;
    };
    return h;
  }
  std::size_t sent_count() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
};

// Puts an in-memory credential store in place before each test and starts with an empty grant
// slot, so what enable publishes can be read back and made to fail through store.
class AutomationTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::use_memory_credential_store(store); }
  // Revokes while the memory store is still installed, so the removal goes there. The result is
  // dropped because a test may leave a storage error set.
  void TearDown() override {
    (void)qa::quorin_automation_revoke(*state);
    platform::use_memory_credential_store(nullptr);
  }
  std::optional<Json> credential() {
    auto text = store->value("app.quorin.desktop.automation.v1", "local-cli");
    if (!text) return std::nullopt;
    return Json::parse(*text);
  }
  std::expected<std::string, std::string> enable(std::vector<qa::ap::Capability> caps, std::uint16_t minutes = 30,
                                                 std::string ws = "ws_1") {
    return qa::quorin_automation_enable(state, scripted.host(), qa::GrantConfig{ws, std::move(caps), minutes});
  }
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<qa::AutomationState> state = std::make_shared<qa::AutomationState>();
  ScriptedHost scripted;
};

// One blocking connection to 127.0.0.1 with a 10-second receive limit, so a test never hangs.
class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    // Kept as a flag, not asserted, because some tests expect the connection to be refused.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~LoopbackClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a connection the server has closed into an error; without it
  // SIGPIPE would end the test process.
  void send_raw(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Puts a four-byte big-endian length before the text: 300 bytes give 00 00 01 2C.
  static std::string frame(std::string_view text) {
    std::string out;
    const auto n = static_cast<std::uint32_t>(text.size());
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    out += text;
    return out;
  }
  void send_frame(std::string_view text) { send_raw(frame(text)); }
  // Everything until the server closes; nullopt if the receive limit passed first.
  std::optional<std::string> read_to_end() {
    std::string out;
    char buf[65536];
    while (true) {
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return out;
      // A reset counts as a close, because TCP sends one when a socket is closed with unread
      // input. The receive limit shows up as another error and gives nullopt.
      if (n < 0) return errno == ECONNRESET ? std::optional<std::string>(out) : std::nullopt;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The answer's JSON; nullopt when the server closed without one.
  std::optional<Json> answer() {
    auto bytes = read_to_end();
    // Drops the four length bytes without comparing them with what follows; the text must parse as
    // one JSON value.
    if (!bytes || bytes->size() < 4) return std::nullopt;
    return Json::parse(bytes->substr(4));
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Leaves dryRun out when it is false, so ordinary requests also exercise the decoder's default.
inline std::string envelope(std::string_view token, const Json& operation, std::string ws = "ws_1", bool dry = false) {
  Json request = {{"version", 1}, {"requestId", "req-1"}, {"workspaceId", ws}, {"operation", operation}};
  if (dry) request["dryRun"] = true;
  return Json{{"token", token}, {"request", request}}.dump();
}

}  // namespace quorin::testing
