/*
 * Streams a pending file or pasted bytes in one HTTPS PUT to a storage address that must match the
 * allow-list, and answers with the stored object's version id. upload_file checks the method and
 * address before it takes the token, so a refused address leaves the pending upload in place,
 * while a later failure uses it up. The body is pulled block by block through a callback. For
 * files, that callback compares the content with the size seen at opening and raises a shared
 * flag, which selects the error text once the exchange has ended.
 */
#include <algorithm>
#include <exception>
#include <memory>

#include "auth/mobile_api.hpp"
#include "support/encoding.hpp"
#include "support/files.hpp"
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

// Open and check the opened file on the blocking pool: only a regular file, sized by its
// descriptor's metadata.
std::expected<std::shared_ptr<support::ReadableFile>, std::string> open_for_upload(const std::filesystem::path& path) {
  using Opened = std::expected<std::shared_ptr<support::ReadableFile>, std::string>;
  try {
    return Runtime::instance().run_blocking([path]() -> Opened {
      auto file = support::open_regular_file(path);
      if (file) {
        // The exchange never reads a file that reports 0 bytes: one that holds some (a /proc file)
        // is refused here.
        if (file->size() == 0) {
          auto end = file->at_end();
          if (!end) return std::unexpected("Datei konnte nicht gelesen werden: " + system_error_text(end.error()));
          if (!*end) return std::unexpected(std::string(kChangedWhileRead));
        }
        return std::make_shared<support::ReadableFile>(std::move(*file));
      }
      switch (file.error().kind) {
        case support::OpenFileError::open:
          return std::unexpected("Datei konnte nicht geöffnet werden: " + system_error_text(file.error().error));
        case support::OpenFileError::metadata:
          return std::unexpected("Dateigröße konnte nicht gelesen werden: " + system_error_text(file.error().error));
        case support::OpenFileError::not_regular: break;
      }
      return std::unexpected(std::string(kNotAFile));
    });
  } catch (const std::exception&) {
    return std::unexpected(std::string("Datei konnte nicht geöffnet werden: background task failed"));
  }
}

}  // namespace

UploadAllowList upload_allow_list() {
  const auto settings = support::platform_settings();
  return {settings->uploads_host, settings->storage_service_domain, settings->storage_buckets};
}

std::expected<CheckedUrl, std::string> check_upload_url(std::string_view text, const UploadAllowList& allow) {
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(std::string("Ungültige Upload-URL."));
  // A missing host becomes empty text, which matches neither accepted form below.
  const std::string host = support::ascii_lower(parsed->host.value_or(""));
  const std::string domain = support::ascii_lower(allow.service_domain);
  bool bucket_form = false;
  // The leading dot makes the match end at a label border: with the domain "storage.example", the
  // host "notstorage.example" fails.
  if (!domain.empty() && host.ends_with("." + domain)) {
    for (const auto& b : allow.buckets) {
      const std::string bucket = support::ascii_lower(b);
      // A blank entry would reduce the prefixes below to ".s3." and ".s3-", which name no bucket.
      if (bucket.empty()) continue;
      // For the bucket "media" and the domain "storage.example", "media.s3.eu-1.storage.example"
      // and "media.s3-eu-1.storage.example" pass. "media2.s3.storage.example" does not, because
      // ".s3" must directly follow the bucket name.
      if (host.starts_with(bucket + ".s3.") || host.starts_with(bucket + ".s3-") || host == bucket + ".s3." + domain) {
        bucket_form = true;
        break;
      }
    }
  }
  // The upload host must match as a whole, so its subdomains are refused. The empty test keeps an
  // unset host from matching a URL without one.
  const bool upload_host_form = !allow.uploads_host.empty() && host == support::ascii_lower(allow.uploads_host);
  // An explicit ":443" still passes, because URL parsing drops the default port of https; another
  // port is refused, as are a user name or password.
  if (parsed->scheme != "https" || parsed->port || !parsed->username.empty() || !parsed->password.empty() ||
      !(bucket_form || upload_host_form)) {
    return std::unexpected(std::string(kNotAllowed));
  }
  parsed->fragment.reset();  // never sent
  // The address is written out from the parsed parts, so the request uses what was checked here
  // and not the caller's raw text.
  return CheckedUrl{parsed->href(), host};
}

std::vector<std::pair<std::string, std::string>> storage_headers(const std::map<std::string, std::string>& headers) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& [name, value] : headers) {
    // Only the comparison ignores case: "X-Amz-Meta-Owner" is kept as written, while
    // "Authorization" is dropped without an error.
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
    // One byte outside printable ASCII and tab makes the whole value unusable; it is not cut out.
    if (!((c >= 32 && c <= 126) || c == '\t')) return std::nullopt;
  }
  std::string_view v = *header;
  while (!v.empty() && is_ascii_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_ascii_space(v.back())) v.remove_suffix(1);
  // The literal "null" is what S3 reports for an object stored without versioning, so it counts as
  // no id. The length limit applies after trimming.
  if (v.empty() || v == "null" || v.size() > 1024) return std::nullopt;
  for (char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    // Tabs at the ends are trimmed by now, so this refuses those inside: "\tabc " gives "abc", but
    // "a\tbc" gives none.
    if (c < 32 || c == 127) return std::nullopt;  // 128-159 cannot occur: only ASCII passed above
  }
  return std::string(v);
}

