// quorin-push-broker: the push-broker program beside quorin-desktop.
//
//   quorin-push-broker --channel
//     Prints one JSON object {status, token, authorized, message} and exits 0. This system has no
//     background push service, so the status is "unavailable" and no channel is reported;
//     `authorized` says whether a desktop notification server answers.
//   quorin-push-broker --write-event JSON
//     Writes one activation (a JSON value, e.g. {"activation":"clicked","deepLink":"quorin://…"})
//     as a new file into the push events folder, where the program takes it.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/notifications.hpp"
#include "push/push_events.hpp"
#include "support/strict_json.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: quorin-push-broker --channel\n"
    "       quorin-push-broker --write-event JSON\n";

int channel() {
  quorin::json::OrderedJson answer = quorin::json::OrderedJson::object();
  answer["status"] = "unavailable";
  answer["token"] = "";
  answer["authorized"] = quorin::platform::notification_server_information().has_value();
  answer["message"] = "Auf diesem System steht kein Hintergrund-Pushdienst zur Verfügung.";
  std::cout << quorin::json::dump(answer) << "\n" << std::flush;
  return std::cout ? 0 : 1;
}

int write_event(std::string_view text) {
  auto event = quorin::json::parse_strict_ordered(text);
  if (!event) {
    std::cerr << "quorin-push-broker: the event is not one JSON value: " << event.error() << "\n";
    return 2;
  }
  auto folder = quorin::push::push_events_folder();
  if (!folder) {
    std::cerr << "quorin-push-broker: " << folder.error() << "\n";
    return 1;
  }
  auto written = quorin::push::write_push_event(*folder, *event);
  if (!written) {
    std::cerr << "quorin-push-broker: " << written.error() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--channel") return channel();
  if (argc == 3 && std::string_view(argv[1]) == "--write-event") return write_event(argv[2]);
  std::cerr << kUsage;
  return 2;
}
