// Where the webview may go. The page has two roads out, the opener's scope and the external-link
// command; navigations are not a third: the main frame stays on the app origin, and only a link
// the user activated is handed to the system browser, under the external-link rule.
#pragma once

#include <string>
#include <string_view>

namespace quorin::shell {

// "scheme://host[:port]" of an address, or "null".
std::string origin_of(std::string_view uri);
bool is_app_address(std::string_view uri);

struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;    // a link with a target, or window.open
  bool link_clicked = false;  // the navigation comes from a link (not a form, script, reload or history)
  bool user_gesture = false;
  bool redirect = false;
};

struct NavigationDecision {
  bool allow = false;
  std::string open_in_browser;  // when not empty: the address to hand to the system browser
};

NavigationDecision decide_navigation(const NavigationRequest& request);

// A page's request for the camera, the microphone or the screen.
struct UserMediaRequest {
  std::string_view window_label;  // the window whose view asks
  std::string_view page_uri;      // the address of that view's main frame
};

// Only the app's own page in the main window may use capture devices.
bool allow_user_media(const UserMediaRequest& request);

// Injected into every frame below the top one: capture requests there are refused in the page.
extern const std::string_view subframe_media_guard_js;

}  // namespace quorin::shell
