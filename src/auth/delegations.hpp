// Producer delegations and delegated call-offer requests to the messenger API.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_state.hpp"
#include "auth/mobile_api.hpp"

namespace quorin::auth {

// The elements of "delegations" in the answer of GET /api/mobile/producer-delegations, unchanged;
// an empty list when the answer has no such array.
std::expected<std::vector<Json>, ApiFailure> load_producer_delegations(const std::string& access_token);

struct DelegatedCallApiRequest {
  std::string producer_id;
  std::string method;
  std::string path;
  std::optional<Json> body;
};

// Object form, or an array of exactly four elements in field order.
std::expected<DelegatedCallApiRequest, std::string> read_delegated_call_request(const Json& value);

std::expected<void, std::string> check_producer_id(std::string_view producer_id);
std::expected<void, std::string> check_delegated_call_route(std::string_view method, std::string_view path);

// The messenger request's header set, in order.
std::vector<http::Header> messenger_delegate_headers(const std::string& delegate_token);

// Command `quorin_delegated_call_request`.
std::expected<Json, std::string> quorin_delegated_call_request(const DelegatedCallApiRequest& request,
                                                               DesktopAuthState& state);

}  // namespace quorin::auth
