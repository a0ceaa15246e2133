/*
 * Sends messenger images and voice memos to the mobile API as multipart requests with a single
 * file part. Both entry points check their input and load it into one shared, read-only buffer of
 * at most 25,000,000 bytes, then hand it to upload_authenticated_multipart. That function lets
 * auth::send_with_session supply the access token and builds a request around it. An image comes
 * from a pending upload whose token the call uses up, while a memo arrives as base64 text inside
 * its request.
 */
#include <exception>

#include "auth/api_proxy.hpp"
#include "auth/mobile_api.hpp"
#include "support/encoding.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/runtime.hpp"
#include "support/test_platform.hpp"
#include "uploads/uploads.hpp"

namespace quorin::uploads {
namespace {

constexpr auto kMultipartTimeout = std::chrono::seconds(600);
constexpr std::string_view kImagePath = "/api/mobile/messenger/uploads/images";

// One exchange: the six headers, one part "file", the mobile API's answer mapping.
auth::ApiResult send_multipart_upload(const SharedBytes& bytes, std::string_view method, std::string_view path,
                                      std::string_view file_name, std::string_view content_type,
                                      const std::string& access_token) {
  // Built anew on each call, so a repeat with a refreshed token gets its own Authorization header
  // while the upload's bytes stay one shared buffer.
  http::Request req;
  req.method = std::string(method);
  req.url = support::platform_settings()->mobile_api_base + std::string(path);
  req.timeout = kMultipartTimeout;
  req.user_agent = std::string(auth::kUserAgent);
  req.headers = {
      {"Accept", "application/json"},
      {"x-dorvi-app-id", "quorin"},
      {"x-dorvi-app-bundle-id", "com.dorvi.quorin"},
      {"x-dorvi-platform", "windows"},
      {"x-dorvi-messenger-contract-version", "4"},
      {"Authorization", "Bearer " + access_token, true},
  };
  req.multipart.push_back({"file", std::string(file_name), std::string(content_type), bytes});
  auto response = http::perform(req);
  // Only an exchange without an answer ends here as a text failure; an answer with an error status
  // goes on to the mapping below.
  if (!response) return std::unexpected(auth::ApiFailure::text(response.error()));
  return auth::map_mobile_api_response(*response);
}

// Dot-only ids would make the path step out of or stay in the memo collection.
bool valid_memo_id(std::string_view id) {
  // The id is put into the URL path unescaped, so the allowed set leaves out "/", "?", "%" and
  // non-ASCII bytes. "a.b" passes; ".." fails because only_dots stays true.
  if (id.empty() || id.size() > 128) return false;
  bool only_dots = true;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
    if (c != '.') only_dots = false;
  }
  return !only_dots;
}

// The whole file, read on the blocking pool from the opened regular file; reading stops once it
// is past the limit. Below the limit it must be exactly the size its metadata reports.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path,
                                                                      std::uint64_t limit) {
  using Read = std::expected<std::vector<std::uint8_t>, std::string>;
  const std::string unopened = "Datei konnte nicht geöffnet werden: ";
  try {
    return Runtime::instance().run_blocking([&]() -> Read {
      auto file = support::open_regular_file(path);
      if (!file) {
        if (file.error().kind == support::OpenFileError::not_regular) return std::unexpected(std::string(kNotAFile));
        return std::unexpected(unopened + system_error_text(file.error().error));
      }
      auto out = file->read_all<std::vector<std::uint8_t>>(static_cast<std::size_t>(limit));
      if (!out) return std::unexpected(unopened + system_error_text(out.error()));
      // A result past the limit is passed on without the size comparison, and the caller refuses
      // it by its length. For a 40 MB file and a limit of 25,000,000, the user therefore reads
      // that the image is too large, not that it changed.
      if (out->size() <= limit && out->size() != file->size()) return std::unexpected(std::string(kChangedWhileRead));
      return std::move(*out);
    });
  } catch (const std::exception&) {
    // Callers handle errors only as expected values, so an exception from the blocking task is
    // turned into one here.
    return std::unexpected(unopened + "background task failed");
  }
}

}  // namespace

