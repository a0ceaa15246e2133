/*
 * Sends a request to the mobile API and turns the answer into JSON or into one of two failures, a
 * 401 or a message. Sending checks the path, adds headers, timeout and body, and passes the
 * response to the mapping, which delegated calls also use for messenger answers. A transport error
 * takes the message form, so the 401 kind means that a response really had that status. Nothing
 * here retries or touches the session; both are left to the callers.
 */
#include "auth/mobile_api.hpp"

#include "support/encoding.hpp"
#include "support/request_record.hpp"
#include "support/strict_json.hpp"
#include "support/test_platform.hpp"

namespace quorin::auth {
namespace {

constexpr std::string_view kPrefix = "/api/mobile/";
constexpr std::string_view kMessenger = "/api/mobile/messenger";

std::string status_text(long status) { return "Quorin API antwortete mit Status " + std::to_string(status) + "."; }

}  // namespace

std::expected<void, std::string> check_api_path(std::string_view path) {
  // An escaped dot is refused outright, so a pair of dots in any spelling is too.
  if (!path.starts_with(kPrefix) || !support::is_clean_request_path(path))
    return std::unexpected(std::string(kPathNotAllowed));
  return {};
}

std::vector<http::Header> mobile_api_headers(std::string_view path, const std::optional<std::string>& bearer) {
  std::vector<http::Header> h = {
      {"Accept", "application/json"},
      {"x-dorvi-app-id", "quorin"},
      {"x-dorvi-app-bundle-id", "com.dorvi.quorin"},
      {"x-dorvi-platform", "windows"},
  };
  // The exact path and the prefix with its slash are tested separately, so a sibling such as
  // "/api/mobile/messenger-x" does not get the contract header.
  if (path == kMessenger || path.starts_with("/api/mobile/messenger/")) {
    h.push_back({"x-dorvi-messenger-contract-version", "4"});
  }
  // The refresh and the token exchange pass no bearer, since they run without a valid access
  // token; no Authorization header is sent then.
  if (bearer) h.push_back({"Authorization", "Bearer " + *bearer, true});
  return h;
}

std::string json_body_text(const Json& body) { return json::dump(body); }

ApiResult send_mobile_api_request(const MobileApiRequest& request) {
  // A refused path ends here as a message failure, before any network traffic.
  if (auto ok = check_api_path(request.path); !ok) return std::unexpected(ApiFailure::text(ok.error()));
  http::Request req;
  req.method = request.method;
  req.url = support::platform_settings()->mobile_api_base + request.path;
  req.headers = mobile_api_headers(request.path, request.bearer);
  req.timeout = std::chrono::seconds(30);
  req.user_agent = std::string(kUserAgent);
  if (request.body && !request.body->is_null()) {
    req.body = json_body_text(*request.body);
    req.content_type = "application/json";
  }
  auto response = http::perform(req);
  if (!response) return std::unexpected(ApiFailure::text(response.error()));
  return map_mobile_api_response(*response);
}

ApiResult map_mobile_api_response(const http::Response& response) {
  // Decided before the body is read: a detail text sent with a 401 is dropped, and callers only
  // see the flag.
  if (response.status == 401) return std::unexpected(ApiFailure::unauthorised());
  const std::string text = response.text();
  if (response.status >= 200 && response.status <= 299) {
    // An empty success answer, such as a 204, is not valid JSON and would fail in the parser, so
    // it counts as an empty object.
    if (support::is_blank_unicode(text)) return Json::object();
    auto parsed = json::parse_strict_ordered(text);
    if (!parsed) return std::unexpected(ApiFailure::text(parsed.error()));
    return std::move(*parsed);
  }
  auto parsed = json::parse_strict_ordered(text);
  // An error page in HTML or a bare JSON string carries no usable field and is reported by its
  // status number.
  if (!parsed || !parsed->is_object()) return std::unexpected(ApiFailure::text(status_text(response.status)));
  // A `detail` that is present but not a string ends the search, even beside a usable `message`:
  // status 422 with a list in `detail` answers the status text with 422.
  if (auto it = parsed->find("detail"); it != parsed->end()) {
    if (it->is_string()) return std::unexpected(ApiFailure::text(it->get<std::string>()));
    return std::unexpected(ApiFailure::text(status_text(response.status)));
  }
  if (auto it = parsed->find("message"); it != parsed->end()) {
    if (it->is_string()) return std::unexpected(ApiFailure::text(it->get<std::string>()));
  }
  return std::unexpected(ApiFailure::text(status_text(response.status)));
}

std::string api_failure_text(const ApiFailure& failure) {
  // The unauthorised kind has an empty message, so showing `message` directly would give the user
  // a blank error.
  return failure.unauthorized ? std::string(kSessionExpired) : failure.message;
}

}  // namespace quorin::auth
