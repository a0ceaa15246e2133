/*
 * Sends one request to the workspace API and reduces the response to a value, a failure text or an
 * unauthorized mark. The pause for the request kind is checked before sending, and a 429 answer
 * sets that pause for later calls. The mutex guards the two slots but is not held during the
 * network call, so overlapping requests may each extend the pause. Nothing is resent here; that
 * decision lies with the callers.
 */
#include <chrono>
#include <limits>

#include "auth/credentials.hpp"
#include "support/encoding.hpp"
#include "support/http_client.hpp"
#include "support/strict_json.hpp"
#include "support/test_platform.hpp"
#include "workspaces/workspaces.hpp"

namespace quorin::workspaces {
namespace {

constexpr std::uint64_t kDefaultPause = 60;

std::size_t slot_of(bool is_get) { return is_get ? 0 : 1; }

// Whole seconds from now to `until`, rounded up.
std::uint64_t seconds_until(support::MonotonicTime now, support::MonotonicTime until) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
  if (ns <= 0) return 0;
  // Adding one nanosecond less than a second rounds up: 1.2 s gives 2, exactly 2 s stays 2. A
  // pause that still runs is therefore never announced as 0 seconds.
  return static_cast<std::uint64_t>((ns + 999'999'999) / 1'000'000'000);
}


// The first Retry-After value when it holds only visible ASCII, spaces and tabs.
std::optional<std::string_view> usable_retry_after(const http::Response& response) {
  auto value = response.header("Retry-After");
  if (!value) return std::nullopt;
  for (char ch : *value) {
    const auto c = static_cast<unsigned char>(ch);
    // One unfit byte discards the whole value, which then counts as missing and leads to the
    // default pause.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return value;
}

}  // namespace

WorkspaceRateLimit& workspace_rate_limit() {
  // Created on first use, which the language makes thread-safe. All senders share it, so a pause
  // met by one holds for the others.
  static WorkspaceRateLimit limit;
  return limit;
}

#ifdef QUORIN_TESTING
void reset_workspace_rate_limit_for_tests() {
  auto& limit = workspace_rate_limit();
  std::lock_guard lock(limit.mutex);
  limit.slots = {};
}
#endif

// Carries the same status prefix as workspace_status_error, even when the call is refused locally
// without being sent.
std::string rate_limit_text(std::uint64_t seconds) {
  return "[workspace-http-status:429] Workspace-Anfragen sind vorübergehend pausiert. Erneuter Versuch in " +
         std::to_string(seconds) + " Sekunden.";
}

// "120" and "+120" give 120. A date, a fraction or a negative number contains a non-digit and
// gives 60, as does "0".
std::uint64_t retry_after_seconds(std::optional<std::string_view> header) {
  if (!header) return kDefaultPause;
  std::string_view text = support::trim_unicode(*header);
  if (text.empty() || text == "+" || text == "-") return kDefaultPause;
  if (text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultPause;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value * 10 + digit cannot wrap. A number too large for 64 bits
    // gives the default pause, not the longest one.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return kDefaultPause;
    value = value * 10 + digit;
  }
  return value == 0 ? kDefaultPause : value;
}

// Does not lock, so for the shared slots the caller must hold their mutex.
void record_rate_limit_pause(std::array<std::optional<support::MonotonicTime>, 2>& slots, bool is_get,
                             std::optional<std::string_view> retry_after, support::MonotonicTime arrival) {
  const std::uint64_t seconds = retry_after_seconds(retry_after);
  // The seconds left on the clock bound the addition below. A wait that would reach the clock's
  // end falls back to 60 seconds, and the same bound makes the cast to int64 lossless.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(support::MonotonicTime::max() - arrival).count();
  const support::MonotonicTime end =
      room > 0 && seconds < static_cast<std::uint64_t>(room)
          ? arrival + std::chrono::duration_cast<support::MonotonicTime::duration>(
                          std::chrono::seconds(static_cast<std::int64_t>(seconds)))
          : arrival + std::chrono::seconds(kDefaultPause);
  auto& slot = slots[slot_of(is_get)];
  // With 100 seconds still to run, a new 429 asking for 30 changes nothing.
  if (!slot || *slot < end) slot = end;
}

// Starts from a general text that the body may refine, so a body that is no JSON object still
// gives a message. Status 404 with detail "Weg" and errorCode "x1" gives
// "[workspace-http-status:404] [x1] Weg".
std::string workspace_status_error(long status, std::string_view body_text) {
  std::string message = "Workspace API antwortete mit Status " + std::to_string(status) + ".";
  std::string code;
  if (auto parsed = json::parse_strict(body_text); parsed && parsed->is_object()) {
    if (auto it = parsed->find("detail"); it != parsed->end() && it->is_string()) message = it->get<std::string>();
    if (auto it = parsed->find("errorCode"); it != parsed->end() && it->is_string()) {
      const auto& c = it->get_ref<const std::string&>();
      // An unfit code is dropped on its own; the detail text still counts.
      if (!c.empty() && c.size() <= 128 && !support::has_control_character(c)) code = c;
    }
  }
  if (!code.empty()) message = "[" + code + "] " + message;
  return "[workspace-http-status:" + std::to_string(status) + "] " + message;
}

WorkspaceApiOutcome send_workspace_api_request(std::string_view method, std::string_view path,
                                               std::string_view bearer_token, const std::optional<Json>& body,
                                               std::string_view repeated_key_text) {
  // Compared exactly, so "get" in lower case would use the slot of the other methods.
  const bool is_get = method == "GET";
  auto& limit = workspace_rate_limit();
  {
    std::lock_guard lock(limit.mutex);
    const auto now = support::monotonic_now();
    const auto& slot = limit.slots[slot_of(is_get)];
    // A past instant stays in its slot and merely stops blocking, so nothing has to clear it.
    if (slot && *slot > now) return WorkspaceApiOutcome::failed(rate_limit_text(seconds_until(now, *slot)));
  }

  auto installation_id = auth::ensure_installation_id();
  if (!installation_id) return WorkspaceApiOutcome::failed(installation_id.error());

  http::Request request;
  request.method = std::string(method);
  request.url = support::platform_settings()->workspace_api_base + std::string(path);
  request.headers = {
      {"Accept", "application/json"},
      {"x-dorvi-app-id", "quorin"},
      {"x-quorin-device-id", *installation_id},
      {"x-quorin-client-version", std::string(kClientVersion)},
      {"x-dorvi-platform", "windows"},
      {"Authorization", "Bearer " + std::string(bearer_token), true},
  };
  if (body) {
    request.body = json::dump(*body);
    request.content_type = "application/json";
  }
  request.timeout = std::chrono::seconds(30);
  request.user_agent = std::string(kUserAgent);
  // A bearer token is on board: no redirect is followed; a 3xx answer is a failure with its status.
  request.follow_redirects = false;
  // The bodies of 401 and 429 are not read.
  request.on_start = [](long status, std::optional<std::uint64_t>) { return status != 401 && status != 429; };

  auto sent = http::perform(request);
  if (!sent) return WorkspaceApiOutcome::failed(std::move(sent).error());
  const http::Response& response = *sent;

  // on_start declines the bodies of 401 and 429, so both are handled before response.text() is
  // used.
  if (response.status == 401) return WorkspaceApiOutcome::unauthorized();
  if (response.status == 429) {
    const auto arrival = support::monotonic_now();
    std::uint64_t seconds = kDefaultPause;
    {
      std::lock_guard lock(limit.mutex);
      record_rate_limit_pause(limit.slots, is_get, usable_retry_after(response), arrival);
      // The wait is read back from the slot because a longer pause from another request may
      // already stand there.
      const auto& slot = limit.slots[slot_of(is_get)];
      if (slot) {
        if (auto n = seconds_until(arrival, *slot); n > 0) seconds = n;
      }
    }
    return WorkspaceApiOutcome::failed(rate_limit_text(seconds));
  }

  const std::string text = response.text();
  if (response.status < 200 || response.status > 299) {
    return WorkspaceApiOutcome::failed(workspace_status_error(response.status, text));
  }
  // A blank 2xx body is a success with a null value; the parser would reject it as invalid JSON.
  if (support::trim_unicode(text).empty()) return WorkspaceApiOutcome::json(nullptr);
  auto parsed = json::parse_strict(text);
  if (!parsed) {
    // Repeated keys are told apart only for a caller that supplied its own text; otherwise the
    // general text below applies.
    if (!repeated_key_text.empty() && parsed.error() == json::kRepeatedKeyError) {
      return WorkspaceApiOutcome::failed(std::string(repeated_key_text));
    }
    return WorkspaceApiOutcome::failed("Workspace API lieferte keine gültigen Daten.");
  }
  return WorkspaceApiOutcome::json(std::move(*parsed));
}

}  // namespace quorin::workspaces
