#include "support/http_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

#include <quorin/build_settings.hpp>

#include "support/encoding.hpp"
#include "support/test_platform.hpp"

namespace quorin::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool is_tchar(unsigned char c) {
  static constexpr std::string_view symbols = "!#$%&'*+-.^_`|~";
  return (c < 0x80 && std::isalnum(c) != 0) || symbols.find(static_cast<char>(c)) != std::string_view::npos;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct Transfer {
  const Request* request = nullptr;
  CURL* handle = nullptr;
  Response response;
  std::uint64_t received = 0;
  bool too_large = false;
  bool sink_stopped = false;
  bool answer_started = false;
  bool body_started = false;
  bool body_skipped = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->body_started) {
    t->body_started = true;
    if (t->request->on_head) {
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->response.status);
      if (!t->request->on_head(t->response)) {
        t->body_skipped = true;
        return 0;
      }
    }
    if (t->request->on_start) {
      long status = 0;
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
      curl_off_t length = -1;
      curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (!t->request->on_start(status, length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                                    : std::nullopt)) {
        t->body_skipped = true;
        return 0;
      }
    }
  }
  t->received += n;
  if (t->received > t->request->max_response_bytes) {
    t->too_large = true;
    return 0;
  }
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, n))) {
      t->sink_stopped = true;
      return 0;
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a redirect or an interim answer): keep only the last one's headers.
    t->response.headers.clear();
    t->answer_started = true;
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value), false});
  return n;
}

std::expected<void, std::string> check_url(const std::string& url, bool allow_http) {
  for (char c : url) {
    if (c == '\r' || c == '\n' || c == '\0') return std::unexpected(std::string("The URL contains a line break."));
  }
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::unexpected(std::string("Out of memory"));
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  char* scheme = nullptr;
  rc = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  std::string s(scheme);
  curl_free(scheme);
  if (s == "https" || (allow_http && s == "http")) return {};
  return std::unexpected(std::string("Only https addresses are allowed."));
}

}  // namespace

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!is_tchar(static_cast<unsigned char>(c))) return false;
  return true;
}

bool valid_header_value(std::string_view value) {
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::string Response::charset() const {
  auto ct = header("Content-Type");
  if (!ct) return {};
  std::string lower(*ct);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto pos = lower.find("charset=");
  if (pos == std::string::npos) return {};
  std::string value = lower.substr(pos + 8);
  if (!value.empty() && value.front() == '"') {
    value.erase(0, 1);
    auto end = value.find('"');
    if (end != std::string::npos) value.resize(end);
  } else {
    auto end = value.find_first_of("; \t");
    if (end != std::string::npos) value.resize(end);
  }
  return value;
}

std::string Response::text() const { return support::decode_text_lossy(body, charset()); }

std::expected<Response, std::string> perform(const Request& request) {
  auto r = perform_detailed(request);
  if (!r) return std::unexpected(std::move(r.error().text));
  return std::move(*r);
}

std::expected<Response, Failure> perform_detailed(const Request& request) {
  global_init();
  const auto refuse = [](std::string text) { return std::unexpected(Failure{std::move(text), false, false}); };
  if (request.method.empty()) return refuse(std::string("The HTTP method is empty."));
  for (char c : request.method) {
    if (!is_tchar(static_cast<unsigned char>(c))) return refuse(std::string("The HTTP method is not valid."));
  }
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name)) return refuse(std::string("A header name is not valid."));
    if (!valid_header_value(h.value)) return refuse(std::string("A header value contains a line break."));
  }
  if (!valid_header_value(request.user_agent) || !valid_header_value(request.content_type)) {
    return refuse(std::string("A header value contains a line break."));
  }
  const bool testing = build::testing_build;
  const bool allow_http = testing && !request.https_only;
  if (auto ok = check_url(request.url, allow_http); !ok) return refuse(ok.error());

  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return refuse(std::string("The HTTP client could not be created."));
  CURL* h = handle.get();
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* raw = nullptr;
  auto append = [&raw](const std::string& line) {
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (next != nullptr) raw = next;
    return next != nullptr;
  };
  bool has_accept = false;
  bool ok = true;
  for (const auto& hd : request.headers) {
    if (iequals(hd.name, "Accept")) has_accept = true;
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    ok = ok && append(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  if (!has_accept) ok = ok && append("Accept:");
  if (request.body && !request.content_type.empty()) {
    ok = ok && append("Content-Type: " + request.content_type);
  } else {
    ok = ok && append("Content-Type:");
  }
  ok = ok && append("Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);
  if (!ok) return refuse(std::string("Out of memory"));

  Transfer transfer;
  transfer.request = &request;
  transfer.handle = h;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, allow_http ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, allow_http ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  }
  if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);

  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && !request.body) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    if (request.method != "POST" || !request.body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  std::shared_ptr<const support::PlatformSettings> platform;
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
#ifdef QUORIN_TESTING
  {
    platform = support::platform_settings();
    if (!platform->ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, platform->ca_file.c_str());
    curl_slist* list = nullptr;
    for (const auto& entry : platform->connect_to) {
      curl_slist* next = curl_slist_append(list, entry.c_str());
      if (next == nullptr) {
        curl_slist_free_all(list);
        return refuse(std::string("Out of memory"));
      }
      list = next;
    }
    connect_to.reset(list);
    if (list != nullptr) curl_easy_setopt(h, CURLOPT_CONNECT_TO, list);
  }
#endif

  CURLcode rc = curl_easy_perform(h);
  if (transfer.too_large) return std::unexpected(Failure{"The answer is too large.", true, true});
  long status = 0;
  if (transfer.body_skipped) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    return std::move(transfer.response);
  }
  if (rc != CURLE_OK) {
    if (transfer.sink_stopped) return std::unexpected(Failure{"The transfer was stopped.", true, false});
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return std::unexpected(Failure{support::utf8_lossy(text), transfer.answer_started, false});
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  if (!transfer.body_started && request.on_start) request.on_start(status, 0);
  return std::move(transfer.response);
}

}  // namespace quorin::http