std::expected<Json, std::string> upload_file(const UploadFileRequest& request, PendingUploadState& state,
                                             const UploadProgress& progress) {
  // "put" is accepted too, but the request always carries the uppercase form.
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
  // Following a redirect would send the data to an address that check_upload_url has not seen.
  req.follow_redirects = false;
  for (auto& [name, value] : storage_headers(request.headers)) req.headers.push_back({std::move(name), std::move(value)});

  // Set when the file is not the size it had when opened; the answer then says so.
  auto changed = std::make_shared<bool>(false);
  if (const auto* bytes = std::get_if<SharedBytes>(&entry->source)) {
    SharedBytes shared = *bytes ? *bytes : std::make_shared<const std::vector<std::uint8_t>>();
    // The position lives on the heap so that copies of the callback continue from the same place.
    // The file branch does the same with its byte count.
    auto offset = std::make_shared<std::size_t>(0);
    req.body_stream = http::BodySource{shared->size(), [shared, offset](std::span<char> buffer) {
                                         // The last block is cut to what is left: 10,000 bytes
                                         // with a 4,096-byte buffer go out as 4,096, 4,096 and
                                         // 1,808.
                                         const std::size_t n = std::min(buffer.size(), shared->size() - *offset);
                                         std::copy_n(shared->data() + *offset, n, buffer.data());
                                         *offset += n;
                                         return std::expected<std::size_t, std::string>(n);
                                       },
                                       true};
  } else {
    auto opened = open_for_upload(std::get<std::filesystem::path>(entry->source));
    if (!opened) return std::unexpected(opened.error());
    auto file = *opened;
    auto read_so_far = std::make_shared<std::uint64_t>(0);
    // The file must hold exactly its size: one that ends early or goes on past it has changed since
    // it was opened, and the exchange is aborted before its last byte rather than stored wrong.
    req.body_stream = http::BodySource{
        file->size(), [file, read_so_far, changed](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
          std::size_t filled = 0;
          while (filled < buffer.size()) {
            const std::size_t want = std::min(kFileChunk, buffer.size() - filled);
            auto n = file->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer.data() + filled), want));
            // A read error leaves the flag unset, so upload_file reports it behind the general
            // upload failure prefix.
            if (!n) return std::unexpected("Datei konnte nicht gelesen werden: " + system_error_text(n.error()));
            filled += *n;
            // A short read is taken as the end of the file; the check below decides whether that
            // came too early.
            if (*n < want) break;
          }
          *read_so_far += filled;
          // This relies on the buffer never being longer than the rest of the declared length. A
          // longer one could not be filled and would count as a changed file.
          bool ends_right = filled == buffer.size();
          // Only the block that completes the size looks past the end. If a 10,000-byte file has
          // grown to 10,001, the count reaches 10,000, at_end answers false and this block is
          // withheld. If it has shrunk to 9,000, a block comes up short before that.
          if (ends_right && *read_so_far == file->size()) {
            auto end = file->at_end();
            if (!end) return std::unexpected("Datei konnte nicht gelesen werden: " + system_error_text(end.error()));
            ends_right = *end;
          }
          if (!ends_right) {
            *changed = true;
            return std::unexpected(std::string(kChangedWhileRead));
          }
          return filled;
        }};
  }

  if (progress) {
    // Announces the total before any byte is sent. Both branches above have set body_stream by
    // now, which this line needs.
    progress(0, req.body_stream->length);
    req.on_upload_progress = [&progress](std::uint64_t sent, std::uint64_t total) {
      progress(sent, total);
      return true;
    };
  }
  // The answer's body is never read.
  req.on_start = [](long, std::optional<std::uint64_t>) { return false; };

  auto response = http::perform(req);
  // The flag is tested first so that a changed file gets its own message without the general
  // prefix. If an answer did arrive, its status decides instead.
  if (!response && *changed) return std::unexpected(std::string(kChangedWhileRead));
  if (!response) return std::unexpected("Upload fehlgeschlagen: " + response.error());
  // Redirects are not followed, so a 3xx answer also ends here as a failure.
  if (response->status < 200 || response->status > 299)
    return std::unexpected("Upload antwortete mit Status " + std::to_string(response->status) + ".");
  Json answer = Json::object();
  auto version = object_version_id(response->header("x-amz-version-id"));
  // The key is always present: a successful upload without a usable version id answers null, not
  // an error.
  answer["objectVersionId"] = version ? Json(*version) : Json(nullptr);
  return answer;
}

}  // namespace quorin::uploads
