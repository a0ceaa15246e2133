#include <glib.h>
#include <stdlib.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "lib/dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/plugin.hpp"
#include "support/runtime.hpp"

using namespace quorin;
using Json = nlohmann::json;

namespace {

struct Outcome {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, ok = false;
  Json value;
  int answers = 0;
};

// An invocation whose answer is recorded; answers from tasks arrive on any thread here because the
// test thread is not the main thread, so the recorder must be thread-safe.
shell::Invocation make(std::string name, Json payload, std::shared_ptr<Outcome> out) {
  shell::Invocation inv;
  inv.command = std::move(name);
  inv.payload = std::move(payload);
  inv.caller = {"main", "main", true};
  inv.responder = shell::Responder([out](bool ok, Json v) {
    std::lock_guard lock(out->m);
    out->done = true;
    out->ok = ok;
    out->value = std::move(v);
    ++out->answers;
    out->cv.notify_all();
  });
  return inv;
}

// Runs the GLib main loop until the answer has arrived (answers are marshalled to the main thread).
Json await_answer(const std::shared_ptr<Outcome>& out, bool& ok) {
  for (int i = 0; i < 500; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::unique_lock lock(out->m);
    if (out->cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return out->done; })) break;
  }
  std::lock_guard lock(out->m);
  EXPECT_TRUE(out->done);
  ok = out->ok;
  return out->value;
}

}  // namespace

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override { Runtime::bind_main_thread(); }
};

TEST_F(Dispatcher, KnowsExactlyTheFortyNineNames) {
  auto table = lib::command_table();
  EXPECT_EQ(table.size(), 49u);
  std::set<std::string_view> names;
  std::size_t main_thread = 0;
  for (const auto& b : table) {
    names.insert(b.name);
    if (b.runs == lib::Runs::MainThread) ++main_thread;
  }
  EXPECT_EQ(names.size(), 49u);
  EXPECT_EQ(main_thread, 5u);
  for (auto n : {"desktop_call_diagnostics_enabled", "desktop_call_diagnostics_sample",
                 "desktop_restore_visible_restart", "desktop_show_main_window", "quorin_take_native_push_events"}) {
    auto* b = lib::find_command(n);
    ASSERT_NE(b, nullptr) << n;
    EXPECT_EQ(b->runs, lib::Runs::MainThread) << n;
  }
  // These wait on the system (a browser launch, a synced write): tasks that start on the main
  // thread and do that part on the blocking pool.
  for (auto n : {"desktop_restart_visible", "quorin_open_external_url", "documents_open_download"}) {
    auto* b = lib::find_command(n);
    ASSERT_NE(b, nullptr) << n;
    EXPECT_EQ(b->runs, lib::Runs::Task) << n;
  }
}

TEST_F(Dispatcher, MatchesNamesByteForByte) {
  for (std::string n : {std::string("Auth_status"), std::string("AUTH_STATUS"), std::string("auth_status "),
                        std::string(" auth_status"), std::string("auth_sta"), std::string("auth_status\0x", 13),
                        std::string("")}) {
    auto out = std::make_shared<Outcome>();
    auto inv = make(n, Json::object(), out);
    EXPECT_FALSE(lib::dispatch_frontend_command(std::move(inv))) << n;
    EXPECT_FALSE(out->done) << "left to the shell to answer";
  }
  EXPECT_NE(lib::find_command("auth_status"), nullptr);
}

