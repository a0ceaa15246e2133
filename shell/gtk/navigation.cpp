/*
 * Decides where a page may go and which page may use capture devices, by comparing origins with
 * the app's own. An app address loads in place; another address can at most be handed to the
 * external browser, and only after a real click.
 */
#include "shell/navigation.hpp"

#include "config/csp.hpp"
#include "support/whatwg_url.hpp"

namespace quorin::shell {

std::string origin_of(std::string_view uri) {
  auto colon = uri.find("://");
  if (colon == std::string_view::npos) return "null";
  auto rest = uri.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  return std::string(uri.substr(0, colon + 3)) + std::string(rest.substr(0, end));
}

bool is_app_address(std::string_view uri) { return origin_of(uri) == config::app_origin; }

NavigationDecision decide_navigation(const NavigationRequest& request) {
  NavigationDecision decision;
  if (!request.new_window && is_app_address(request.uri)) {
    decision.allow = true;
    return decision;
  }
  // A redirect, or a navigation without both click and gesture, passes neither branch and is
  // returned as neither allowed nor opened.
  if (request.link_clicked && request.user_gesture && !request.redirect && !is_app_address(request.uri))
    if (auto address = url::external_browser_url(request.uri)) decision.open_in_browser = std::move(*address);
  return decision;
}

bool allow_user_media(const UserMediaRequest& request) {
  return request.window_label == "main" && is_app_address(request.page_uri);
}

// WebKit's permission request does not name the frame that asks, so frames below the top one are
// refused by the page itself before WebKit is asked.
const std::string_view subframe_media_guard_js = R"JS((() => {
  if (window.top === window || !window.MediaDevices) return;
  const refuse = () => Promise.reject(new DOMException("Capture devices are available only to the app's main page.", "NotAllowedError"));
  for (const name of ["getUserMedia", "getDisplayMedia"])
    if (name in MediaDevices.prototype)
      Object.defineProperty(MediaDevices.prototype, name, { value: refuse, writable: false, configurable: false });
})();)JS";

}  // namespace quorin::shell
