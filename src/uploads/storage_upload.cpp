#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "auth/mobile_api.hpp"
#include "support/encoding.hpp"
#include "support/http_client.hpp"
#include "support/runtime.hpp"
#include "support/test_platform.hpp"
#include "support/whatwg_url.hpp"
#include "uploads/uploads.hpp"

namespace quorin::uploads {
namespace {

constexpr std::size_t kFileChunk = 4096;
constexpr auto kUploadTimeout = std::chrono::seconds(1800);
constexpr std::string_view kNotAllowed = "Die Upload-URL ist nicht erlaubt.";

bool iequals(std::string_view a, std::string_view b) { return support::ascii_lower(a) == support::ascii_lower(b); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string system_text(int error) { return support::utf8_lossy(std::strerror(error)); }

struct OpenedFile {
  int fd = -1;
  std::uint64_t size = 0;
};

// Open, then size the opened file, both on the blocking pool.
std::expected<OpenedFile, std::string> open_for_upload(const std::filesystem::path& path) {
  std::expected<int, std::string> opened = std::unexpected(std::string("background task failed"));
  try {
    opened = Runtime::instance().run_blocking([path]() -> std::expected<int, std::string> {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (fd < 0) return std::unexpected(system_text(errno));
      return fd;
    });
  } catch (const std::exception&) {
  }
  if (!opened) return std::unexpected("Datei konnte nicht geöffnet werden: " + opened.error());
  const int fd = *opened;
  std::expected<std::uint64_t, std::string> size = std::unexpected(std::string("background task failed"));
  try {
    size = Runtime::instance().run_blocking([fd]() -> std::expected<std::uint64_t, std::string> {
      struct stat st {};
      if (::fstat(fd, &st) != 0) return std::unexpected(system_text(errno));
      return static_cast<std::uint64_t>(st.st_size);
    });
  } catch (const std::exception&) {
  }
  if (!size) {
    ::close(fd);
    return std::unexpected("Dateigröße konnte nicht gelesen werden: " + size.error());
  }
  return OpenedFile{fd, *size};
}

}  // namespace

UploadAllowList upload_allow_list() {
  const auto settings = support::platform_settings();
  return {settings->uploads_host, settings->storage_service_domain, settings->storage_buckets};
}

std::expected<CheckedUrl, std::string> check_upload_url(std::string_view text, const UploadAllowList& allow) {
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(std::string("Ungültige Upload-URL."));
  const std::string host = support::ascii_lower(parsed->host.value_or(""));
  const std::string domain = support::ascii_lower(allow.service_domain);
  bool bucket_form = false;
  if (!domain.empty() && host.ends_with("." + domain)) {
    for (const auto& b : allow.buckets) {
      const std::string bucket = support::ascii_lower(b);
      if (bucket.empty()) continue;
      if (host.starts_with(bucket + ".s3.") || host.starts_with(bucket + ".s3-") || host == bucket + ".s3." + domain) {
        bucket_form = true;
        break;
      }
    }
  }
  const bool upload_host_form = !allow.uploads_host.empty() && host == support::ascii_lower(allow.uploads_host);
  if (parsed->scheme != "https" || parsed->port || !parsed->username.empty() || !parsed->password.empty() ||
      !(bucket_form || upload_host_form)) {
    return std::unexpected(std::string(kNotAllowed));
  }
  parsed->fragment.reset();  // never sent
  return CheckedUrl{parsed->href(), host};
}

std::vector<std::pair<std::string, std::string>> storage_headers(const std::map<std::string, std::string>& headers) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& [name, value] : headers) {
    const std::string lowered = support::ascii_lower(name);
    if (lowered == "content-type" || lowered == "if-none-match" || lowered.starts_with("x-amz-"))
      kept.emplace_back(name, value);
  }
  return kept;
}

std::optional<std::string> object_version_id(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  for (char ch : *header) {
    const auto c = static_cast<unsigned char>(ch);
    if (!((c >= 32 && c <= 126) || c == '\t')) return std::nullopt;
  }
  std::string_view v = *header;
  while (!v.empty() && is_ascii_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_ascii_space(v.back())) v.remove_suffix(1);
  if (v.empty() || v == "null" || v.size() > 1024) return std::nullopt;
  for (char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) return std::nullopt;  // 128-159 cannot occur: only ASCII passed above
  }
  return std::string(v);
}

std::expected<Json, std::string> upload_file(const UploadFileRequest& request, PendingUploadState& state,
                                             const UploadProgress& progress) {
  if (!iequals(request.method, "PUT")) return std::unexpected(std::string("Nur PUT-Uploads sind erlaubt."));
  auto checked = check_upload_url(request.url, upload_allow_list());
  if (!checked) return std::unexpected(checked.error());
  auto entry = take_pending_upload(state, request.upload_token);
  if (!entry) return std::unexpected(entry.error());

  http::Request req;
  req.method = "PUT";
  req.url = checked->href;
  req.timeout = kUploadTimeout;
  req.user_agent = std::string(auth::kUserAgent);
  req.https_only = true;
  req.follow_redirects = false;
  for (auto& [name, value] : storage_headers(request.headers)) req.headers.push_back({std::move(name), std::move(value)});

  int fd = -1;
  if (const auto* bytes = std::get_if<SharedBytes>(&entry->source)) {
    SharedBytes shared = *bytes ? *bytes : std::make_shared<const std::vector<std::uint8_t>>();
    auto offset = std::make_shared<std::size_t>(0);
    req.body_stream = http::BodySource{shared->size(), [shared, offset](std::span<char> buffer) {
                                         const std::size_t n = std::min(buffer.size(), shared->size() - *offset);
                                         std::copy_n(shared->data() + *offset, n, buffer.data());
                                         *offset += n;
                                         return std::expected<std::size_t, std::string>(n);
                                       }};
  } else {
    auto opened = open_for_upload(std::get<std::filesystem::path>(entry->source));
    if (!opened) return std::unexpected(opened.error());
    fd = opened->fd;
    req.body_stream = http::BodySource{opened->size, [fd](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
                                         std::size_t filled = 0;
                                         while (filled < buffer.size()) {
                                           const std::size_t want = std::min(kFileChunk, buffer.size() - filled);
                                           const ssize_t n = ::read(fd, buffer.data() + filled, want);
                                           if (n < 0) {
                                             if (errno == EINTR) continue;
                                             return std::unexpected("Datei konnte nicht gelesen werden: " + system_text(errno));
                                           }
                                           if (n == 0) break;
                                           filled += static_cast<std::size_t>(n);
                                         }
                                         return filled;
                                       }};
  }
  struct CloseFd {
    int fd;
    ~CloseFd() {
      if (fd >= 0) ::close(fd);
    }
  } close_fd{fd};

  if (progress) {
    progress(0, req.body_stream->length);
    req.on_upload_progress = [&progress](std::uint64_t sent, std::uint64_t total) {
      progress(sent, total);
      return true;
    };
  }
  // The answer's body is never read.
  req.on_start = [](long, std::optional<std::uint64_t>) { return false; };

  auto response = http::perform(req);
  if (!response) return std::unexpected("Upload fehlgeschlagen: " + response.error());
  if (response->status < 200 || response->status > 299)
    return std::unexpected("Upload antwortete mit Status " + std::to_string(response->status) + ".");
  Json answer = Json::object();
  auto version = object_version_id(response->header("x-amz-version-id"));
  answer["objectVersionId"] = version ? Json(*version) : Json(nullptr);
  return answer;
}

}  // namespace quorin::uploads
