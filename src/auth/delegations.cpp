/*
 * Sends call-offer requests to the messenger API on behalf of a producer. The incoming JSON
 * becomes a request of four fields, whose producer id, method and route are checked before
 * anything is sent. The desktop session's access token then buys a delegate token from the mobile
 * API, and that token is the bearer of the messenger request. A 401 on the token request leads to
 * one session refresh and one more try, while a 401 from the messenger API is only reported.
 * Listing the delegations is a separate request that leaves a 401 to its caller.
 */
#include "auth/delegations.hpp"

#include "auth/session.hpp"
#include "support/encoding.hpp"
#include "support/request_record.hpp"
#include "support/test_platform.hpp"

namespace quorin::auth {
namespace {

constexpr std::string_view kPathRefused = "Der delegierte Call-Pfad ist nicht erlaubt.";
constexpr std::string_view kMethodRefused = "Die delegierte Call-Methode ist nicht erlaubt.";
constexpr std::string_view kOfferIdInvalid = "Die Call-Offer-ID ist ungültig.";
constexpr std::string_view kProducerIdInvalid = "Die Producer-ID ist ungültig.";
constexpr std::string_view kAccessIncomplete = "Der Producer-Delegationszugang ist unvollständig.";
constexpr std::string_view kDelegateScope = "messenger.delegate";

// Both bounds are inclusive and count bytes. Slash, dot and percent are outside the set, so an
// accepted id stays a single path segment when it is joined into an address.
bool id_chars(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Names the JSON type for error texts, so a message never quotes the caller's value. An object
// reaches the last line because every other plain type is tested before it.
std::string kind(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a sequence";
  return "a map";
}

// True when one white-space separated word of `scope` is exactly the delegate scope.
bool has_scope_word(std::string_view scope) {
  // Whole words are compared, not substrings: "profile messenger.delegate" passes,
  // "messenger.delegate.read" does not.
  for (auto word : support::split_unicode_words(scope))
    if (word == kDelegateScope) return true;
  return false;
}

// Writes `*token` only when every check has passed; on false the caller's string is untouched. The
// type checks must come before get_ref, which throws on a value of another type.
bool access_complete(const Json& answer, std::string_view producer_id, std::string* token) {
  if (!answer.is_object()) return false;
  auto p = answer.find("producerId");
  auto s = answer.find("scope");
  auto a = answer.find("accessToken");
  if (p == answer.end() || s == answer.end() || a == answer.end()) return false;
  if (!p->is_string() || !s->is_string() || !a->is_string()) return false;
  // The answer has to name the producer that was asked for, so a token issued for a different one
  // is never used.
  if (p->get_ref<const std::string&>() != producer_id) return false;
  if (!has_scope_word(s->get_ref<const std::string&>())) return false;
  if (a->get_ref<const std::string&>().empty()) return false;
  *token = a->get<std::string>();
  return true;
}

}  // namespace

std::expected<std::vector<Json>, ApiFailure> load_producer_delegations(const std::string& access_token) {
  auto answer = send_mobile_api_request(MobileApiRequest{"GET", "/api/mobile/producer-delegations", access_token, std::nullopt});
  // The failure goes on as an ApiFailure, not as text, so that the sign-in can tell a 401 from
  // other errors and refresh the session.
  if (!answer) return std::unexpected(answer.error());
  std::vector<Json> out;
  if (answer->is_object()) {
    if (auto it = answer->find("delegations"); it != answer->end() && it->is_array()) {
      for (const auto& d : *it) out.push_back(d);
    }
  }
  return out;
}

std::expected<DelegatedCallApiRequest, std::string> read_delegated_call_request(const Json& value) {
  // These point into `value` without copying. A null pointer marks an absent key, which only
  // `body` may still have after the checks below.
  const Json* fields[4] = {nullptr, nullptr, nullptr, nullptr};
  static constexpr const char* names[4] = {"producerId", "method", "path", "body"};
  if (value.is_object()) {
    for (int i = 0; i < 4; ++i) {
      if (auto it = value.find(names[i]); it != value.end()) fields[i] = &*it;
    }
    // Missing keys are reported before wrong types: {"producerId": 5} answers that `method` is
    // missing, not that the id is a number.
    for (int i = 0; i < 3; ++i) {
      if (fields[i] == nullptr) return std::unexpected(std::string("missing field `") + names[i] + "`");
    }
  } else if (value.is_array()) {
    // In the array form the body needs its place even when there is none, so a GET is written with
    // null as its fourth element.
    if (value.size() != 4) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct DelegatedCallApiRequest with 4 elements");
    }
    for (std::size_t i = 0; i < 4; ++i) fields[i] = &value[i];
  } else {
    return std::unexpected("invalid type: " + kind(value) + ", expected struct DelegatedCallApiRequest");
  }
  // Both forms have set the first three pointers by now, so they can be dereferenced without a
  // null test.
  for (int i = 0; i < 3; ++i) {
    if (!fields[i]->is_string()) {
      return std::unexpected("invalid type: " + kind(*fields[i]) + ", expected a string for `" + names[i] + "`");
    }
  }
  DelegatedCallApiRequest out;
  out.producer_id = fields[0]->get<std::string>();
  out.method = fields[1]->get<std::string>();
  out.path = fields[2]->get<std::string>();
  // A null body and an absent one both leave `out.body` empty, and the request then goes out
  // without body or content type.
  if (fields[3] != nullptr && !fields[3]->is_null()) out.body = *fields[3];
  return out;
}

std::expected<void, std::string> check_producer_id(std::string_view producer_id) {
  if (!id_chars(producer_id, 3, 128)) return std::unexpected(std::string(kProducerIdInvalid));
  return {};
}

// Accepts POST on the offers collection, GET on one offer or its runtime-config, and POST on its
// accept, decline or end. Methods are compared exactly, so the caller passes the parsed method.
std::expected<void, std::string> check_delegated_call_route(std::string_view method, std::string_view path) {
  const auto refuse = [](std::string_view text) { return std::unexpected(std::string(text)); };
  // These tests look at the raw path before it is split, because the loop below drops empty
  // segments and would hide a double slash. An escaped character is caught later, since each
  // segment must equal a fixed word or pass id_chars.
  if (!path.starts_with("/") || path.find('?') != std::string_view::npos || path.find("//") != std::string_view::npos ||
      path.find('\\') != std::string_view::npos || path.find("..") != std::string_view::npos ||
      path.find('#') != std::string_view::npos) {
    return refuse(kPathRefused);
  }
  std::vector<std::string_view> segments;
  // For "/api/x" the first slash gives an empty piece that is skipped, then "api" is taken from 1
  // to 4 and "x" from 5 to 6. `start` becomes 7, beyond the size of 6, and the loop ends.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (segments.size() < 3 || segments[0] != "api" || segments[1] != "messenger-calls" || segments[2] != "offers") {
    return refuse(kPathRefused);
  }
  if (segments.size() == 3) {
    // The method text is used for the collection only. DELETE on a single offer falls through to
    // the last line and is answered as a refused path.
    if (method != "POST") return refuse(kMethodRefused);
    return {};
  }
  if (!id_chars(segments[3], 3, 256)) return refuse(kOfferIdInvalid);
  if (segments.size() == 4 && method == "GET") return {};
  if (segments.size() == 5) {
    if (segments[4] == "runtime-config" && method == "GET") return {};
    if ((segments[4] == "accept" || segments[4] == "decline" || segments[4] == "end") && method == "POST") return {};
  }
  return refuse(kPathRefused);
}

