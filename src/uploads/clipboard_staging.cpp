/*
 * Turns base64 media pasted from the clipboard into a pending upload held in memory.
 * stage_clipboard_file checks encoded length, content type and decoded size in that order, then
 * builds a file name, size, digest and random token. The bytes go into the caller's
 * PendingUploadState under that token, and the returned record carries the same token.
 */
#include <memory>

#include "support/encoding.hpp"
#include "support/random.hpp"
#include "support/sha256.hpp"
#include "uploads/uploads.hpp"

namespace quorin::uploads {
namespace {

// 25,000,000 bytes encode to 33,333,336 base64 characters, so this bound admits the largest
// allowed file with some room for surrounding white space.
constexpr std::size_t kMaxBase64Bytes = 34'000'000;
constexpr std::size_t kMaxStagedBytes = 25'000'000;
constexpr std::size_t kMaxNameChars = 160;
constexpr std::string_view kFallbackStem = "quorin-medium";

// The name without its last "." and what follows; none for "." and "..".
std::optional<std::string_view> stem_of(std::string_view name) {
  if (name == "." || name == "..") return std::nullopt;
  // "a.tar.gz" gives "a.tar"; a name whose only dot comes first, such as ".png", is returned
  // whole.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

// Keeps ASCII letters, digits, ".", "_" and "-", so "Bild 1.png" becomes "Bild1.png". The fallback
// is returned unfiltered when nothing is left.
std::string sanitize_file_name(std::string_view name, std::string_view fallback) {
  std::string kept;
  for (char c : name) {
    if (kept.size() == kMaxNameChars) break;
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (keep) kept += c;  // every byte of a character outside ASCII is dropped
  }
  return kept.empty() ? std::string(fallback) : kept;
}

// The match is exact, so callers must pass a trimmed, lower-case type without parameters.
std::optional<std::string_view> extension_for_content_type(std::string_view content_type) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"image/jpeg", "jpg"}, {"image/png", "png"},       {"image/webp", "webp"}, {"image/gif", "gif"},
      {"video/mp4", "mp4"},  {"video/quicktime", "mov"}, {"video/webm", "webm"},
  };
  for (const auto& [type, ext] : table)
    if (type == content_type) return ext;
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> decode_base64_trimmed(support::TextPieces text) {
  return support::base64_decode_trimmed(text);
}

std::expected<UploadTokenRecord, std::string> stage_clipboard_file(StageClipboardFileRequest request,
                                                                    PendingUploadState& state) {
  // Checked before decoding, so an oversized paste costs no decoding work.
  if (request.data_base64.size() > kMaxBase64Bytes)
    return std::unexpected(std::string("Das eingefügte Medium ist größer als 25 MB."));
  const std::string content_type = support::ascii_lower(support::trim_unicode(request.content_type));
  const auto extension = extension_for_content_type(content_type);
  if (!extension) return std::unexpected(std::string("Dieses Bild- oder Videoformat wird nicht unterstützt."));
  auto decoded = decode_base64_trimmed(std::move(request.data_base64));
  if (!decoded) return std::unexpected(std::string("Das eingefügte Medium ist ungültig."));
  if (decoded->empty() || decoded->size() > kMaxStagedBytes)
    return std::unexpected(std::string("Das eingefügte Medium ist leer oder größer als 25 MB."));

  const std::string sanitized = sanitize_file_name(request.file_name, kFallbackStem);
  const std::string stem(stem_of(sanitized).value_or(kFallbackStem));
  UploadTokenRecord record;
  // The extension follows the declared content type, not the pasted name: "foto.png" sent as
  // image/jpeg becomes "foto.jpg".
  record.file_name = stem + "." + std::string(*extension);
  record.content_type = content_type;
  record.size_bytes = decoded->size();
  record.sha256 = support::hex_lower(support::sha256(std::span<const std::uint8_t>(*decoded)));
  record.upload_token = support::generate_random_token(32);

  // Size and digest must be taken before this move, which empties the decoded vector.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*decoded));
  PendingUpload entry{record.file_name, record.content_type, std::move(bytes),
                      support::add_seconds_saturating(support::monotonic_now(), kLifetimeSeconds)};
  if (auto ok = register_pending_upload(state, record.upload_token, std::move(entry)); !ok)
    return std::unexpected(ok.error());
  return record;
}

}  // namespace quorin::uploads
