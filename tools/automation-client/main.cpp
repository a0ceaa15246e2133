// A small client of the local automation channel: reads the local credential from the credential
// store, sends one request and prints the answer.
//
//   quorin-automation-client [--dry-run] [--request-id ID] '{"type":"channelsList","limit":10}'
//
// Exit codes: 0 answer printed (ok or not), 2 usage or no credential, 3 no answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"

namespace {

int fail(int code, const char* text) {
  std::cerr << text << "\n";
  return code;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_exactly(int fd, std::string& into, std::size_t n) {
  into.resize(n);
  std::size_t done = 0;
  while (done < n) {
    auto got = ::recv(fd, into.data() + done, n - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::string random_request_id() {
  std::random_device device;
  static constexpr char digits[] = "0123456789abcdef";
  std::string id = "cli-";
  for (int i = 0; i < 16; ++i) id.push_back(digits[device() & 15]);
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  bool dry_run = false;
  std::string request_id = random_request_id();
  std::string operation_text;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dry-run") {
      dry_run = true;
    } else if (arg == "--request-id" && i + 1 < argc) {
      request_id = argv[++i];
    } else if (operation_text.empty()) {
      operation_text = arg;
    } else {
      return fail(2, "usage: quorin-automation-client [--dry-run] [--request-id ID] OPERATION_JSON");
    }
  }
  if (operation_text.empty()) return fail(2, "usage: quorin-automation-client [--dry-run] [--request-id ID] OPERATION_JSON");
  auto operation = nlohmann::json::parse(operation_text, nullptr, false);
  if (operation.is_discarded() || !operation.is_object()) return fail(2, "The operation is not a JSON object.");

  auto entry = quorin::platform::open_credential("app.quorin.desktop.automation.v1", "local-cli");
  if (!entry) return fail(2, "The credential store is unavailable.");
  auto secret = quorin::platform::get_credential(*entry);
  if (!secret) return fail(2, "No local automation credential is stored.");
  auto credential = nlohmann::json::parse(*secret, nullptr, false);
  if (credential.is_discarded() || !credential.is_object() || !credential["port"].is_number_unsigned() ||
      !credential["token"].is_string() || !credential["workspaceId"].is_string()) {
    return fail(2, "The local automation credential is not readable.");
  }

  nlohmann::json request = {{"version", 1},
                            {"requestId", request_id},
                            {"workspaceId", credential["workspaceId"]},
                            {"operation", operation},
                            {"dryRun", dry_run}};
  const std::string body = nlohmann::json{{"token", credential["token"]}, {"request", request}}.dump();
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
  frame += body;

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(credential["port"].get<std::uint16_t>());
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(3, "The automation channel is not listening.");
  }
  std::string header, answer;
  const bool ok = send_all(fd, frame) && read_exactly(fd, header, 4);
  if (!ok) {
    ::close(fd);
    return fail(3, "The connection was closed without an answer.");
  }
  const std::uint32_t length = (std::uint32_t{static_cast<unsigned char>(header[0])} << 24) |
                               (std::uint32_t{static_cast<unsigned char>(header[1])} << 16) |
                               (std::uint32_t{static_cast<unsigned char>(header[2])} << 8) |
                               std::uint32_t{static_cast<unsigned char>(header[3])};
  const bool complete = read_exactly(fd, answer, length);
  ::close(fd);
  if (!complete) return fail(3, "The answer was cut short.");
  std::cout << answer << "\n";
  return 0;
}
