/*
 * Follows a page's command through the shell: the router checks permission, passes the call to the
 * app's own handler or to a plugin, and the answer returns through a Responder. The call helper
 * builds an invocation whose responder fills an Answer, and recording plugins log what reaches
 * them, so the tests see both the reply and who was asked. Further tests cover the responder
 * alone, the rule for event names, and long texts that arrive in pieces before their call. The
 * router and responder tests bind the main thread before they create a responder.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>

#include <quorin/build_settings.hpp>

#include "config/permissions.hpp"
#include "opener/opener.hpp"
#include "fixtures/test_files.hpp"
#include "shell/core_plugins.hpp"
#include "shell/router.hpp"
#include "support/runtime.hpp"

using namespace quorin;
using nlohmann::json;

namespace {

struct Answer {
  // done separates a call that was rejected from one that has no answer yet; ok alone is false in
  // both cases.
  bool done = false, ok = false;
  json value;
};

shell::Invocation call(std::string name, config::Caller caller, Answer& a) {
  shell::Invocation inv;
  inv.command = std::move(name);
  inv.caller = std::move(caller);
  // The Answer is captured by reference, so it must outlive the invocation. That holds for a
  // dropped invocation too, because dropping also answers.
  inv.responder = shell::Responder([&a](bool ok, json v) {
    a.done = true;
    a.ok = ok;
    a.value = std::move(v);
  });
  return inv;
}

class RecordingPlugin : public shell::Plugin {
 public:
  explicit RecordingPlugin(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  std::string name() const override { return name_; }
  void invoke(shell::PluginCall c) override {
    // The number of scopes is logged so that a test can see whether the permission's scope
    // travelled with the call.
    log_->push_back(c.plugin + "|" + c.command + "|" + std::to_string(c.scopes.size()));
    c.invocation.responder.resolve("handled");
  }

 private:
  std::string name_;
  // Not owned; the vector must live as long as the plugin is in use.
  std::vector<std::string>* log_;
};

const config::Caller local{"main", "main", true};
// Differs from local in the last member alone, so a different decision for the same command comes
// from that flag.
const config::Caller remote{"main", "main", false};

}  // namespace

class Router : public ::testing::Test {
 protected:
  void SetUp() override {
    Runtime::bind_main_thread();
    router = std::make_unique<shell::Router>(permissions, [this](shell::Invocation&& inv) {
      // False tells the router that the command is not one of the app's own; the invocation is
      // left untouched so that the router can still answer it.
      if (inv.command != "auth_status") return false;
      own.push_back(inv.command);
      inv.responder.resolve(nullptr);
      return true;
    });
    // No autostart plugin is added, which the Decisions table uses to reach the "not found" answer
    // for a permitted command.
    for (auto n : {"app", "opener", "process", "window"}) router->add(std::make_unique<RecordingPlugin>(n, &log));
  }
  config::PermissionSet permissions = config::build_permission_set();
  std::unique_ptr<shell::Router> router;
  std::vector<std::string> log, own;
};

TEST_F(Router, Decisions) {
  // Permission is checked before the plugin is looked up: plugin:nothing is "not allowed", while
  // the permitted autostart command gets as far as "plugin autostart not found". Command names are
  // case-sensitive, and a local caller in another window is refused like a remote one.
  struct Case {
    std::string name;
    config::Caller caller;
    bool ok;
    std::string error;
  } cases[] = {
      {"auth_status", local, true, ""},
      {"auth_status", remote, false, "Command auth_status not allowed by ACL"},
      {"Auth_status", local, false, "Command Auth_status not found"},
      {"plugin:app|set_app_theme", local, false, "Command plugin:app|set_app_theme not allowed by ACL"},
      {"plugin:app|version", local, true, ""},
      {"plugin:app|version", remote, false, "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", {"other", "other", true}, false, "Command plugin:app|version not allowed by ACL"},
      {"plugin:autostart|enable", local, false, "plugin autostart not found"},
      {"plugin:process|exit", local, false, "Command plugin:process|exit not allowed by ACL"},
      {"plugin:dialog|confirm", local, false, "Command plugin:dialog|confirm not allowed by ACL"},
      {"plugin:window|start_dragging", local, false, "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:window|internal_toggle_maximize", local, true, ""},
      {"plugin:opener|open_url", local, true, ""},
      {"plugin:nothing", local, false, "Command plugin:nothing not allowed by ACL"},
  };
  for (const auto& c : cases) {
    Answer a;
    router->route(call(c.name, c.caller, a));
    // These handlers answer within route(), so no main loop has to run first.
    ASSERT_TRUE(a.done) << c.name;
    EXPECT_EQ(a.ok, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(a.value, json(c.error)) << c.name;
    }
  }
  // Refused rows leave no trace in either list, so a refused call never gets to a handler.
  EXPECT_EQ(own, std::vector<std::string>{"auth_status"});
  // the opener call carries its scope; no other grant names one
  EXPECT_EQ(log, (std::vector<std::string>{"app|version|0", "window|internal_toggle_maximize|0", "opener|open_url|1"}));
}

TEST_F(Router, ALaterPluginOfTheSameNameReplacesTheEarlier) {
  std::vector<std::string> other;
  // The fixture already added a "process" plugin that writes to log; this one writes to its own
  // list, which shows which of the two was called.
  router->add(std::make_unique<RecordingPlugin>("process", &other));
  Answer a;
  router->route(call("plugin:process|restart", local, a));
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(other.size(), 1u);
}

TEST_F(Router, OpenerAdmitsOnlyItsScopeAndATextApplication) {
  quorin::testing::TempDir dir("quorin-opener");
  const auto opened = dir.path() / "opened.log";
  ::setenv("QUORIN_TEST_OPENER_LOG", opened.c_str(), 1);
  // Takes the place of the fixture's recording opener, which has the same name.
  router->add(std::make_unique<shell::plugins::OpenerPlugin>());
  // Built from the build setting, so the address matches the scope of whichever build is tested.
  const std::string support = "https://" + std::string(quorin::build::csp_web_domain) + "/support";
  // A null "with" counts as absent, and a text is well formed but not permitted. The last row has
  // both a wrong type and an address outside the scope and reports the type, so arguments are read
  // before the scope is checked.
  struct Case {
    json args;
    std::optional<std::string> error;  // none: opened
  } cases[] = {
      {{{"url", support}}, std::nullopt},
      {{{"url", support}, {"with", nullptr}}, std::nullopt},
      {{{"url", support}, {"with", 5}},
       "invalid args `with` for command `open_url`: invalid type: an integer, expected a string"},
      {{{"url", support}, {"with", {{"app", "x"}}}},
       "invalid args `with` for command `open_url`: invalid type: an object, expected a string"},
      {{{"url", support}, {"with", "firefox"}}, "Not allowed to open url " + support + " with firefox"},
      {{{"url", support + "?"}, {"with", true}},
       "invalid args `with` for command `open_url`: invalid type: a boolean, expected a string"},
  };
  // The launch runs on the blocking pool; its answer comes through this thread's loop.
  GMainContext* context = g_main_context_default();
  // Holding the context keeps other threads from running it between the iterations below, so the
  // answer is delivered on this thread.
  ASSERT_TRUE(g_main_context_acquire(context));
  for (const auto& c : cases) {
    Answer a;
    auto inv = call("plugin:opener|open_url", local, a);
    inv.payload = c.args;
    router->route(std::move(inv));
    // A time limit per case, so an answer that never comes fails the test instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!a.done && std::chrono::steady_clock::now() < end) g_main_context_iteration(context, FALSE);
    ASSERT_TRUE(a.done) << c.args;
    EXPECT_EQ(a.ok, !c.error) << c.args;
    if (c.error) {
      EXPECT_EQ(a.value, json(*c.error)) << c.args;
    }
  }
  g_main_context_release(context);
  ::unsetenv("QUORIN_TEST_OPENER_LOG");
  // Two rows expect no error, so exactly two addresses are logged; the refused rows opened
  // nothing.
  EXPECT_EQ(quorin::testing::read_file(opened), support + "\n" + support + "\n");
}

TEST(Responder, ADroppedCallIsRejected) {
  Runtime::bind_main_thread();
  Answer a;
  { shell::Responder r([&a](bool ok, json v) {
      a.done = true;
      a.ok = ok;
      a.value = std::move(v);
    }); }
  // The responder's life ended with the inner block and its destructor gave the answer, so nothing
  // has to be waited for.
  EXPECT_TRUE(a.done);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, json("the call ended without an answer"));
}

TEST(Responder, AnswersOnce) {
  Runtime::bind_main_thread();
  int calls = 0;
  shell::Responder r([&calls](bool, json) { ++calls; });
  r.resolve(1);
  r.reject("late");
  r.resolve(2);
  // The first resolve wins. The later reject and resolve are ignored without an error, so a late
  // second answer does no harm to the caller.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(r.answered());
}

// The page receives the finished envelope text; an answer beyond the cap is refused, not sent.
TEST(Responder, EnvelopeTextAndSizeCap) {
  Runtime::bind_main_thread();
  std::vector<std::string> texts;
  auto sink = [&texts](std::string t) { texts.push_back(std::move(t)); };
  // ordered_json keeps b before a, and the envelope must hold that order too.
  shell::Responder::with_text(sink).resolve(nlohmann::ordered_json{{"b", 1}, {"a", "x"}});
  shell::Responder::with_text(sink).reject("kaputt");
  // The text alone is as long as the cap, so its quotes and the envelope push the answer over it.
  shell::Responder::with_text(sink).resolve(std::string(shell::max_answer_bytes, 'x'));
  { shell::Responder dropped = shell::Responder::with_text(sink); }
  // One text for each of the four responders: the refused answer is replaced by an error, so the
  // page is not left waiting.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], R"({"ok":true,"value":{"b":1,"a":"x"}})");
  EXPECT_EQ(texts[1], R"({"ok":false,"error":"kaputt"})");
  EXPECT_EQ(texts[2], R"({"ok":false,"error":"the answer is larger than 16 MiB"})");
  EXPECT_EQ(texts[3], R"({"ok":false,"error":"the call ended without an answer"})");
}

TEST(Events, NameRules) {
  // Letters, digits and the characters - / : _ occur in accepted names; a dot, white space, a
  // semicolon, a letter outside ASCII and an empty name are refused.
  for (auto ok : {"deep-link://new-url", "quorin-automation-navigation", "a_b:c/d", "X9"})
    EXPECT_TRUE(shell::valid_event_name(ok)) << ok;
  for (auto bad : {"", "a b", "a.b", "a\nb", "ä", "a;b"}) EXPECT_FALSE(shell::valid_event_name(bad)) << bad;
}

// Long texts that came in pieces take the place of their placeholders, wherever they stand; a
// placeholder without its text, or used twice, makes the call invalid.
TEST(LongTexts, PlaceholdersAreJoinedOrTakenInPieces) {
  // The length is given because the text starts with a zero character, where a plain literal would
  // end at once: 1 + 12 + 1 = 14.
  const std::string first = std::string("\0quorin-text:0", 14);
  const std::string second = std::string("\0quorin-text:1", 14);
  shell::Invocation inv;
  // "plain" lacks the leading zero character, so it is ordinary text and must come through
  // unchanged.
  inv.payload = json{{"a", first}, {"list", json::array({1, second})}, {"plain", "quorin-text:0"}};
  // One list of pieces per text, addressed by the number in the placeholder: 0 joins "ab" and "c"
  // to "abc", and 1 joins an empty piece and "xyz".
  inv.long_texts = {{"ab", "c"}, {"", "xyz"}};
  ASSERT_TRUE(shell::resolve_long_texts(inv));
  EXPECT_EQ(inv.payload, (json{{"a", "abc"}, {"list", json::array({1, "xyz"})}, {"plain", "quorin-text:0"}}));
  EXPECT_TRUE(inv.long_texts.empty());

  // The first payload asks for text 2 where just 0 and 1 exist; the second uses text 0 twice.
  for (const json& payload : {json{{"a", std::string("\0quorin-text:2", 14)}}, json{{"a", first}, {"b", first}}}) {
    shell::Invocation bad;
    bad.payload = payload;
    bad.long_texts = {{"ab"}, {"cd"}};
    EXPECT_FALSE(shell::resolve_long_texts(bad)) << payload.dump();
  }

  shell::Invocation pieces;
  pieces.long_texts = {{"p1", "p2"}};
  EXPECT_EQ(shell::take_long_text(pieces, first), (std::vector<std::string>{"p1", "p2"}));
  // A text that is no placeholder comes back as its own single piece, so callers can treat both
  // kinds alike.
  EXPECT_EQ(shell::take_long_text(pieces, "short"), (std::vector<std::string>{"short"}));
  // The rest after the colon must be a number to its end; "12x" is not read as 12.
  EXPECT_EQ(shell::long_text_index(std::string("\0quorin-text:12x", 16)), std::nullopt);
}

// The pieces of a page's long texts: calls that finished give their budget back, so more than the
// budget in finished calls is all taken; a refused piece drops its call, and neither the call's
// later pieces nor its call message are taken after it.
TEST(LongTexts, PiecesKeepOrderAndGiveTheBudgetBack) {
  using Texts = shell::LongTextPieces::Texts;
  shell::LongTextPieces store;
  // The longest piece the store takes; the refusal table below adds one byte to it and is turned
  // down.
  const std::string piece(3 * shell::long_text_piece_chars, 'x');
  const std::size_t per_call = 4 * piece.size();
  std::uint64_t call = 1;
  // Runs until the calls together have passed the budget. If finish did not give the bytes back, a
  // take near the end would be refused.
  for (std::size_t sent = 0; sent <= shell::LongTextPieces::budget_bytes; sent += per_call, ++call) {
    for (std::size_t seq = 0; seq < 4; ++seq) ASSERT_TRUE(store.take(call, 0, seq, piece)) << "call " << call;
    auto texts = store.finish(call, 1);
    ASSERT_TRUE(texts) << "call " << call;
    ASSERT_EQ(texts->at(0).size(), 4u);
    ASSERT_EQ(store.bytes(), 0u);
  }

  // Two texts in order, then the call message with their count.
  ASSERT_TRUE(store.take(call, 0, 0, "ab"));
  ASSERT_TRUE(store.take(call, 0, 1, "c"));
  ASSERT_TRUE(store.take(call, 1, 0, "xyz"));
  EXPECT_EQ(store.finish(call, 2), (Texts{{"ab", "c"}, {"xyz"}}));

  // Each refusal drops the call: what follows it, its tail included, is refused, and so is its message.
  struct Case {
    const char* what;
    std::size_t text, seq;
    std::string piece;
  };
  // Each row follows an accepted piece 0 of text 0, so the valid next steps are piece 1 of text 0
  // or piece 0 of text 1. The first three rows miss both; the last two have the right place but a
  // bad length.
  const Case refusals[] = {
      {"a piece skipped", 0, 2, "p"},
      {"a text skipped", 2, 0, "p"},
      {"a text without its first piece", 1, 1, "p"},
      {"an empty piece", 0, 1, ""},
      {"a piece too long", 0, 1, piece + "x"},
  };
  for (const auto& refusal : refusals) {
    // A new number for each row, so the refusal before it cannot be the cause of this one.
    const std::uint64_t id = ++call;
    ASSERT_TRUE(store.take(id, 0, 0, "head")) << refusal.what;
    EXPECT_FALSE(store.take(id, refusal.text, refusal.seq, refusal.piece)) << refusal.what;
    // The bytes of the accepted head are given back too, not just those of the refused piece.
    EXPECT_EQ(store.bytes(), 0u) << refusal.what;
    // Both tails would be valid next pieces if the call were still open.
    EXPECT_FALSE(store.take(id, 0, 1, "tail")) << refusal.what;
    EXPECT_FALSE(store.take(id, 1, 0, "tail")) << refusal.what;
    EXPECT_FALSE(store.finish(id, 1)) << refusal.what;
    EXPECT_EQ(store.calls(), 0u) << refusal.what;
  }

  // Over the budget: the call that would pass it is refused whole, the others go on; a call message
  // with the wrong count is refused and gives its budget back.
  std::size_t held = 0;
  const std::uint64_t first = ++call;
  while (held + piece.size() <= shell::LongTextPieces::budget_bytes) {
    // held / piece.size() counts the pieces sent so far and so gives the next position: 0, 1, 2
    // and on.
    ASSERT_TRUE(store.take(first, 0, held / piece.size(), piece));
    held += piece.size();
  }
  const std::uint64_t second = ++call;
  // One byte must still fit, so this relies on the loop leaving some of the budget free.
  ASSERT_TRUE(store.take(second, 0, 0, "s"));
  EXPECT_FALSE(store.take(second, 0, 1, piece));
  EXPECT_FALSE(store.take(second, 0, 2, "tail"));
  EXPECT_FALSE(store.finish(second, 1));
  // The second call gave its one byte back, and the bytes of the first are untouched.
  EXPECT_EQ(store.bytes(), held);
  // The first call holds one text, so a count of 2 does not match.
  EXPECT_FALSE(store.finish(first, 2));
  EXPECT_EQ(store.bytes(), 0u);

  // A piece message that cannot be read still names its call, by the start the bridge gives it.
  const std::string head = R"({"key":"k1","command":"","call":)";
  EXPECT_EQ(shell::long_text_piece_call(head + R"(42,"text":0,"seq":3,"piece":"\ud800"})", "k1"), 42u);
  // A comma must follow the number and the key must match. A closing brace, a letter, the end of
  // the text or another key gives no call.
  for (const std::string& other :
       {head + R"(42})", head + R"(x,"text":0)", head + "42", std::string(R"({"key":"k2","command":"","call":42,)")})
    EXPECT_EQ(shell::long_text_piece_call(other, "k1"), std::nullopt) << other;

  ASSERT_TRUE(store.take(++call, 0, 0, "a"));
  store.clear();
  EXPECT_EQ(store.bytes(), 0u);
  // After clear the call is unknown, so its message is refused although its piece had been
  // accepted.
  EXPECT_FALSE(store.finish(call, 1));
}
