/*
 * Checks workspace toasts from the rules for their content to the click that opens their link. The
 * rule tests need no bus: they feed links, lengths and JSON records to the validator and the
 * reader. The PrivateBus tests send through a fake notification server, read back what it recorded
 * and emit clicks from it. The toast id ties the two directions together: it decides which toast a
 * later one replaces and which link a click opens.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_notification_server.hpp"
#include "support/sha256.hpp"
#include "workspace_notifications/workspace_notifications.hpp"

namespace wn = quorin::workspace_notifications;
using namespace std::chrono_literals;

namespace {
// The link comes first because it is the one argument without a default. The defaults are valid,
// so a case fails only for the field it changes.
wn::WorkspaceNotification note(std::string link, std::string id = "n-1", std::string title = "T", std::string body = "B") {
  return {std::move(id), std::move(title), std::move(body), std::move(link)};
}
}  // namespace

TEST(WorkspaceNotificationRules, LinkTable) {
  const std::string route = "Invalid workspace notification route.";
  const std::string link = "Invalid workspace notification link.";
  const std::string path = "Invalid workspace notification path.";
  struct Case {
    std::string link, error;
  };
  // A known section in the wrong shape, such as channels without an id or files with a message,
  // gives the route error. An unknown section such as chats, another scheme or host, a port, a
  // user or a percent escape gives the link error. Leaving out the two slashes gives the path
  // error. A repeated message parameter counts as a wrong route, a parameter with another name as
  // a wrong link.
  const Case cases[] = {
      {"quorin://workspace/ws-1/notifications", ""},
      {"quorin://workspace/ws-1/channels/c-1", ""},
      {"quorin://workspace/ws-1/channels/c-1?message=m-1", ""},
      {"quorin://workspace/ws_1/conversations/c-1?message=m_1", ""},
      {"quorin://workspace/ws-1/meetings/m-1", ""},
      {"quorin://workspace/ws-1/notifications/n-1", route},
      {"quorin://workspace/ws-1/channels", route},
      {"quorin://workspace/ws-1/channels/c-1?message=m-1&message=m-2", route},
      {"quorin://workspace/ws-1/files/f-1?message=m-1", route},
      {"quorin://workspace/ws-1/channels/c-1?message=", link},
      {"quorin://workspace/ws-1/channels/c-1?other=m-1", link},
      {"quorin://workspace/ws-1/channels/c-1#x", link},
      {"quorin://workspace:8/ws-1/channels/c-1", link},
      {"quorin://u@workspace/ws-1/channels/c-1", link},
      {"quorin://workspace/ws-1/channels/c-1/", link},
      {"quorin://workspace/ws-1/chats/c-1", link},
      {"quorin://other/ws-1/channels/c-1", link},
      {"quorin://workspace/ws%2D1/channels/c-1", link},
      {"https://workspace/ws-1/channels/c-1", link},
      {"quorin:workspace/ws-1/notifications", path},
      {"not a link", link},
  };
  for (const auto& c : cases) {
    auto r = wn::validate_workspace_notification(note(c.link));
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.link << ": " << r.error();
    } else {
      // ASSERT stops the test here, because the next line reads error(), which must not be called
      // on a result that holds a value.
      ASSERT_FALSE(r.has_value()) << c.link;
      EXPECT_EQ(r.error(), c.error) << c.link;
    }
  }
}

TEST(WorkspaceNotificationRules, Lengths) {
  const std::string ok = "quorin://workspace/ws-1/notifications";
  // The fixed parts take 33 characters, 19 before the workspace id and 14 after it, so 2015 times
  // w brings the link to exactly 2048.
  const std::string long_link = "quorin://workspace/" + std::string(2048 - 33, 'w') + "/notifications";
  ASSERT_EQ(long_link.size(), 2048u);
  struct Case {
    wn::WorkspaceNotification n;
    bool valid;
  };
  // Each limit is tried at its last valid size and one above it: 256 for the id, 1024 for the
  // title, 4096 for the body, 2048 for the link. Sizes count bytes. The bytes C2 85 are U+0085, a
  // control character outside ASCII; the literal is split before the b because the hex escape
  // would otherwise take it in as a digit.
  const Case cases[] = {
      {note(ok, std::string(256, 'i')), true},      {note(ok, std::string(257, 'i')), false},
      {note(ok, ""), false},                         {note(ok, "a\tb"), false},
      {note(ok, "a\xC2\x85" "b"), false},            {note(ok, "n", std::string(1024, 't')), true},
      {note(ok, "n", std::string(1025, 't')), false}, {note(ok, "n", "", std::string(4096, 'b')), true},
      {note(ok, "n", "", std::string(4097, 'b')), false}, {note(long_link), true},
      {note(long_link + "x"), false},
  };
  for (const auto& c : cases) {
    auto r = wn::validate_workspace_notification(c.n);
    EXPECT_EQ(r.has_value(), c.valid) << c.n.notification_id.size() << " " << c.n.title.size() << " " << c.n.body.size();
    // A wrongly accepted case is already reported above; the guard keeps error() from being read
    // when there is a value.
    if (!c.valid && !r) {
      EXPECT_EQ(r.error(), "Invalid workspace notification.");
    }
  }
  // Ampersands that the escaping inserts must not be escaped again: a single quote becomes &apos;
  // and not &amp;apos;.
  EXPECT_EQ(wn::escape_toast_text(R"(a<b>&"c'd)"), "a&lt;b&gt;&amp;&quot;c&apos;d");
}

TEST(WorkspaceNotificationRules, Record) {
  // A record may be an array in field order or an object with names. Reading checks presence and
  // type only, so "l" passes although it is no workspace link. A missing deepLink or a number as
  // title is refused, not filled in or converted.
  EXPECT_TRUE(wn::read_workspace_notification(nlohmann::json::array({"n", "t", "b", "l"})).has_value());
  EXPECT_FALSE(wn::read_workspace_notification(nlohmann::json{{"notificationId", "n"}, {"title", "t"}, {"body", "b"}}));
  EXPECT_FALSE(wn::read_workspace_notification(
      nlohmann::json{{"notificationId", "n"}, {"title", 1}, {"body", "b"}, {"deepLink", "l"}}));
}

TEST(PrivateBus, WorkspaceToastReplacementAndTheTestNotification) {
  EXPECT_TRUE(wn::quorin_notification_test("app.quorin.desktop", "T", "B").error().starts_with(
      "Notification status could not be read: "))
      << "no server: the probe's text";
  // This input gets its own error although no server is running yet, so it is checked before the
  // probe.
  EXPECT_EQ(wn::quorin_notification_test("app.quorin.desktop", "", "B").error(), "Invalid test notification.");

  quorin::fakes::FakeNotificationServer server;
  const std::string title = "Neu <b>&</b>";
  ASSERT_TRUE(wn::quorin_workspace_notify("app.quorin.desktop",
                                          note("quorin://workspace/ws-1/channels/c-1?message=m-1", "n-1", title, "x < y")));
  ASSERT_TRUE(wn::quorin_workspace_notify("app.quorin.desktop", note("quorin://workspace/ws-1/notifications", "n-2")));
  ASSERT_TRUE(wn::quorin_workspace_notify("app.quorin.desktop", note("quorin://workspace/ws-1/notifications", "n-1")));
  ASSERT_TRUE(wn::quorin_notification_test("app.quorin.desktop", "Test", "Body"));
  ASSERT_TRUE(wn::quorin_notification_test("app.quorin.desktop", "Test 2", ""));
  // Three workspace toasts and two test toasts; calls holds them in the order they were sent.
  ASSERT_TRUE(server.wait_for_notifications(5, 5s));
  const auto calls = server.notifications();
  EXPECT_EQ(calls[0].app_name, "app.quorin.desktop");
  EXPECT_EQ(calls[0].summary, title) << "shown as written";
  EXPECT_EQ(calls[0].body, "x < y") << "the server renders no markup";
  EXPECT_EQ(calls[0].replaces_id, 0u);
  EXPECT_EQ(calls[0].hints.value("desktop-entry", ""), "app.quorin.desktop");
  ASSERT_GE(calls[0].actions.size(), 2u);
  EXPECT_EQ(calls[0].actions[0], "default");
  // The id n-2 is new, so nothing is replaced. The third toast repeats n-1 and takes the place of
  // the first, even though its link and text differ.
  EXPECT_EQ(calls[1].replaces_id, 0u);
  EXPECT_EQ(calls[2].replaces_id, calls[0].id) << "the same notification id replaces its toast";
  EXPECT_EQ(calls[4].replaces_id, calls[3].id) << "every test toast replaces the previous one";

  EXPECT_EQ(wn::quorin_workspace_notify("app.quorin.desktop", note("quorin://workspace/ws-1/channels")).error(),
            "Invalid workspace notification route.");
  // The next link is valid, so the failure now comes from the server and gets the delivery prefix
  // instead of a validation text.
  server.fail_notify("refused");
  auto refused = wn::quorin_workspace_notify("app.quorin.desktop", note("quorin://workspace/ws-1/notifications", "n-9"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Notification could not be delivered: ")) << refused.error();
}

TEST(PrivateBus, AClickOpensTheToastsLinkOnly) {
  quorin::fakes::FakeNotificationServer server;
  GMainContext* ctx = g_main_context_new();
  // The loop below runs this context by hand. It becomes the thread default before the routing is
  // set up, because GDBus ties signal callbacks to the context that is current when subscribing.
  g_main_context_push_thread_default(ctx);
  std::vector<std::string> opened;
  ASSERT_TRUE(wn::route_toast_clicks([&](const std::string& link) { opened.push_back(link); }));
  ASSERT_TRUE(wn::quorin_workspace_notify("app.quorin.desktop", note("quorin://workspace/ws-1/tasks/t-1", "n-click")));
  ASSERT_TRUE(server.wait_for_notifications(1, 5s));
  const auto id = server.notifications()[0].id;
  // The two clicks to be ignored go out before the valid one. D-Bus keeps the order of messages
  // from one sender, so they have been handled by the time the loop sees an opened link, and a
  // wrong reaction would show in the size check.
  server.emit_action_invoked(id + 1000, "default");  // not ours
  server.emit_action_invoked(id, "other");
  server.emit_action_invoked(id, "default");
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (opened.empty() && std::chrono::steady_clock::now() < until) {
    // Sleeps only when nothing was dispatched: queued events are handled without delay and an idle
    // wait does not spin.
    if (!g_main_context_iteration(ctx, FALSE)) std::this_thread::sleep_for(2ms);
  }
  g_main_context_pop_thread_default(ctx);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "quorin://workspace/ws-1/tasks/t-1");
}
