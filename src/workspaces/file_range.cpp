/*
 * Downloads one byte range of a workspace file and returns it as Base64 with the file's metadata.
 * A download plan from the workspace API is parsed, its URL is held against the requested
 * workspace, file and version, and the wanted range is worked out from the declared size.
 * read_file_range then fetches exactly those bytes and refuses an answer whose status,
 * Content-Range or length differs. The preview command wraps this with a lease, a text type check
 * and a final check that the workspace and lease are still the ones it began with.
 */
#include <chrono>

#include "support/encoding.hpp"
#include "support/http_client.hpp"
#include "support/strict_json.hpp"
#include "support/test_platform.hpp"
#include "support/whatwg_url.hpp"
#include "workspaces/workspaces.hpp"

namespace quorin::workspaces {
namespace {

constexpr std::string_view kBoundary = "Download authority failed its file, region or integrity boundary.";

// Accepts both letter cases; read_file_range lowers them on output with lower_hex.
bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string lower_hex(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Only visible ASCII: what a URL parser would trim, drop or rewrite never reaches it.
bool plain_url_text(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // The backslash is refused because a WHATWG parser reads it as a slash in https URLs, which
    // would change the path segments.
    if (c < 0x21 || c > 0x7E || c == '\\') return false;
  }
  return true;
}

// The status and Content-Range that the answer must carry.
std::expected<void, std::string> judge_head(long status, const http::Response& head,
                                            const std::optional<ByteRangePlan>& range) {
  // No range means an empty file, which is requested without a Range header and must answer 200.
  if (!range) {
    if (status != 200) return std::unexpected(std::string("Empty file could not be downloaded."));
    return {};
  }
  // A 200 here would mean that the server ignored the Range header and is sending the whole file.
  if (status != 206) return std::unexpected("File range request returned HTTP " + std::to_string(status) + ".");
  auto content_range = head.header("Content-Range");
  bool readable = content_range.has_value();
  if (readable) {
    for (char ch : *content_range) {
      const auto c = static_cast<unsigned char>(ch);
      if (c != '\t' && (c < 0x20 || c > 0x7E)) readable = false;
    }
  }
  // The comparison is exact and includes the total size. If "bytes 100-119/120" is expected,
  // "bytes 100-119/130" is refused, because the file no longer has the size the plan declared.
  if (!readable || *content_range != range->expected_content_range) {
    return std::unexpected(std::string("File server returned a different range or version size."));
  }
  return {};
}

}  // namespace

std::expected<DownloadPlan, std::string> read_download_plan(const Json& value) {
  auto fields = json::read_record(value, "DownloadPlan",
                                  {{"fileId"}, {"versionId"}, {"downloadUrl"}, {"sizeBytes"}, {"sha256"}, {"name"},
                                   {"contentType"}},
                                  json::RecordRules{.allow_array_form = true, .deny_unknown_fields = false});
  if (!fields) return std::unexpected(fields.error());
  // The array form must have exactly seven entries, while unknown names in the object form are
  // ignored.
  if (value.is_array() && value.size() != 7) return std::unexpected(std::string("invalid length"));
  DownloadPlan plan;
  // Targets in the order of the field names above. The null slot at index 3 belongs to sizeBytes,
  // which the loop reads as a number before it would touch the pointer.
  std::string* texts[] = {&plan.file_id, &plan.version_id, &plan.download_url, nullptr,
                          &plan.sha256,  &plan.name,       &plan.content_type};
  for (std::size_t i = 0; i < 7; ++i) {
    const Json* member = (*fields)[i];
    if (member == nullptr) return std::unexpected(std::string("missing field"));
    if (i == 3) {
      auto size = json::as_unsigned(*member);
      if (!size) return std::unexpected(size.error());
      plan.size_bytes = *size;
      continue;
    }
    auto text = json::as_string(*member);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  return plan;
}

// Returns the URL to request, or an error. The result is the parsed URL written out again, so the
// address requested is the one that was checked, not the plan's raw text.
std::expected<std::string, std::string> check_download_authority(std::string_view workspace_id,
                                                                 std::string_view file_id, const DownloadPlan& plan) {
  std::optional<url::Url> parsed;
  if (plain_url_text(plan.download_url)) parsed = url::parse(plan.download_url);
  if (!parsed) return std::unexpected(std::string("Invalid download authority."));
  // The trailing slash matters: without it, the start of a longer segment could match as well.
  const std::string prefix =
      "/workspaces/" + std::string(workspace_id) + "/files/" + std::string(file_id) + "/versions/";
  if (parsed->opaque_path || !parsed->path.starts_with(prefix)) {
    return std::unexpected(std::string("Download authority is outside the requested file."));
  }
  const std::string_view rest = std::string_view(parsed->path).substr(prefix.size());
  // versionId must occur exactly once with a non-empty value. Pairs with other names are passed
  // over.
  std::size_t version_pairs = 0;
  bool version_value = false;
  if (parsed->query) {
    for (const auto& [name, value] : url::parse_form_urlencoded(*parsed->query)) {
      if (name != "versionId") continue;
      ++version_pairs;
      version_value = !value.empty();
    }
  }
  // The rest of the path must be a single segment ending in the version id: for version v7,
  // "abc-v7" fits, while "abc-v8" and "x/abc-v7" do not. An explicit port 443 is treated like no
  // port.
  const bool ok = parsed->scheme == "https" && parsed->host == support::platform_settings()->workspace_storage_host &&
                  (!parsed->port || *parsed->port == 443) && parsed->username.empty() && parsed->password.empty() &&
                  !parsed->fragment && plan.file_id == file_id && !plan.version_id.empty() &&
                  rest.find('/') == std::string_view::npos && rest.ends_with("-" + plan.version_id) &&
                  version_pairs == 1 && version_value && is_hex_digest(plan.sha256);
  if (!ok) return std::unexpected(std::string(kBoundary));
  return parsed->href();
}

// There are three outcomes: an error, an empty optional for an empty file, or a plan. A caller
// must look at the error before the optional. The length is checked first, so a length of zero is
// refused even for an empty file.
std::expected<std::optional<ByteRangePlan>, std::string> plan_byte_range(std::uint64_t offset, std::uint32_t length,
                                                                         std::uint64_t size_bytes) {
  const std::string invalid = "Requested file range is invalid.";
  if (length < 1 || length > kMaxFileRange) return std::unexpected(invalid);
  if (size_bytes == 0) {
    if (offset != 0) return std::unexpected(invalid);
    return std::optional<ByteRangePlan>{};
  }
  if (offset >= size_bytes) return std::unexpected(invalid);
  // Without this, the sum below could wrap round to a small number, which std::min would then take
  // as the last byte.
  if (offset > UINT64_MAX - (length - 1)) return std::unexpected(std::string("File range overflow."));
  // The range is cut at the end of the file. Offset 100 and length 50 in a file of 120 bytes give
  // last = min(149, 119) = 119, so the header asks for 100-119 and the length is 20.
  const std::uint64_t last = std::min(offset + (length - 1), size_bytes - 1);
  const std::string first_last = std::to_string(offset) + "-" + std::to_string(last);
  return ByteRangePlan{"bytes=" + first_last, "bytes " + first_last + "/" + std::to_string(size_bytes),
                       last - offset + 1};
}

bool is_text_preview_type(std::string_view content_type) {
  for (std::string_view t : {"text/plain", "text/markdown", "text/csv", "text/tab-separated-values", "text/xml",
                             "text/calendar", "application/json", "application/xml"}) {
    // The match is exact, so "text/plain; charset=utf-8" or "Text/Plain" does not count as a text
    // type.
    if (content_type == t) return true;
  }
  return false;
}

std::expected<FileRangeContent, std::string> read_file_range(std::string_view workspace_id, std::string_view file_id,
                                                             const std::optional<std::string>& version_id,
                                                             const Json& plan_value, std::uint64_t offset,
                                                             std::uint32_t length) {
  auto plan = read_download_plan(plan_value);
  if (!plan) return std::unexpected(std::string("The Workspace API does not provide a complete versioned download plan."));
  // Without a version id from the caller, the version named by the plan is used.
  if (version_id && plan->version_id != *version_id) return std::unexpected(std::string("The download version changed."));
  auto address = check_download_authority(workspace_id, file_id, *plan);
  if (!address) return std::unexpected(address.error());
  auto range = plan_byte_range(offset, length, plan->size_bytes);
  if (!range) return std::unexpected(range.error());
  // Zero for an empty file, so that a single body byte is already too many. Otherwise it is at
  // most length, which also bounds the reserve below.
  const std::uint64_t expected = *range ? (*range)->length : 0;

  std::string bytes;
  bytes.reserve(expected);
  bool head_seen = false;
  std::optional<std::string> refused;  // a judgement made while the answer arrived
  http::Request request;
  request.method = "GET";
  request.url = *address;
  if (*range) request.headers.push_back({"Range", (*range)->range_header});
  request.user_agent = "QuorinDesktopAutomation/1.0";
  request.connect_timeout = std::chrono::seconds(5);
  request.timeout = std::chrono::seconds(25);
  // A redirect would lead to an address that check_download_authority has not seen.
  request.follow_redirects = false;
  request.https_only = true;
  // Judges status and range as soon as the head arrives, so that a wrong answer is given up before
  // its body is collected.
  request.on_head = [&](const http::Response& head) {
    head_seen = true;
    if (auto ok = judge_head(head.status, head, *range); !ok) {
      refused = ok.error();
      return false;
    }
    return true;
  };
  request.on_body = [&](std::string_view chunk) {
    // The test comes before the append, so the buffer never grows beyond the expected size.
    if (bytes.size() + chunk.size() > expected) {
      refused = "File server exceeded the requested range.";
      return false;
    }
    bytes.append(chunk);
    return true;
  };

  auto sent = http::perform(request);
  // Looked at before the transfer result, so that the precise reason wins over the general
  // transfer messages.
  if (refused) return std::unexpected(*refused);
  if (!sent) {
    return std::unexpected(std::string(head_seen ? "File transfer was interrupted."
                                                  : "The authorized file range could not be downloaded."));
  }
  if (auto ok = judge_head(sent->status, *sent, *range); !ok) return std::unexpected(ok.error());
  // Too many bytes were refused while they arrived; this catches too few.
  if (bytes.size() < expected) return std::unexpected(std::string("File server returned an incomplete range."));

  Json content = Json::object();
  content["bytesBase64"] = support::base64_encode(bytes);
  content["contentType"] = plan->content_type;
  content["fileId"] = plan->file_id;
  content["name"] = plan->name;
  content["offset"] = offset;
  // The digest is the plan's own value in lower case. It is not computed from the bytes of this
  // range.
  content["sha256"] = lower_hex(plan->sha256);
  content["sizeBytes"] = plan->size_bytes;
  content["versionId"] = plan->version_id;
  return content;
}

std::expected<FileRangeContent, std::string> quorin_workspace_file_preview(auth::DesktopAuthState& auth,
                                                                           WorkspaceLeaseState& state,
                                                                           std::string_view workspace_id,
                                                                           std::string_view file_id,
                                                                           const std::optional<std::string>& version_id) {
  auto ws = validate_workspace_identifier(workspace_id, "Workspace-ID");
  if (!ws) return std::unexpected(ws.error());
  auto file = validate_workspace_identifier(file_id, "Datei-ID");
  if (!file) return std::unexpected(file.error());
  std::optional<std::string> version;
  if (version_id) {
    auto v = validate_workspace_identifier(*version_id, "Dateiversion");
    if (!v) return std::unexpected(v.error());
    version = std::move(*v);
  }
  auto lease = ensure_workspace_session(auth, state, *ws);
  if (!lease) return std::unexpected(lease.error());
  std::string path = "/api/workspaces/v1/" + *ws + "/files/" + *file + "/download";
  if (version) path += "?versionId=" + *version;
  auto outcome = send_workspace_api_request("GET", path, *lease, std::nullopt);
  if (outcome.kind == WorkspaceApiOutcome::Kind::Unauthorized) {
    (void)invalidate_workspace_lease(state, *ws, *lease);
    return std::unexpected(std::string("Die Workspace-Sitzung ist abgelaufen. Bitte Workspace erneut auswählen."));
  }
  if (outcome.kind == WorkspaceApiOutcome::Kind::Failed) return std::unexpected(std::move(outcome.error));
  const Json& plan = outcome.value;
  // Taken straight from the raw answer, so an unsuitable type is refused before any file bytes are
  // requested. A missing or non-string type stays empty and is refused as well.
  std::string content_type;
  if (plan.is_object()) {
    if (auto it = plan.find("contentType"); it != plan.end() && it->is_string()) content_type = it->get<std::string>();
  }
  if (!is_text_preview_type(content_type)) {
    return std::unexpected(std::string("Dieses Dateiformat unterstützt keine Textvorschau."));
  }
  auto content = read_file_range(*ws, *file, version, plan, 0, kPreviewBytes);
  if (!content) return content;
  // The user may have switched workspaces during the transfer, so the content is returned only if
  // the workspace is still active and not revoked.
  if (auto ok = check_workspace_still_active(state, *ws); !ok) return std::unexpected(ok.error());
  if (auto ok = check_lease_unchanged(state, *ws); !ok) return std::unexpected(ok.error());
  // An expired or removed lease reads as an empty optional, which differs from the token too, so
  // the preview is then also discarded.
  if (read_current_lease(state, *ws) != *lease) {
    return std::unexpected(std::string("Der Workspace-Kontext wurde geändert. Bitte Vorschau erneut öffnen."));
  }
  return content;
}

}  // namespace quorin::workspaces
