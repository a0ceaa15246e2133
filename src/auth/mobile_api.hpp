// The one sender of mobile-API requests and the one mapping of its answers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"

namespace quorin::auth {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kUserAgent = "QuorinDesktop/0.1.104";
inline constexpr std::string_view kSessionExpired = "Die Quorin-Sitzung ist abgelaufen.";
inline constexpr std::string_view kPathNotAllowed = "Der API-Pfad ist nicht erlaubt.";

struct MobileApiRequest {
  std::string method;
  std::string path;                 // below the base address, beginning "/api/mobile/"
  std::optional<std::string> bearer;
  std::optional<Json> body;         // null counts as no body
};

// Either the unauthorised kind (HTTP 401) or one message text.
struct ApiFailure {
  bool unauthorized = false;
  std::string message;

  static ApiFailure unauthorised() { return {true, {}}; }
  static ApiFailure text(std::string m) { return {false, std::move(m)}; }
};

using ApiResult = std::expected<Json, ApiFailure>;

std::expected<void, std::string> check_api_path(std::string_view path);

// The mobile-API header set for a path, in order (the bearer flagged as sensitive).
std::vector<http::Header> mobile_api_headers(std::string_view path, const std::optional<std::string>& bearer);

ApiResult send_mobile_api_request(const MobileApiRequest& request);

// 401 -> unauthorised; 2xx -> JSON ({} for a blank body); otherwise detail, message or the status text.
ApiResult map_mobile_api_response(const http::Response& response);

std::string api_failure_text(const ApiFailure& failure);

// Serialises a body for sending (invalid UTF-8 replaced, never throws).
std::string json_body_text(const Json& body);

}  // namespace quorin::auth