TEST_F(Dispatcher, ArgumentTexts) {
  struct Case {
    const char* name;
    Json payload;
    std::string error;
  } cases[] = {
      {"quorin_notification_permission", {{"request", "yes"}},
       "invalid args `request` for command `quorin_notification_permission`: invalid type: a string, expected a boolean"},
      {"quorin_upload_file", Json::object(),
       "invalid args `request` for command `quorin_upload_file`: command quorin_upload_file missing required key request"},
      {"quorin_workspace_select", {{"workspaceId", 7}},
       "invalid args `workspaceId` for command `quorin_workspace_select`: invalid type: an integer, expected a string"},
      {"quorin_workspace_file_preview", {{"workspaceId", "w"}},
       "invalid args `fileId` for command `quorin_workspace_file_preview`: command quorin_workspace_file_preview "
       "missing required key fileId"},
      {"quorin_workspace_file_preview", {{"workspaceId", "w"}, {"fileId", "f"}, {"versionId", 3}},
       "invalid args `versionId` for command `quorin_workspace_file_preview`: invalid type: an integer, expected a "
       "string"},
      {"quorin_open_external_url", {{"url", nullptr}},
       "invalid args `url` for command `quorin_open_external_url`: invalid type: null, expected a string"},
      {"quorin_api_request", {{"request", "x"}},
       "invalid args `request` for command `quorin_api_request`: invalid type: a string, expected struct ApiRequest"},
      {"documents_request", {{"request", {{"method", 5}, {"path", "/p"}}}},
       "invalid args `request` for command `documents_request`: invalid type: an integer, expected a string for "
       "`method`"},
      {"documents_open_download", {{"url", 1}},
       "invalid args `url` for command `documents_open_download`: invalid type: an integer, expected a string"},
      {"quorin_stage_clipboard_file", {{"request", {{"fileName", "a.png"}, {"contentType", "image/png"}, {"dataBase64", 7}}}},
       "invalid args `request` for command `quorin_stage_clipboard_file`: invalid type: an integer, expected a string"},
      {"quorin_upload_memo_content", {{"request", Json::array({"m1", "a.webm", "audio/webm", nullptr})}},
       "invalid args `request` for command `quorin_upload_memo_content`: invalid type: null, expected a string"},
      // the first failing argument ends the call
      {"quorin_notification_test", {{"body", 1}},
       "invalid args `title` for command `quorin_notification_test`: command quorin_notification_test missing "
       "required key title"},
  };
  for (const auto& c : cases) {
    auto out = std::make_shared<Outcome>();
    ASSERT_TRUE(lib::dispatch_frontend_command(make(c.name, c.payload, out))) << c.name;
    bool ok = true;
    Json v = await_answer(out, ok);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(v, Json(c.error)) << c.name;
  }
}

TEST_F(Dispatcher, OptionalTextAndUndeclaredMembers) {
  // versionId absent or null both pass argument taking; the handler then answers.
  for (Json payload : {Json{{"workspaceId", "w"}, {"fileId", "f"}},
                       Json{{"workspaceId", "w"}, {"fileId", "f"}, {"versionId", nullptr}},
                       Json{{"workspaceId", "w"}, {"fileId", "f"}, {"other", 1}}}) {
    auto out = std::make_shared<Outcome>();
    ASSERT_TRUE(lib::dispatch_frontend_command(make("quorin_workspace_file_preview", payload, out)));
    bool ok = true;
    Json v = await_answer(out, ok);
    ASSERT_TRUE(v.is_string()) << payload.dump();
    EXPECT_FALSE(v.get<std::string>().starts_with("invalid args")) << v.get<std::string>();
  }
}

TEST_F(Dispatcher, MainThreadCommandsAnswerBeforeReturning) {
  // An empty data folder of our own: the command reads the push events folder in it.
  char dir[] = "/tmp/quorin-dispatch-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  ::setenv("XDG_DATA_HOME", dir, 1);
  auto out = std::make_shared<Outcome>();
  ASSERT_TRUE(lib::dispatch_frontend_command(make("quorin_take_native_push_events", Json::object(), out)));
  EXPECT_TRUE(out->done);
  EXPECT_EQ(out->answers, 1);
  ::rmdir(dir);
}

TEST_F(Dispatcher, TasksRunAtOnceAndAnswerOnce) {
  std::vector<std::shared_ptr<Outcome>> outs;
  for (int i = 0; i < 20; ++i) {
    outs.push_back(std::make_shared<Outcome>());
    ASSERT_TRUE(lib::dispatch_frontend_command(make("auth_status", Json::object(), outs.back())));
  }
  for (auto& o : outs) {
    bool ok = true;
    await_answer(o, ok);
    EXPECT_EQ(o->answers, 1);
  }
}

// A task command's call starts on the main thread, where a task that never waits has answered by
// the time the dispatch returns; a large call starts on a worker, so the main thread only hands it
// over. Its body is moved from the payload into the request record, never copied.
TEST_F(Dispatcher, LargeCallsStartOnAWorkerAndTheirBodyIsMoved) {
  GMainContext* context = g_main_context_default();
  const bool owned = g_main_context_acquire(context);
  ASSERT_TRUE(owned);
  const Json call = {{"workspaceId", "ws-1"}, {"request", {{"method", "POST"}, {"path", "/api/x"}, {"body", {{"a", 1}}}}}};
  for (const std::size_t message_bytes : {std::size_t{200}, lib::large_call_bytes, lib::large_call_bytes + 1}) {
    auto out = std::make_shared<Outcome>();
    auto inv = make("quorin_workspace_request", call, out);
    inv.message_bytes = message_bytes;
    ASSERT_TRUE(lib::dispatch_frontend_command(std::move(inv)));
    // No managed states here: the task answers without waiting.
    const bool large = message_bytes > lib::large_call_bytes;
    EXPECT_EQ(out->done, !large) << message_bytes;
    bool ok = true;
    const Json answer = await_answer(out, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, "State not managed for command quorin_workspace_request");
  }
  g_main_context_release(context);

  shell::Invocation inv;
  const std::string text(1 << 20, 'b');
  inv.payload = {{"request", {{"method", "POST"}, {"path", "/p"}, {"body", {{"list", Json::array({1, text})}, {"k", 2}}}}}};
  const char* held = inv.payload["request"]["body"]["list"][1].get_ref<const std::string&>().data();
  lib::Call taking(inv);
  auto request = taking.request_record("request", "WorkspaceRequest");
  ASSERT_TRUE(request) << request.error();
  ASSERT_TRUE(request->body);
  EXPECT_EQ((*request->body)["list"][1].get_ref<const std::string&>().data(), held);
  EXPECT_EQ(request->body->dump(), (Json{{"k", 2}, {"list", Json::array({1, text})}}).dump());
}

