// HTTP client over libcurl: one easy handle per call, nothing shared between calls.
//
//   http::Request req;
//   req.method = "POST";
//   req.url = base + "/api/mobile/auth/refresh";
//   req.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer " + token, true}};
//   req.body = json_text;  req.content_type = "application/json";
//   req.timeout = std::chrono::seconds(30);  req.user_agent = "QuorinDesktop/0.1.104";
//   auto res = http::perform(req);   // Response, or the client's own error text
//
// Rules: headers go out exactly as given and in order (libcurl's own Accept and Content-Type are
// suppressed); Content-Type only with a body; redirects are not followed unless asked (never ask
// for a call that carries a token, a secret or an upload); release builds speak https only; a CR,
// LF or NUL in a header, the method or the URL refuses the call before anything is sent. In
// QUORIN_TESTING builds the test platform's CA file and connect-to mapping apply to every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::http {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // a secret (bearer token, receipt): never shown in diagnostics
};

struct Response;

struct Request {
  std::string method = "GET";  // sent as written (after the CR/LF check)
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // absent: no body at all
  std::string content_type;         // sent only with a body; empty: none
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // whole call, connect included
  std::optional<std::chrono::milliseconds> connect_timeout;      // none: only the whole-call limit
  std::string user_agent;
  bool follow_redirects = false;
  int max_redirects = 5;
  std::uint64_t max_response_bytes = 64ull << 20;  // the call fails beyond this
  // https only, redirects included, in testing builds too.
  bool https_only = false;
  // Called once before the first body byte of the final answer, with its status and declared
  // length (if any); returning false skips the body: the call then succeeds with that status and
  // an empty body. For an answer without a body it is called after the call with a length of 0
  // (its return value is then ignored).
  std::function<bool(long status, std::optional<std::uint64_t> length)> on_start;
  // Called like on_start, with the final answer's status and headers (body still empty), before
  // on_start; returning false skips the body the same way.
  std::function<bool(const Response& head)> on_head;
  // Optional sink for the body; with it, Response::body stays empty. Returning false aborts.
  std::function<bool(std::string_view chunk)> on_body;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in order
  std::string body;             // raw bytes

  // First header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
  // The charset parameter of Content-Type, lower-cased; empty when none.
  std::string charset() const;
  // The body as UTF-8: byte-order mark first, then the charset, UTF-8 otherwise; bad bytes replaced.
  std::string text() const;
};

// Sends one request. The error is the client's own description (libcurl's), or one of ours for a
// refused request.
std::expected<Response, std::string> perform(const Request& request);

// The same, telling apart a failure while the answer's body was being read (the status line had
// arrived) from one before any answer.
struct Failure {
  std::string text;
  bool while_reading_body = false;
  bool too_large = false;  // the answer went beyond max_response_bytes
};
std::expected<Response, Failure> perform_detailed(const Request& request);

// True when the text may be used as a header name (RFC 9110 token) / value (no CR, LF or NUL).
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

}  // namespace quorin::http
