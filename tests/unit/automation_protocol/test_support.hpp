/*
 * Builds request bodies and decoded requests for other tests.
 */
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "automation_protocol/protocol.hpp"

namespace quorin::automation_protocol::testing {

// A frame body holding `operation` in a version-1 request for workspace W1.
inline std::string envelope_with(std::string_view operation, std::string_view extra_request_members = "") {
  // `operation` goes in as raw JSON. Non-empty `extra_request_members` must start with a comma,
  // because it lands beside `operation` inside `request`, not inside the operation.
  std::string body = R"({"token":"t0","request":{"version":1,"requestId":"req-1","workspaceId":"W1","operation":)";
  body += operation;
  body += extra_request_members;
  body += "}}";
  return body;
}

inline Request request_with(std::string_view operation) {
  auto envelope = deserialize_envelope(envelope_with(operation));
  // Throwing turns a malformed test operation into an error with the decoder's reason.
  if (!envelope) throw std::runtime_error("test operation does not decode: " + envelope.error());
  return envelope->request;
}

}  // namespace quorin::automation_protocol::testing
