// The one sender of the documents connector and its path rules.
#include "documents/documents.hpp"

#include "support/encoding.hpp"
#include "support/http_client.hpp"
#include "support/test_platform.hpp"

namespace quorin::documents {
namespace {

// The prefix must end the path or be followed by a slash. "/documents/a" below the connector root
// passes, while "/documentsx" and "/documents?x=1" do not. The size is tested before the character
// after the prefix is read.
bool is_documents_root_or_below(std::string_view path) {
  return path == kDocumentsPrefix ||
         (path.starts_with(kDocumentsPrefix) && path.size() > kDocumentsPrefix.size() && path[kDocumentsPrefix.size()] == '/');
}

// Unlike the documents root, the bare auth prefix is not accepted; a slash must follow it.
bool is_below_auth(std::string_view path) {
  return path.starts_with(kAuthPrefix) && path.size() > kAuthPrefix.size() && path[kAuthPrefix.size()] == '/';
}

// Missing members, other types and values that are not objects all give an empty result, so
// callers can simply try one key after another.
std::optional<std::string> text_member(const Json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// For failures without a usable answer from the service. Status 500 keeps them apart from the 401
// and 403 that trigger retries or remove the link.
DocumentsError documents_request_failed(std::string message) {
  return DocumentsError{std::string(kRequestFailedCode), std::move(message), 500};
}

std::expected<void, std::string> check_documents_connector_path(std::string_view path) {
  const bool prefix = is_documents_root_or_below(path) || is_below_auth(path);
  if (!prefix || !support::is_clean_request_path(path)) return std::unexpected(std::string(kPathNotAllowed));
  return {};
}

std::expected<void, std::string> check_documents_route(std::string_view path) {
  // Auth paths are refused here although the sender accepts them, so documents_request cannot be
  // used to call the linking, refresh or revoke endpoints.
  if (!is_documents_root_or_below(path)) return std::unexpected(std::string(kRouteNotAllowed));
  return check_documents_connector_path(path);
}

std::expected<Json, DocumentsError> send_documents_request(const DocumentsCall& call) {
  // Has to come first, because the path is appended to the base address as plain text below.
  if (auto ok = check_documents_connector_path(call.path); !ok) return std::unexpected(documents_request_failed(ok.error()));
  http::Request req;
  req.method = call.method;
  req.url = support::platform_settings()->documents_base + call.path;
  req.headers.push_back({"Accept", "application/json"});
  if (call.bearer_token) req.headers.push_back({"Authorization", "Bearer " + *call.bearer_token, true});
  // A JSON null is treated like no body: neither content nor a content type is set.
  if (call.body && !call.body->is_null()) {
    req.body = json::dump(*call.body);
    req.content_type = "application/json";
  }
  req.timeout = std::chrono::seconds(60);
  req.user_agent = std::string(kUserAgent);
  req.https_only = true;

  auto response = http::perform(req);
  if (!response) return std::unexpected(documents_request_failed(response.error()));
  const std::string text = response->text();
  if (response->status >= 200 && response->status <= 299) {
    // A blank success, such as a 204, becomes an empty object, so callers that need a member
    // report that member as absent instead of a parse error.
    if (support::is_blank_unicode(text)) return Json::object();
    auto parsed = json::parse_strict_ordered(text);
    // A 2xx answer with broken JSON still counts as a failure, and its status becomes 500.
    if (!parsed) return std::unexpected(documents_request_failed(parsed.error()));
    return std::move(*parsed);
  }
  // An error body that is not JSON counts as one without members.
  auto parsed = json::parse_strict_ordered(text);
  const Json body = parsed ? std::move(*parsed) : Json::object();
  DocumentsError error;
  // errorCode wins over title. For {"title": "x"} the code is "x", and with neither member it is
  // the general code. documents_link_poll compares this value to recognise a link still waiting
  // for confirmation.
  if (auto code = text_member(body, "errorCode")) {
    error.code = std::move(*code);
  } else if (auto title = text_member(body, "title")) {
    error.code = std::move(*title);
  } else {
    error.code = std::string(kRequestFailedCode);
  }
  auto detail = text_member(body, "detail");
  error.message = detail ? std::move(*detail) : std::string(kServiceFailed);
  // The service's own status is kept, since callers decide by it whether to refresh, unlink or
  // just report.
  error.status = static_cast<std::uint16_t>(response->status);
  return std::unexpected(std::move(error));
}

}  // namespace quorin::documents