std::vector<http::Header> messenger_delegate_headers(const std::string& delegate_token) {
  return {
      {"Accept", "application/json"},
      {"X-Messenger-Delegate", "true"},
      {"x-dorvi-messenger-contract-version", "4"},
      {"x-dorvi-platform", "windows"},
      {"Authorization", "Bearer " + delegate_token, true},
  };
}

std::expected<Json, std::string> quorin_delegated_call_request(const DelegatedCallApiRequest& request,
                                                               DesktopAuthState& state) {
  // The id is joined into the token path below, so it must be checked first.
  if (auto ok = check_producer_id(request.producer_id); !ok) return std::unexpected(ok.error());
  auto method = support::parse_http_method(request.method);
  if (!method) return std::unexpected(std::string("Ungültige API-Methode."));
  if (auto ok = check_delegated_call_route(*method, request.path); !ok) return std::unexpected(ok.error());
  const std::string token_path = "/api/mobile/producer-delegations/" + request.producer_id + "/tokens/messenger.delegate";

  auto session = current_desktop_session(state);
  if (!session) return std::unexpected(session.error());
  auto answer = send_mobile_api_request(MobileApiRequest{"POST", token_path, session->access_token, std::nullopt});
  if (!answer) {
    if (!answer.error().unauthorized) return std::unexpected(api_failure_text(answer.error()));
    // The discard has to come before the refresh: while the cached session still looks unexpired,
    // the refresh would return it again with the same rejected token.
    discard_rejected_session(state, session->access_token);
    auto refreshed = refresh_desktop_session(state);
    if (!refreshed) return std::unexpected(refreshed.error());
    answer = send_mobile_api_request(MobileApiRequest{"POST", token_path, refreshed->access_token, std::nullopt});
    // There is no third try; a second 401 becomes the text for an expired session.
    if (!answer) return std::unexpected(api_failure_text(answer.error()));
  }
  std::string delegate_token;
  if (!access_complete(*answer, request.producer_id, &delegate_token)) {
    return std::unexpected(std::string(kAccessIncomplete));
  }
  if (auto ok = check_delegated_call_route(*method, request.path); !ok) return std::unexpected(ok.error());

  http::Request req;
  req.method = *method;
  req.url = support::platform_settings()->messenger_api_base + request.path;
  req.headers = messenger_delegate_headers(delegate_token);
  req.timeout = std::chrono::seconds(30);
  req.user_agent = std::string(kUserAgent);
  if (request.body) {
    req.body = json_body_text(*request.body);
    req.content_type = "application/json";
  }
  auto response = http::perform(req);
  if (!response) return std::unexpected(response.error());
  // A 401 from the messenger API also reads as an expired session here, but the cached desktop
  // session is kept and nothing is sent again.
  auto mapped = map_mobile_api_response(*response);
  if (!mapped) return std::unexpected(api_failure_text(mapped.error()));
  return std::move(*mapped);
}

}  // namespace quorin::auth
