// A small client of the local automation channel: reads the local credential from the credential
// store, sends one request and prints the answer.
//
//   quorin-automation-client [--dry-run] [--request-id ID] '{"type":"channelsList","limit":10}'
//
// Exit codes: 0 answer printed (ok or not), 1 an unexpected failure, 2 a refused argument or no
// usable credential, 3 no answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>

namespace quorin::automation_client {

// The largest answer frame the channel sends.
inline constexpr std::size_t kMaxAnswerBytes = 2'097'152;

struct Limits {
  // From connecting until the whole answer has arrived: the server closes a connection after 45 s,
  // so a channel still silent after this is not going to answer.
  std::chrono::milliseconds exchange{std::chrono::seconds(50)};
};

// `args` without the program name. The answer goes to `out`, every failure as one line to `err`;
// nothing is thrown.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err, const Limits& limits = {});

}  // namespace quorin::automation_client
