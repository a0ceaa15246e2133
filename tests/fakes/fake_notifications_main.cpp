// quorin-fake-notifications: the fake notification server as a program, for tests that start the
// real application (tests/fakes/fake_notifications.mjs drives it).
//
//   quorin-fake-notifications [--address BUS-ADDRESS]
//
// Standard output, one JSON object per line: {"ready":true} once the name is owned, then
// {"notify":{…}} per Notify call, {"closeRequested":id} per CloseNotification call and
// {"informationRequested":"process name"} per GetServerInformation call.
// Standard input, one JSON object per line:
//   {"emit":"ActionInvoked","id":1,"key":"default"}
//   {"emit":"NotificationClosed","id":1,"reason":2}
//   {"failNotify":"text"} or {"failNotify":null}
// The program ends when its input ends. Errors go to standard error (exit code 1).
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "fakes/fake_notification_server.hpp"

namespace {

std::mutex out_mutex;

void emit_line(const nlohmann::json& value) {
  std::lock_guard lock(out_mutex);
  std::cout << value.dump() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--address" && i + 1 < argc) {
      address = argv[++i];
    } else {
      std::cerr << "usage: quorin-fake-notifications [--address BUS-ADDRESS]\n";
      return 2;
    }
  }
  try {
    quorin::fakes::FakeNotificationServer server(address);
    server.on_notify([](const quorin::fakes::NotifyCall& call) { emit_line({{"notify", call.to_json()}}); });
    server.on_close_request([](std::uint32_t id) { emit_line({{"closeRequested", id}}); });
    server.on_information_request([](const std::string& caller) { emit_line({{"informationRequested", caller}}); });
    emit_line({{"ready", true}});
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      auto command = nlohmann::json::parse(line, nullptr, false);
      if (!command.is_object()) {
        std::cerr << "quorin-fake-notifications: not a JSON object: " << line << "\n";
        continue;
      }
      if (command.contains("failNotify")) {
        const auto& v = command["failNotify"];
        server.fail_notify(v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt);
      } else if (command.value("emit", "") == "ActionInvoked") {
        server.emit_action_invoked(command.value("id", 0u), command.value("key", std::string("default")));
      } else if (command.value("emit", "") == "NotificationClosed") {
        server.emit_notification_closed(command.value("id", 0u), command.value("reason", 2u));
      } else {
        std::cerr << "quorin-fake-notifications: unknown command: " << line << "\n";
      }
      emit_line({{"done", command}});
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
