/*
 * Turns workspace notifications into desktop notifications and leads a click on one back to its
 * link. A JSON argument is read into a WorkspaceNotification, checked against size limits and the
 * permitted link routes, then delivered on the blocking pool. Delivery records the server's id and
 * the link in the shared maps, and the callback set by route_toast_clicks later finds the link
 * there by id. The test notification takes the same delivery path, but needs a granted permission
 * first and brings its own fixed id and link.
 */
#include "workspace_notifications/workspace_notifications.hpp"

#include <cctype>
#include <map>
#include <mutex>

#include "notification_permission/notification_permission.hpp"
#include "platform/notifications.hpp"
#include "support/encoding.hpp"
#include "support/runtime.hpp"
#include "support/sha256.hpp"
#include "support/strict_json.hpp"
#include "support/whatwg_url.hpp"

namespace quorin::workspace_notifications {
namespace {

constexpr std::string_view kInvalidLink = "Invalid workspace notification link.";
constexpr std::string_view kDeliveryFailed = "Notification could not be delivered: ";

// What the program has shown: the server's id per tag (for replacement) and the link per id (for
// clicks).
struct Shown {
  // Guards both maps, because deliveries on pool threads write them while the click callback reads
  // them.
  std::mutex mutex;
  std::map<std::string, std::uint32_t> id_by_tag;
  std::map<std::uint32_t, std::string> link_by_id;
};
Shown& shown() {
  static Shown s;
  return s;
}

// The cast to unsigned char comes first because std::isalnum is undefined for negative values, and
// the 0x80 bound keeps the locale from letting other letters in. An empty segment is refused,
// which also rules out doubled and trailing slashes in a link path.
bool route_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c < 0x80 && (std::isalnum(c) != 0 || c == '-' || c == '_'))) return false;
  }
  return true;
}

// "/w1/channels/c9" gives w1, channels, c9, and "/w1/" gives w1 and an empty segment. The result
// has at least one entry, even for an empty path. The views point into the caller's text, so the
// parsed link must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with("/")) path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::expected<void, std::string> deliver(const std::string& app_id, const WorkspaceNotification& n) {
  const std::string tag = "workspace:" + support::sha256_hex(n.notification_id);
  // Zero tells the notification server that nothing is replaced.
  std::uint32_t replaces = 0;
  {
    // The lock is held for the lookup only, so a slow notification server does not block the click
    // callback.
    std::lock_guard lock(shown().mutex);
    if (auto it = shown().id_by_tag.find(tag); it != shown().id_by_tag.end()) replaces = it->second;
  }
  // If the capabilities cannot be read, markup stays false and the body goes out unescaped, as
  // plain text.
  bool markup = false;
  if (auto caps = platform::notification_server_capabilities()) {
    for (const auto& c : *caps) markup = markup || c == "body-markup";
  }
  platform::DesktopNotification d;
  d.app_name = app_id;
  d.title = n.title;
  d.body = markup ? escape_toast_text(n.body) : n.body;
  platform::NotificationDelivery delivery;
  delivery.replaces_id = replaces;
  // Key and label of one action. The key must stay "default", since route_toast_clicks ignores
  // other keys.
  delivery.actions = {"default", "Öffnen"};
  delivery.desktop_entry = app_id;
  auto id = platform::show_notification(d, delivery);
  if (!id) return std::unexpected(std::string(kDeliveryFailed) + id.error());
  std::lock_guard lock(shown().mutex);
  // When the server answers with a new id instead of reusing the old one, the old id's link is
  // dropped so that the map does not keep an entry for a replaced notification.
  if (replaces != 0 && replaces != *id) shown().link_by_id.erase(replaces);
  shown().id_by_tag[tag] = *id;
  shown().link_by_id[*id] = n.deep_link;
  return {};
}

std::expected<void, std::string> deliver_on_blocking_pool(const std::string& app_id, const WorkspaceNotification& n,
                                                          std::string_view task_failed) {
  try {
    // The lambda holds its own copies of app_id and n. Delivery errors come back as values, and
    // only an exception ends in the task_failed text.
    return Runtime::instance().run_blocking([app_id, n] { return show_workspace_toast(app_id, n); });
  } catch (...) {
    return std::unexpected(std::string(task_failed));
  }
}

}  // namespace

