// Uploads and native files: pending uploads behind single-use tokens, file pickers with file
// inspection, clipboard staging, uploads to planned storage and multipart uploads to the mobile API.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/auth_state.hpp"
#include "support/encoding.hpp"
#include "uploads/pending_upload_state.hpp"

namespace quorin::uploads {

using Json = nlohmann::ordered_json;

inline constexpr std::uint64_t kLifetimeSeconds = 600;
inline constexpr std::size_t kMaxEntries = 64;
inline constexpr std::uint64_t kInMemoryBudget = 50'000'000;
inline constexpr std::string_view kExpired = "Die Dateiauswahl ist abgelaufen. Bitte Datei erneut auswählen.";
inline constexpr std::string_view kTooManyFiles = "Zu viele Dateien warten auf einen Upload. Bitte versuche es erneut.";
inline constexpr std::string_view kTooMuchMedia =
    "Zu viele eingefügte Mediendaten warten auf einen Upload. Bitte versuche es erneut.";
inline constexpr std::string_view kInvalidToken = "Die Dateiauswahl ist ungültig.";
inline constexpr std::string_view kNotAFile = "Der ausgewählte Pfad ist keine Datei.";
// A picked file whose bytes are not the size its metadata reported when it was opened.
inline constexpr std::string_view kChangedWhileRead = "Die Datei wurde beim Lesen verändert.";

struct UploadTokenRecord {
  std::string upload_token;
  std::string file_name;
  std::string content_type;
  std::uint64_t size_bytes = 0;
  std::string sha256;
};
Json to_json(const UploadTokenRecord& record);

// The operating system's text for an errno value, as UTF-8: what follows the prefixes of the file
// errors ("Datei konnte nicht geöffnet werden: ", ...).
std::string system_error_text(int error);

// ---- pending-upload store ----

// Prunes due entries, then tests the count and (for pasted bytes) the in-memory budget, inserts
// and starts the entry's expiry task.
std::expected<void, std::string> register_pending_upload(PendingUploadState& state, std::string token, PendingUpload entry);
// Removes the entry first, then refuses it when absent or due.
std::expected<PendingUpload, std::string> take_pending_upload(PendingUploadState& state, std::string_view token);
// The expiry task's one pass: removes the entry under the token if it is due by then.
void expire_pending_upload(Guarded<PendingUploadMap>& uploads, std::string_view token);
// Commands `quorin_duplicate_upload_token` (the new token) and `quorin_discard_upload_token`.
std::expected<std::string, std::string> duplicate_upload_token(PendingUploadState& state, std::string_view token);
std::expected<bool, std::string> discard_upload_token(PendingUploadState& state, std::string_view token);

// ---- file pickers ----

struct FileDialogRequest {
  std::string filter_name;
  std::vector<std::string> extensions;  // without the dot
  bool multiple = false;
};
// The chosen items in the dialog's order (empty when cancelled); an empty path names no local file.
using FileDialog = std::function<std::vector<std::filesystem::path>(const FileDialogRequest&)>;

enum class PickKind { MediaFile, MediaFiles, DocumentFile, DocumentFiles, MessengerImage };
FileDialogRequest dialog_request_for(PickKind kind);
inline constexpr std::size_t kMaxPickedFiles = 12;

// A single pick answers the record or null; a multiple pick an array of records ([] when cancelled).
std::expected<Json, std::string> pick_files(PickKind kind, const FileDialog& dialog, PendingUploadState& state);

// The record of a file without its token: only a regular file (links followed), its size from the
// opened file's metadata and the SHA-256 of its bytes, which must be exactly that many; name and
// content type from the path.
std::expected<UploadTokenRecord, std::string> inspect_file(const std::filesystem::path& path);
std::string content_type_for_path(const std::filesystem::path& path);

// ---- clipboard staging ----

struct StageClipboardFileRequest {
  std::string file_name;
  std::string content_type;
  support::TextPieces data_base64;  // used up by the staging
};
std::expected<UploadTokenRecord, std::string> stage_clipboard_file(StageClipboardFileRequest request,
                                                                    PendingUploadState& state);
// Keeps ASCII letters, digits, ".", "_" and "-", at most 160 of them; none kept: the fallback.
std::string sanitize_file_name(std::string_view name, std::string_view fallback);
std::optional<std::string_view> extension_for_content_type(std::string_view content_type);
// Standard base64 after trimming white space at both ends: canonical padding, no inner white space.
// The text's pieces are released as they are decoded.
std::optional<std::vector<std::uint8_t>> decode_base64_trimmed(support::TextPieces text);

// ---- upload to planned storage ----

struct UploadAllowList {
  std::string uploads_host;
  std::string service_domain;
  std::vector<std::string> buckets;
};
// The build's (or, in test builds, the test platform's) allow-list.
UploadAllowList upload_allow_list();

struct CheckedUrl {
  std::string href;  // what is sent: the parsed address, without a fragment
  std::string host;
};
std::expected<CheckedUrl, std::string> check_upload_url(std::string_view url, const UploadAllowList& allow);

// The plan's headers that go to the storage: Content-Type, If-None-Match and x-amz-*; in the
// map's order, names and values as given.
std::vector<std::pair<std::string, std::string>> storage_headers(const std::map<std::string, std::string>& headers);
// The answer's version id, or none when it is absent or unusable.
std::optional<std::string> object_version_id(std::optional<std::string_view> header);

struct UploadFileRequest {
  std::string upload_token;
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;
};
// Progress of a running upload: bytes sent so far and the total.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;
// Command `quorin_upload_file`: {"objectVersionId": text or null}.
std::expected<Json, std::string> upload_file(const UploadFileRequest& request, PendingUploadState& state,
                                             const UploadProgress& progress = {});

// ---- multipart uploads to the mobile API ----

// One exchange with the given access token; after HTTP 401 the session is refreshed once and the
// upload sent once more.
std::expected<Json, std::string> upload_authenticated_multipart(auth::DesktopAuthState& auth, std::string_view method,
                                                                std::string_view path, std::string_view file_name,
                                                                std::string_view content_type, SharedBytes bytes);

struct MemoContentUploadRequest {
  std::string memo_id;
  std::string file_name;
  std::string content_type;
  support::TextPieces data_base64;  // used up by the upload
};
inline constexpr std::uint64_t kMaxMessengerBytes = 25'000'000;
// Commands `quorin_upload_messenger_image` and `quorin_upload_memo_content`.
std::expected<Json, std::string> upload_messenger_image(std::string_view upload_token, auth::DesktopAuthState& auth,
                                                        PendingUploadState& uploads);
std::expected<Json, std::string> upload_memo_content(MemoContentUploadRequest request,
                                                     auth::DesktopAuthState& auth);

}  // namespace quorin::uploads