namespace {

// The test thread as the running main loop's thread: it owns the default context, as inside
// gtk_main, so what it posts to itself waits for the loop.
struct OwnedMainContext {
  GMainContext* context = g_main_context_default();
  bool owned = g_main_context_acquire(context);
  ~OwnedMainContext() {
    if (owned) g_main_context_release(context);
  }
};

// Just enough of an application for the restart: its restart reports and ends the process.
class RestartOnlyCore final : public shell::AppCore {
 public:
  const config::ApplicationContext& context() const override { std::abort(); }
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<shell::Window>> windows() override { return {}; }
  void emit(std::string_view, const nlohmann::json&) override {}
  [[noreturn]] void exit(int code) override { std::_Exit(code); }
  [[noreturn]] void restart() override {
    std::fputs("restart\n", stderr);
    std::fflush(stderr);
    std::_Exit(0);
  }
  const std::vector<std::string>& args() const override { return args_; }
  std::any state(std::type_index) const override { return {}; }
  shell::Plugin* plugin(std::string_view) const override { return nullptr; }
  void send_channel(std::string_view, std::uint64_t, std::uint64_t, const nlohmann::json&) override {}
  void on_restart(std::function<void()>) override {}
  std::expected<void, std::string> add_plugin(std::unique_ptr<shell::Plugin>) override { return {}; }

 private:
  std::vector<std::string> args_{"/bin/q"};
};

}  // namespace

// A browser launch may wait on D-Bus: the main thread hands it to the blocking pool and the answer
// comes back through the loop (a launch on the main thread stops a test build).
TEST_F(Dispatcher, OpeningALinkLeavesTheMainThread) {
  OwnedMainContext main;
  ASSERT_TRUE(main.owned);
  char dir[] = "/tmp/quorin-dispatch-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/opened";
  ::setenv("QUORIN_TEST_OPENER_LOG", log.c_str(), 1);
  auto out = std::make_shared<Outcome>();
  ASSERT_TRUE(lib::dispatch_frontend_command(
      make("quorin_open_external_url", Json{{"url", "https://example.test/a"}}, out)));
  bool ok = false;
  EXPECT_EQ(await_answer(out, ok), nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out->answers, 1);
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "https://example.test/a");
  ::unsetenv("QUORIN_TEST_OPENER_LOG");
  std::filesystem::remove_all(dir);
}

// The restart's answer reaches the page first; the restart follows from the main loop, not from
// inside the command.
TEST_F(Dispatcher, RestartVisibleAnswersBeforeItRestarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char dir[] = "/tmp/quorin-dispatch-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const auto restart_from_the_page = [&] {
        ::unsetenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST");
        ::setenv("XDG_DATA_HOME", dir, 1);
        OwnedMainContext main;
        shell::Invocation inv;
        inv.command = "desktop_restart_visible";
        inv.payload = Json::object();
        inv.caller = {"main", "main", true};
        inv.app = shell::AppHandle(std::make_shared<RestartOnlyCore>());
        inv.responder = shell::Responder([](bool ok, Json v) {
          std::fprintf(stderr, "answered %s %s\n", ok ? "ok" : "error", v.dump().c_str());
          std::fflush(stderr);
        });
        (void)lib::dispatch_frontend_command(std::move(inv));
        for (int i = 0; i < 2000; ++i) {
          g_main_context_iteration(main.context, FALSE);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::_Exit(3);
  };
  EXPECT_EXIT(restart_from_the_page(), ::testing::ExitedWithCode(0), "answered ok null\nrestart\n");
  std::filesystem::remove_all(dir);
}

