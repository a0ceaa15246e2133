/*
 * Checks two decisions of the shell as tables: where a page may navigate, and which page may use
 * capture devices. Each row is one request with its expected result, and the functions are called
 * directly without a window or web view. Staying in the app and opening the browser are separate
 * results: a refused navigation may still hand its address to the browser, and no row expects
 * both.
 */
#include "shell/navigation.hpp"

#include <gtest/gtest.h>

using quorin::shell::decide_navigation;
using quorin::shell::NavigationRequest;

TEST(Navigation, TheMainFrameStaysOnTheAppOriginAndOnlyUserLinksReachTheBrowser) {
  struct Case {
    const char* uri;
    // These four describe the request. For an https address the browser needs link and gesture set
    // and redirect clear, while new_window may be either: the row with port 8443 opens from a new
    // window request.
    bool new_window, link, gesture, redirect;
    bool allow;
    // The expected text is the normalised address, not the input: Pay.Example.com comes back in
    // lower case with path, query and fragment kept. Addresses with a user name or password, or
    // with an invisible joiner in the host, give "".
    const char* browser;  // "" when nothing is opened
  } cases[] = {
      {"quorin-app://localhost/", false, false, false, false, true, ""},
      {"quorin-app://localhost/index.html?x=1#y", false, true, true, false, true, ""},
      {"quorin-app://localhost", false, false, false, false, true, ""},
      // the app origin only: no look-alike hosts, ports or user names
      {"quorin-app://localhost.evil/", false, false, false, false, false, ""},
      {"quorin-app://localhost:1/", false, false, false, false, false, ""},
      {"quorin-app://x@localhost/", false, false, false, false, false, ""},
      // never to another document of no origin, not even through history
      {"about:blank", false, false, false, false, false, ""},
      {"about:blank", false, true, true, false, false, ""},
      {"about:srcdoc", false, false, false, false, false, ""},
      {"data:text/html,x", false, true, true, false, false, ""},
      {"javascript:alert(1)", false, true, true, false, false, ""},
      {"file:///etc/passwd", false, true, true, false, false, ""},
      // https: only a user-activated link, under the external-link rule, in its serialization
      {"https://Pay.Example.com/done?x=1#f", false, true, true, false, false, "https://pay.example.com/done?x=1#f"},
      {"https://pay.example.com:8443/a", true, true, true, false, false, "https://pay.example.com:8443/a"},
      {"https://pay.example.com/", false, false, false, false, false, ""},   // script navigation
      {"https://pay.example.com/", false, false, true, false, false, ""},    // form or script in a click
      {"https://pay.example.com/", false, true, false, false, false, ""},    // link clicked by script
      {"https://pay.example.com/", false, true, true, true, false, ""},      // a redirect
      {"https://user@pay.example.com/", false, true, true, false, false, ""},
      {"https://user:pw@pay.example.com/", false, true, true, false, false, ""},
      {"https://:pw@pay.example.com/", false, true, true, false, false, ""},
      {"https://e\u200dx.example/", false, true, true, false, false, ""},
      {"http://pay.example.com/", false, true, true, false, false, ""},
      {"http://pay.example.com/", true, true, true, false, false, ""},
      {"mailto:a@b.example", false, true, true, false, false, ""},
      // a new window is never opened, also not for the app's own pages
      {"quorin-app://localhost/", true, true, true, false, false, ""},
  };
  for (const auto& c : cases) {
    // The values are matched by position and four of them are bool, so a changed member order in
    // NavigationRequest would still compile and test the wrong flags.
    NavigationRequest r{c.uri, c.new_window, c.link, c.gesture, c.redirect};
    auto d = decide_navigation(r);
    EXPECT_EQ(d.allow, c.allow) << c.uri;
    // Several rows share one address, so the message adds flags that help to tell them apart.
    EXPECT_EQ(d.open_in_browser, c.browser) << c.uri << " window " << c.new_window << " link " << c.link;
  }
}

TEST(Navigation, CaptureDevicesOnlyForTheAppPageInTheMainWindow) {
  using quorin::shell::allow_user_media;
  // Window and page must both fit: the app page in "updater" is refused, and so is a foreign,
  // blank or empty address in "main".
  struct Case {
    const char* window;
    const char* uri;
    bool allow;
  } cases[] = {
      {"main", "quorin-app://localhost/", true},
      {"main", "quorin-app://localhost/index.html#call", true},
      {"main", "quorin-app://localhost.evil/", false},
      {"main", "https://quorin.app/", false},
      {"main", "about:blank", false},
      {"main", "", false},
      {"updater", "quorin-app://localhost/", false},
      {"", "quorin-app://localhost/", false},
  };
  // The braces fill the request by position, window first and then address; both are strings, so a
  // swap would compile.
  for (const auto& c : cases) EXPECT_EQ(allow_user_media({c.window, c.uri}), c.allow) << c.window << " " << c.uri;
}
