// libFuzzer target: the frame-body decoder, and everything that runs on a decoded request.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "automation_protocol/protocol.hpp"

namespace ap = quorin::automation_protocol;

// Each input is handed over as one frame body, with no framing or length prefix. Returning 0 tells
// libFuzzer that the input was handled, even when decoding refused it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto envelope = ap::deserialize_envelope(body);
  if (!envelope) return 0;
  // The whole capability set is granted along with the request's own workspace ID, so neither can
  // differ from what the request asks for.
  const ap::Capability all[] = {ap::Capability::workspaceRead,    ap::Capability::messagesRead,
                                ap::Capability::messagesWrite,    ap::Capability::filesRead,
                                ap::Capability::filePermissionsWrite, ap::Capability::meetingsRead,
                                ap::Capability::meetingsWrite,    ap::Capability::invitationsRead,
                                ap::Capability::invitationsWrite, ap::Capability::navigation};
  const auto& request = envelope->request;
  (void)ap::authorize_request(request, request.workspaceId, all);
  // Invalid UTF-8 in a string would make the default dump throw, so the replace handler is chosen.
  if (auto plan = ap::plan_api_request(request); plan && *plan && (*plan)->body) {
    (void)(*plan)->body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  (void)ap::build_navigation_link(request);
  return 0;
}
