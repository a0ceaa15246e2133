// The request record {method, path, body} that the request commands take (the API proxy, the
// workspace and documents requests), and the HTTP method rule they share.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/strict_json.hpp"

namespace quorin::support {

struct RequestRecord {
  std::string method;                     // as given (not yet trimmed or checked)
  std::string path;
  std::optional<json::OrderedJson> body;  // absent or null: no body
};

// Reads the record from a JSON object (exact keys, others ignored, `method` and `path` required
// strings) or from an array of exactly three elements in field order. Duplicate keys are refused
// by the strict reader that parsed the value. Error texts name fields, never values.
std::expected<RequestRecord, std::string> read_request_record(const json::OrderedJson& value,
                                                              std::string_view record_name);
std::expected<RequestRecord, std::string> read_request_record(const json::Json& value, std::string_view record_name);
// The same, moving the fields (a large body above all) out of a value that is not needed afterwards.
std::expected<RequestRecord, std::string> read_request_record(json::OrderedJson&& value, std::string_view record_name);
std::expected<RequestRecord, std::string> read_request_record(json::Json&& value, std::string_view record_name);

// Trims Unicode white space and checks the rest is a non-empty RFC 9110 token; the method is kept
// exactly as written otherwise (a lower-case method stays lower case).
std::optional<std::string> parse_http_method(std::string_view method);

// The scan every request path from the page passes (mobile API, documents, workspaces): none of
// "://", "..", a backslash or "#", and no escaped dot, slash or backslash ("%2e", "%2f", "%5c" in
// any letter case), which a server could decode or normalise into a step out of the path's prefix.
bool is_clean_request_path(std::string_view path);

// Converts between the two JSON kinds (object keys keep their order where the target keeps one).
json::OrderedJson to_ordered(const json::Json& value);
json::Json to_plain(const json::OrderedJson& value);
// The same, moving the texts of a value that is not needed afterwards.
json::OrderedJson to_ordered(json::Json&& value);
json::Json to_plain(json::OrderedJson&& value);

}  // namespace quorin::support
