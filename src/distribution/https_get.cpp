/*
 * Performs a blocking GET with libcurl and collects the body in memory. The write callback does
 * the work during the transfer: at the first chunk it looks at the status, then it enforces the
 * size cap and reports progress, leaving its findings in a Transfer on the caller's stack.
 * Afterwards those findings are read before libcurl's own code. An answer outside 2xx is a result
 * with an empty body, not an error.
 */
#include "distribution/https_get.hpp"

#include <curl/curl.h>

#include <memory>

#include <quorin/build_settings.hpp>

#include "support/test_platform.hpp"

namespace quorin::distribution {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpsGetOptions* options = nullptr;
  HttpsGetResult result;
  bool started = false;
  bool refused_status = false;
  bool too_large = false;
};

// libcurl aborts the transfer when the returned count differs from the bytes offered. The flags
// record why, since libcurl itself reports just a write error.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->started) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      t->refused_status = true;
      t->result.status = status;
      return 0;  // the body of a failed answer is not read
    }
    t->started = true;
    if (t->options->on_start) {
      curl_off_t length = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      t->options->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                       : std::nullopt);
    }
  }
  // Tested before appending, so the body never exceeds the cap. With a cap of 10 and 8 bytes held,
  // a chunk of 2 is taken and a chunk of 3 ends the transfer.
  if (t->result.body.size() + n > t->options->max_body_bytes) {
    t->too_large = true;
    return 0;
  }
  t->result.body.append(data, n);
  if (t->options->on_chunk) t->options->on_chunk(n);
  return n;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

std::expected<HttpsGetResult, std::string> https_get(const std::string& url, const HttpsGetOptions& options) {
  // A function-local static makes the global initialization run once, even when several threads
  // make their first call together.
  static CurlGlobal global;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("could not create the HTTP client"));
  CURL* h = curl.get();
  Transfer t;
  t.curl = h;
  t.options = &options;

  curl_slist* connect_to = nullptr;
  std::string ca_file;
  if constexpr (build::testing_build) {
    auto platform = support::platform_settings();
    ca_file = platform->ca_file;
    for (const auto& entry : platform->connect_to) connect_to = curl_slist_append(connect_to, entry.c_str());
  }
  // libcurl keeps a pointer to this list instead of copying it, so the list must live until the
  // transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_to_guard(connect_to, curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);

  CURLcode code = curl_easy_perform(h);
  // Both flags come before the code, because a transfer stopped by on_write would otherwise appear
  // as a general write error.
  if (t.refused_status) return HttpsGetResult{t.result.status, {}};
  if (t.too_large) return std::unexpected(std::string("the answer is larger than allowed"));
  if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.result.status);
  // An answer without a body may never reach on_write, so the status is judged here as well and
  // on_start is still called, with a length of 0.
  if (t.result.status < 200 || t.result.status > 299) t.result.body.clear();
  else if (!t.started && options.on_start) options.on_start(0);
  return std::move(t.result);
}

}  // namespace quorin::distribution