std::expected<Json, std::string> upload_authenticated_multipart(auth::DesktopAuthState& auth, std::string_view method,
                                                                std::string_view path, std::string_view file_name,
                                                                std::string_view content_type, SharedBytes bytes) {
  if (auto ok = auth::check_api_path(path); !ok) return std::unexpected(ok.error());
  // A null buffer is sent as an empty part, so the code below can rely on a valid pointer.
  if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>();
  // The callback can run twice, so it must not move from what it captures. The captured views and
  // the buffer need to live only until this call returns.
  return auth::send_with_session(auth, [&](const std::string& access_token) {
    return send_multipart_upload(bytes, method, path, file_name, content_type, access_token);
  });
}

std::expected<Json, std::string> upload_messenger_image(std::string_view upload_token, auth::DesktopAuthState& auth,
                                                        PendingUploadState& uploads) {
  // The token is used up here: after a wrong type, an unreadable file or a failed send, the user
  // has to choose the image again.
  auto entry = take_pending_upload(uploads, upload_token);
  if (!entry) return std::unexpected(entry.error());
  if (!entry->content_type.starts_with("image/"))
    return std::unexpected(std::string("Für Nachrichten können hier nur Bilder ausgewählt werden."));
  SharedBytes bytes;
  if (const auto* shared = std::get_if<SharedBytes>(&entry->source)) {
    bytes = *shared;  // read only: the sender never changes it, so no copy is needed
  } else {
    auto read = read_whole_file(std::get<std::filesystem::path>(entry->source), kMaxMessengerBytes);
    if (!read) return std::unexpected(read.error());
    bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
  }
  // Covers both sources, including a null share and a file whose reading stopped past the limit.
  // Exactly 25,000,000 bytes still pass.
  if (!bytes || bytes->empty() || bytes->size() > kMaxMessengerBytes)
    return std::unexpected(std::string("Das Bild ist leer oder größer als 25 MB."));
  return upload_authenticated_multipart(auth, "POST", kImagePath, entry->file_name, entry->content_type,
                                        std::move(bytes));
}

std::expected<Json, std::string> upload_memo_content(MemoContentUploadRequest request,
                                                     auth::DesktopAuthState& auth) {
  const std::string memo_id(support::trim_unicode(request.memo_id));
  if (!valid_memo_id(memo_id)) return std::unexpected(std::string("Die Sprachmemo-ID ist ungültig."));
  // Trimmed and lowercased before the test, so " Audio/WebM" is accepted and sent as "audio/webm".
  const std::string content_type = support::ascii_lower(support::trim_unicode(request.content_type));
  if (!content_type.starts_with("audio/"))
    return std::unexpected(std::string("Die Aufnahme besitzt kein unterstütztes Audioformat."));
  auto decoded = decode_base64_trimmed(std::move(request.data_base64));
  if (!decoded) return std::unexpected(std::string("Die Sprachmemo-Aufnahme ist ungültig."));
  if (decoded->empty() || decoded->size() > kMaxMessengerBytes)
    return std::unexpected(std::string("Die Sprachmemo ist leer oder größer als 25 MB."));
  // Safe to join only after valid_memo_id: the id "a1" gives
  // "/api/mobile/messenger/memos/a1/content", and the id cannot add a path segment.
  const std::string path = "/api/mobile/messenger/memos/" + memo_id + "/content";
  const std::string file_name = sanitize_file_name(request.file_name, "quorin-memo.webm");
  return upload_authenticated_multipart(auth, "PUT", path, file_name, content_type,
                                        std::make_shared<const std::vector<std::uint8_t>>(std::move(*decoded)));
}

}  // namespace quorin::uploads
