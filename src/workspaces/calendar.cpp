/*
 * Fetches a calendar as an .ics file from the workspace API and hands it to an opener supplied by
 * the caller. The two commands, one for a single meeting and one for a time range, validate their
 * arguments, build an address on the configured API base and share export_calendar_file for the
 * rest. That function obtains a lease, downloads within a size limit, writes a new private file in
 * the temporary folder and opens it. A 401 answer invalidates the lease that was sent, so later
 * calls do not reuse it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "support/encoding.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/random.hpp"
#include "support/runtime.hpp"
#include "support/test_platform.hpp"
#include "support/whatwg_url.hpp"
#include "workspaces/workspaces.hpp"

namespace quorin::workspaces {
namespace {

constexpr std::string_view kPrepareFailed = "Der Kalenderexport konnte nicht vorbereitet werden.";
constexpr std::string_view kTooLarge = "Der Kalenderexport überschreitet die Sicherheitsgrenze.";

// A new file, never an existing one or a link, readable by the user only.
bool write_new_private_file(const std::filesystem::path& path, std::string_view content) {
  // O_EXCL makes the call fail if the name is already taken, even by a dangling link, and mode
  // 0600 applies from the moment the file exists.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = support::write_all(fd, content);
  // close stands first so that the descriptor is released even after a failed write. Its result
  // counts because some file systems report a write error only at close.
  return ::close(fd) == 0 && ok;
}

std::expected<url::Url, std::string> calendar_base() {
  auto base = url::parse(support::platform_settings()->workspace_api_base);
  // An opaque path, as in "mailto:x", has no hierarchy in which the commands could place their API
  // path.
  if (!base || base->opaque_path) return std::unexpected(std::string(kPrepareFailed));
  return *base;
}

}  // namespace

std::expected<void, std::string> validate_calendar_time(std::string_view text) {
  const std::string_view t = support::trim_unicode(text);
  // "YYYY-MM-DDThh:mm:ssZ" is exactly 20 characters, the lower bound, and the upper one leaves
  // room for fractions and an offset. Only length, alphabet and the T are checked, not whether the
  // fields form a real date.
  bool ok = t.size() >= 20 && t.size() <= 40 && t.find('T') != std::string_view::npos;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ':' || c == 'T' || c == 'Z')) ok = false;
  }
  if (!ok) return std::unexpected(std::string("Der Kalenderzeitraum ist ungültig."));
  return {};
}

std::expected<std::string, std::string> parse_calendar_base_url() {
  auto base = calendar_base();
  if (!base) return std::unexpected(base.error());
  return base->href();
}

std::expected<void, std::string> export_calendar_file(std::string_view workspace_id, const std::string& address,
                                                      std::string_view prefix, auth::DesktopAuthState& auth,
                                                      WorkspaceLeaseState& state, const FileOpener& open) {
  // Uses the cached lease or renews it. It fails if the workspace is not the active one or its
  // lease was revoked.
  auto lease = ensure_workspace_session(auth, state, workspace_id);
  if (!lease) return std::unexpected(lease.error());

  // Set inside on_start and read after the transfer, so that a stop for size can be told apart
  // from other outcomes.
  bool too_large = false;
  http::Request request;
  request.method = "GET";
  request.url = address;
  request.headers = {{"Authorization", "Bearer " + *lease, true}, {"Accept", "text/calendar"}, {"x-dorvi-app-id", "quorin"}};
  request.timeout = std::chrono::seconds(30);
  request.user_agent = std::string(kUserAgent);
  request.follow_redirects = false;  // the lease token is on board
  // Bounds the body even when the server declares no length; on_start below already refuses a
  // declared length over the same limit.
  request.max_response_bytes = kMaxCalendarBytes;
  request.on_start = [&](long status, std::optional<std::uint64_t> length) {
    if (status < 200 || status > 299) return false;  // the body of a failure is not read
    if (length && *length > kMaxCalendarBytes) {
      too_large = true;
      return false;
    }
    return true;
  };
  auto sent = http::perform_detailed(request);
  if (!sent) {
    // The size case is tested first so that it gets its own message instead of the general read
    // error.
    if (sent.error().too_large) return std::unexpected(std::string(kTooLarge));
    if (sent.error().while_reading_body) {
      return std::unexpected(std::string("Der Kalenderexport konnte nicht gelesen werden."));
    }
    return std::unexpected(std::string("Der Kalenderexport ist vorübergehend nicht erreichbar."));
  }
  // Must come before the general status check, because only this branch drops the lease. The token
  // is passed along so that a lease renewed in the meantime stays cached.
  if (sent->status == 401) {
    (void)invalidate_workspace_lease(state, workspace_id, *lease);
    return std::unexpected(std::string(kRevoked));
  }
  if (sent->status < 200 || sent->status > 299) {
    return std::unexpected("Der Kalenderexport ist fehlgeschlagen (" + std::to_string(sent->status) + ").");
  }
  if (too_large) return std::unexpected(std::string(kTooLarge));

  std::error_code error;
  // With an error code this overload does not throw but returns an empty path, which would make
  // the file name relative to the working directory. The test of error before the write prevents
  // that.
  const auto folder = std::filesystem::temp_directory_path(error);
  const auto path = folder / (std::string(prefix) + "-" + support::uuid_v4() + ".ics");
  const std::string body = std::move(sent->body);
  // The lambda borrows path and body by reference, which holds because run_blocking hands back its
  // result before this function goes on.
  const bool written = !error && Runtime::instance().run_blocking([&] { return write_new_private_file(path, body); });
  if (!written) return std::unexpected(std::string("Der Kalenderexport konnte nicht lokal gespeichert werden."));
  if (auto opened = open(support::utf8_lossy(path.string())); !opened) {
    return std::unexpected(std::string("Der Kalender konnte nicht in der Standard-App geöffnet werden."));
  }
  return {};
}

std::expected<void, std::string> quorin_workspace_open_calendar(auth::DesktopAuthState& auth, WorkspaceLeaseState& state,
                                                                std::string_view workspace_id,
                                                                std::string_view meeting_id, const FileOpener& open) {
  auto ws = validate_workspace_identifier(workspace_id, "Workspace-ID");
  if (!ws) return std::unexpected(ws.error());
  auto meeting = validate_workspace_identifier(meeting_id, "Meeting-ID");
  if (!meeting) return std::unexpected(meeting.error());
  auto base = calendar_base();
  if (!base) return std::unexpected(base.error());
  // Replaces the whole path, so a path in the configured base has no effect. Query and fragment
  // are cleared for the same reason.
  base->path = "/api/workspaces/v1/" + *ws + "/meetings/" + *meeting + "/calendar.ics";
  base->query.reset();
  base->fragment.reset();
  return export_calendar_file(*ws, base->href(), "quorin-meeting", auth, state, open);
}

std::expected<void, std::string> quorin_workspace_open_full_calendar(auth::DesktopAuthState& auth,
                                                                     WorkspaceLeaseState& state,
                                                                     std::string_view workspace_id,
                                                                     std::string_view from_utc, std::string_view to_utc,
                                                                     const FileOpener& open) {
  auto ws = validate_workspace_identifier(workspace_id, "Workspace-ID");
  if (!ws) return std::unexpected(ws.error());
  if (auto ok = validate_calendar_time(from_utc); !ok) return std::unexpected(ok.error());
  if (auto ok = validate_calendar_time(to_utc); !ok) return std::unexpected(ok.error());
  auto base = calendar_base();
  if (!base) return std::unexpected(base.error());
  base->path = "/api/workspaces/v1/" + *ws + "/calendar/calendar.ics";
  // Encoding matters for offsets: the plus in "+02:00" would be read back as a space, so it is
  // sent as %2B.
  base->query = support::form_urlencode({{"fromUtc", std::string(from_utc)}, {"toUtc", std::string(to_utc)}});
  base->fragment.reset();
  return export_calendar_file(*ws, base->href(), "quorin-workspace", auth, state, open);
}

}  // namespace quorin::workspaces
