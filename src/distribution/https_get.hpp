// One HTTPS GET on a client of its own: total time limit, user agent, redirects within https,
// optional size cap and body progress. In testing builds the test platform's CA file and
// connect-to mapping apply, as for every HTTP call of the program. Used for the update feed host (update feed, packages and the
// Store migration manifest).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quorin::distribution {

struct HttpsGetOptions {
  std::string user_agent;
  long timeout_ms = 30000;
  long max_redirects = 10;  // 0: no redirect is followed
  std::size_t max_body_bytes = std::numeric_limits<std::size_t>::max();
  // Called once when the body of a 2xx answer starts, with its declared length if any.
  std::function<void(std::optional<std::uint64_t>)> on_start;
  // Called for each received chunk of that body.
  std::function<void(std::size_t)> on_chunk;
};

struct HttpsGetResult {
  long status = 0;
  std::string body;  // read only for a 2xx answer
};

std::expected<HttpsGetResult, std::string> https_get(const std::string& url, const HttpsGetOptions& options);

}  // namespace quorin::distribution
