/*
 * Turns files chosen in a dialog into pending uploads and answers with their records as JSON.
 * pick_files asks the dialog for paths, has each one inspected on the blocking pool, then
 * registers it in the caller's PendingUploadState under a random token. inspect_file computes
 * name, type, size and digest but leaves the token unset for pick_files to fill in. The pending
 * entry keeps the path, not the contents.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "support/encoding.hpp"
#include "support/files.hpp"
#include "support/random.hpp"
#include "support/runtime.hpp"
#include "support/sha256.hpp"
#include "uploads/uploads.hpp"

namespace quorin::uploads {
namespace {

// One mebibyte (1,048,576 bytes) per read, so memory use while hashing does not grow with the
// file.
constexpr std::size_t kHashChunk = 1 << 20;

const std::vector<std::string> kMediaExtensions = {"jpg", "jpeg", "png", "webp", "gif", "mp4", "mov", "webm"};
const std::vector<std::string> kDocumentExtensions = {"pdf", "doc", "docx", "xls",  "xlsx", "csv", "txt", "rtf", "jpg",
                                                      "jpeg", "png", "webp", "gif", "heic", "mp4", "m4v", "mov", "webm"};
const std::vector<std::string> kImageExtensions = {"jpg", "jpeg", "png", "webp", "gif"};

// Inspection on the blocking pool, waited for by the calling task.
std::expected<UploadTokenRecord, std::string> inspect_picked_file(const std::filesystem::path& path) {
  try {
    // The lambda owns a copy of the path, so it does not depend on the caller's reference.
    return Runtime::instance().run_blocking([path] { return inspect_file(path); });
  } catch (const std::exception& e) {
    return std::unexpected("Dateiprüfung wurde abgebrochen: " + support::utf8_lossy(e.what()));
  }
}

}  // namespace

// strerror's text can depend on the locale, so it is forced into valid UTF-8 before it joins a
// message.
std::string system_error_text(int error) { return support::utf8_lossy(std::strerror(error)); }

FileDialogRequest dialog_request_for(PickKind kind) {
  switch (kind) {
    case PickKind::MediaFile: return {"Medien", kMediaExtensions, false};
    case PickKind::MediaFiles: return {"Medien", kMediaExtensions, true};
    case PickKind::DocumentFile: return {"Dokumente, Bilder und Videos", kDocumentExtensions, false};
    case PickKind::DocumentFiles: return {"Dokumente, Bilder und Videos", kDocumentExtensions, true};
    case PickKind::MessengerImage: return {"Bilder", kImageExtensions, false};
  }
  // Reached only when kind holds a value outside the enumerators handled above.
  return {};
}

// Judges by the extension alone and never opens the file. "foto.JPG" gives image/jpeg, while
// "archive.tar.gz" is looked up as "gz" and gets the generic type.
std::string content_type_for_path(const std::filesystem::path& path) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"webm", "video/webm"},
      {"pdf", "application/pdf"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
      {"rtf", "application/rtf"},
  };
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A name without a dot, or with its only dot in front such as ".pdf", counts as having no
  // extension.
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  const std::string ext = support::ascii_lower(name.substr(dot + 1));
  if (!support::is_valid_utf8(ext)) return "application/octet-stream";
  for (const auto& [e, type] : table)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

std::expected<UploadTokenRecord, std::string> inspect_file(const std::filesystem::path& path) {
  // Type, size and digest all come from the one opened descriptor, so a file swapped for a pipe
  // or a device after the dialog is refused rather than hashed.
  auto file = support::open_regular_file(path);
  if (!file) {
    const auto failure = file.error();
    if (failure.kind == support::OpenFileError::not_regular) return std::unexpected(std::string(kNotAFile));
    if (failure.kind == support::OpenFileError::metadata)
      return std::unexpected("Datei konnte nicht gelesen werden: " + system_error_text(failure.error));
    // The path's own metadata decides the text, as if it had been read before the open.
    struct stat st {};
    // Looks at the path again only to choose the message: a failing stat reports a read error,
    // something other than a regular file gets kNotAFile, and a regular file that would not open
    // reports the open error.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected("Datei konnte nicht gelesen werden: " + system_error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotAFile));
    return std::unexpected("Datei konnte nicht geöffnet werden: " + system_error_text(failure.error));
  }
  UploadTokenRecord record;
  // The size known at opening, kept to be compared with the bytes actually read.
  record.size_bytes = file->size();
  support::Sha256 digest;
  auto buffer = std::make_unique<std::uint8_t[]>(kHashChunk);
  std::uint64_t total = 0;
  for (;;) {
    auto n = file->read(std::span<std::uint8_t>(buffer.get(), kHashChunk));
    if (!n) return std::unexpected("Datei konnte nicht gelesen werden: " + system_error_text(n.error()));
    digest.update(std::span<const std::uint8_t>(buffer.get(), *n));
    total += *n;
    // A short read is taken as the end of the file. A file of exactly two chunks needs a third
    // read, which returns 0 and ends the loop; an empty file ends on the first. Should a read come
    // back short earlier, the total falls below the recorded size and the check after the loop
    // refuses the file.
    if (*n < kHashChunk) break;
  }
  // A size that is not the bytes read (a growing file, or one whose metadata reports 0 as /proc
  // files do) would give a record whose digest and size disagree.
  if (total != record.size_bytes) return std::unexpected(std::string(kChangedWhileRead));
  const std::string name = path.filename().string();
  // A name that is not valid UTF-8 is replaced by "upload", without an extension; the content type
  // still comes from the real path.
  record.file_name = name.empty() || !support::is_valid_utf8(name) ? "upload" : name;
  record.content_type = content_type_for_path(path);
  record.sha256 = support::hex_lower(digest.finish());
  return record;
}

// The answer's shape follows the kind. A single pick gives one object, or null when nothing was
// chosen; a multiple pick gives an array, empty when nothing was chosen. Errors are texts for
// either kind.
std::expected<Json, std::string> pick_files(PickKind kind, const FileDialog& dialog, PendingUploadState& state) {
  const FileDialogRequest request = dialog_request_for(kind);
  std::vector<std::filesystem::path> chosen = dialog(request);
  if (!request.multiple) {
    if (chosen.empty()) return Json(nullptr);
    // An empty path is an error here, unlike an empty selection, which counts as a cancelled
    // dialog.
    if (chosen.front().empty()) return std::unexpected(std::string("Der ausgewählte Dateipfad ist nicht verfügbar."));
    auto record = inspect_picked_file(chosen.front());
    if (!record) return std::unexpected(record.error());
    record->upload_token = support::generate_random_token(32);
    // Name and type are copied, not moved, because the record is still needed for the answer.
    PendingUpload entry{record->file_name, record->content_type, chosen.front(),
                        support::add_seconds_saturating(support::monotonic_now(), kLifetimeSeconds)};
    if (auto ok = register_pending_upload(state, record->upload_token, std::move(entry)); !ok)
      return std::unexpected(ok.error());
    return to_json(*record);
  }

  // Surplus files are dropped without an error, and only the first kMaxPickedFiles are inspected.
  if (chosen.size() > kMaxPickedFiles) chosen.resize(kMaxPickedFiles);
  std::vector<UploadTokenRecord> records;
  // All files are inspected before the first is registered, so one unreadable file fails the whole
  // pick and leaves no entry from it behind. Each pass either appends a record or returns, which
  // keeps records[i] matched to chosen[i] for the loop below.
  for (const auto& path : chosen) {
    if (path.empty()) return std::unexpected(std::string("Ein ausgewählter Dateipfad ist nicht verfügbar."));
    auto record = inspect_picked_file(path);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  // Computed once, after the possibly slow hashing, so the files of one pick share a deadline and
  // inspection does not use up their lifetime.
  const auto expires_at = support::add_seconds_saturating(support::monotonic_now(), kLifetimeSeconds);
  Json answer = Json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].upload_token = support::generate_random_token(32);
    PendingUpload entry{records[i].file_name, records[i].content_type, chosen[i], expires_at};
    if (auto ok = register_pending_upload(state, records[i].upload_token, std::move(entry)); !ok)
      return std::unexpected(ok.error());
    answer.push_back(to_json(records[i]));
  }
  return answer;
}

}  // namespace quorin::uploads