std::expected<WorkspaceNotification, std::string> read_workspace_notification(const nlohmann::json& value) {
  auto fields = json::read_record(value, "WorkspaceNotification",
                                  {{"notificationId"}, {"title"}, {"body"}, {"deepLink"}});
  if (!fields) return std::unexpected(fields.error());
  std::string texts[4];
  // The index ties the field names above to the struct's member order, so both lists must change
  // together.
  for (std::size_t i = 0; i < 4; ++i) {
    if ((*fields)[i] == nullptr) return std::unexpected(std::string("missing field in WorkspaceNotification"));
    auto text = json::as_string(*(*fields)[i]);
    if (!text) return std::unexpected(text.error());
    texts[i] = std::move(*text);
  }
  return WorkspaceNotification{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3])};
}

std::expected<void, std::string> validate_workspace_notification(const WorkspaceNotification& n) {
  // Sizes are counted in bytes, and the link's length is checked before it is parsed.
  if (n.notification_id.empty() || n.notification_id.size() > 256 || n.title.size() > 1024 || n.body.size() > 4096 ||
      support::has_control_character(n.notification_id) || n.deep_link.size() > 2048) {
    return std::unexpected(std::string("Invalid workspace notification."));
  }
  auto link = url::parse(n.deep_link);
  if (!link) return std::unexpected(std::string(kInvalidLink));
  if (link->opaque_path) return std::unexpected(std::string("Invalid workspace notification path."));
  const auto parts = segments(link->path);
  const std::vector<std::string_view> areas = {"channels", "conversations", "meetings", "files", "tasks", "notifications"};
  const auto pairs = url::parse_form_urlencoded(link->query.value_or(""));
  bool ok = link->scheme == "quorin" && link->host == "workspace" && !link->port && link->username.empty() &&
            link->password.empty() && !link->fragment && (parts.size() == 2 || parts.size() == 3);
  // Each step starts with ok, so parts[1] below is read only once the count is known to be 2 or 3.
  for (auto p : parts) ok = ok && route_chars(p);
  ok = ok && std::find(areas.begin(), areas.end(), parts[1]) != areas.end();
  for (const auto& [key, value] : pairs) ok = ok && key == "message" && route_chars(value);
  if (!ok) return std::unexpected(std::string(kInvalidLink));
  const std::string_view area = parts[1];
  // The area decides the shape: /w1/notifications has two segments, /w1/files/f3 has three. A
  // message pair on files, or two message pairs on channels, passes the checks above and is
  // refused here with the route error.
  const bool fits = (area == "notifications" ? parts.size() == 2 : parts.size() == 3) && pairs.size() <= 1 &&
                    (pairs.empty() || area == "channels" || area == "conversations");
  if (!fits) return std::unexpected(std::string("Invalid workspace notification route."));
  return {};
}

std::string escape_toast_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Does no validation of its own, so callers check the limits and the link first.
std::expected<void, std::string> show_workspace_toast(const std::string& app_id, const WorkspaceNotification& n) {
  return deliver(app_id, n);
}

std::expected<void, std::string> quorin_workspace_notify(const std::string& app_id, const WorkspaceNotification& n) {
  if (auto ok = validate_workspace_notification(n); !ok) return ok;
  return deliver_on_blocking_pool(app_id, n, "Native workspace notification task failed.");
}

std::expected<void, std::string> quorin_notification_test(const std::string& app_id, std::string_view title,
                                                          std::string_view body) {
  if (title.empty() || title.size() > 1024 || body.size() > 4096) {
    return std::unexpected(std::string("Invalid test notification."));
  }
  auto permission = notification_permission::read_notification_permission(app_id, false);
  if (!permission) return std::unexpected(permission.error());
  if (*permission != notification_permission::kGranted) {
    return std::unexpected(std::string("System notifications are not permitted."));
  }
  // The fixed id gives the same tag each time, so a repeated test replaces the earlier one. The
  // link is not a workspace link and does not go through validate_workspace_notification, which is
  // why the sizes are checked above.
  const WorkspaceNotification test{"quorin-notification-test", std::string(title), std::string(body), "quorin://chats"};
  return deliver_on_blocking_pool(app_id, test, "Test notification task failed.");
}

std::expected<void, std::string> route_toast_clicks(std::function<void(const std::string& link)> open) {
  return platform::watch_notification_actions([open = std::move(open)](std::uint32_t id, const std::string& key) {
    // Closing this gap between server and program, the id alone selects the link, and other action
    // keys are ignored.
    if (key != "default") return;
    std::string link;
    {
      std::lock_guard lock(shown().mutex);
      auto it = shown().link_by_id.find(id);
      if (it == shown().link_by_id.end()) return;  // not one of ours
      link = it->second;
    }
    // Called after the lock is released, so open may itself cause a delivery without waiting on
    // the same mutex.
    open(link);
  });
}

}  // namespace quorin::workspace_notifications
