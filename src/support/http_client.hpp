// HTTP client over libcurl: one easy handle and one connection per call, nothing shared between
// calls. One thread drives all transfers (the multi interface); a calling task waits without
// holding a thread.
//
//   http::Request req;
//   req.method = "POST";
//   req.url = base + "/api/mobile/auth/refresh";
//   req.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer " + token, true}};
//   req.body = json_text;  req.content_type = "application/json";
//   req.timeout = std::chrono::seconds(30);  req.user_agent = "QuorinDesktop/0.1.104";
//   auto res = http::perform(req);   // Response, or the client's own error text
//
// Streamed bodies (`body_stream`) and multipart bodies (`multipart`) are sent with an exact
// Content-Length, never chunked; a source that ends early fails the call. `on_upload_progress`
// sees the bytes handed over so far. A request body that did not go out whole fails the call when
// the server answered 2xx (one that answers before it has read the body); a final status of 300 or
// more is the server's answer all the same (a 401 right after the headers is a 401).
//
// A callback that throws fails its own call only ("Out of memory during the transfer." for
// std::bad_alloc); the transfer thread and the other calls go on.
//
// The callbacks (on_head, on_start, on_body, on_upload_progress, and BodySource::read of an
// in-memory source) run on the client's transfer thread while the caller waits: they do brief work
// and never wait themselves. Other body sources are read on the blocking pool (see BodySource).
//
// Rules: headers go out exactly as given and in order (libcurl's own Accept and Content-Type are
// suppressed; Content-Length and Transfer-Encoding are the client's own and refused as headers);
// Content-Type only with a body; redirects are not followed unless asked (never ask
// for a call that carries a token, a secret or an upload); release builds speak https only; a CR,
// LF or NUL in a header, the method or the URL refuses the call before anything is sent. In
// QUORIN_TESTING builds the test platform's CA file and connect-to mapping apply to every call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::http {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // a secret (bearer token, receipt): never shown in diagnostics
};

// A request body read piece by piece: exactly `length` bytes. `read` fills up to buffer.size()
// bytes and answers how many (0 only at the end) or an error text. Ending before `length` bytes
// fails the call; nothing beyond `length` is asked for.
//
// A source that may wait (a file) is read on the blocking pool, ahead of the transfer into a
// bounded buffer, never on the transfer thread; a read under way when the call ends may still
// finish after it, so `read` must own what it uses. Only a source marked `in_memory` (a copy from
// memory, nothing that can wait) is read on the transfer thread itself.
struct BodySource {
  std::uint64_t length = 0;
  std::function<std::expected<std::size_t, std::string>(std::span<char> buffer)> read;
  bool in_memory = false;
};

// One part of a multipart/form-data body (RFC 7578). The client writes the part headers itself:
// Content-Disposition with `name` and `file_name` as quoted strings (backslash and double quote
// escaped, control characters dropped) and Content-Type, which must be a media type. The bytes
// are shared, not copied.
struct MultipartPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

struct Response;

struct Request {
  std::string method = "GET";  // sent as written (after the CR/LF check)
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // absent: no body at all
  // Instead of `body`: a streamed body, or multipart parts (at most one of the three).
  std::optional<BodySource> body_stream;
  std::vector<MultipartPart> multipart;  // Content-Type becomes multipart/form-data; boundary=...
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
  // Called as the request body is handed over, with the bytes so far and the total. Returning
  // false cancels the call.
  std::function<bool(std::uint64_t sent, std::uint64_t total)> on_upload_progress;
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

// While a scope lives in a task (outside tasks: on a thread), the calls that task makes end with an
// error soon after `cancelled` turns true (libcurl looks at it about once a second while it waits,
// and on every transfer step), and a call started after it turned true is not sent at all.
class CancelScope {
 public:
  explicit CancelScope(const std::atomic<bool>& cancelled);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// True when the text may be used as a header name (RFC 9110 token) / value (no CR, LF or NUL).
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// True for a media type "type/subtype" with optional parameters (RFC 9110 section 8.3.1).
bool valid_media_type(std::string_view text);

}  // namespace quorin::http
