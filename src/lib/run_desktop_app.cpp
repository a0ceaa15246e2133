#include "lib/run_desktop_app.hpp"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "auth/auth_state.hpp"
#include "uploads/pending_upload_state.hpp"
#include "automation/automation_state.hpp"
#include "call_diagnostics/call_diagnostics.hpp"
#include "config/app_context.hpp"
#include "desktop_lifecycle/test_mode.hpp"
#include "documents/documents_state.hpp"
#include "lib/debug_arg.hpp"
#include "lib/dispatcher.hpp"
#include "lib/main_window.hpp"
#include "lib/plugins.hpp"
#include "platform/credential_store.hpp"
#include "shell/builder.hpp"
#include "support/runtime.hpp"
#include "workspaces/workspace_lease_state.hpp"

namespace quorin::lib {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextThread {
  std::optional<config::ApplicationContext> context;
  bool failed = false;
};

void* context_thread_main(void* arg) {
  auto* slot = static_cast<ContextThread*>(arg);
  try {
    slot->context.emplace(config::create_context());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    slot->failed = true;
  } catch (...) {
    slot->failed = true;
  }
  return nullptr;
}

config::ApplicationContext make_context() {
  ContextThread slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "quorin-context");
  pthread_join(thread, nullptr);
  if (slot.failed || !slot.context) fatal("the generated application context failed during its creation");
  return std::move(*slot.context);
}

std::optional<std::string> debug_port_from_env() {
  const char* v = std::getenv("QUORIN_DESKTOP_NATIVE_DEBUG_PORT");
  if (v == nullptr || !g_utf8_validate(v, -1, nullptr)) return std::nullopt;
  return std::string(v);
}

// The single point where the call-diagnostics state is made.
call_diagnostics::CallDiagnostics make_call_diagnostics() { return call_diagnostics::call_diagnostics_from_env(); }

}  // namespace

void run_desktop_app(int argc, char** argv) {
  // 1. Context on its own thread.
  config::ApplicationContext context = make_context();
  // 2-3. Environment switches.
  std::optional<std::string> port = debug_port_from_env();
  bool test_mode = lifecycle::is_lifecycle_test();
  // 4. The debug argument of the window "main".
  if (auto arg = native_debug_browser_arg(test_mode, port)) apply_debug_browser_arg(context.config.windows, *arg);

  std::vector<std::string> args(argv, argv + argc);
  // 5-7. Builder, plugins in order, hooks.
  shell::Builder builder;
  builder.args(args);
  register_plugins(builder, context);
  builder.setup(setup_app).on_page_load(handle_page_load).on_window_event(handle_main_window_event);
  // 8. Managed states, each registered right after it is made.
  builder.manage(std::make_shared<auth::DesktopAuthState>());
  builder.manage(std::make_shared<automation::AutomationState>());
  builder.manage(std::make_shared<call_diagnostics::CallDiagnostics>(make_call_diagnostics()));
  builder.manage(std::make_shared<uploads::PendingUploadState>());
  builder.manage(std::make_shared<documents::DocumentsConnectorState>());
  builder.manage(std::make_shared<workspaces::WorkspaceLeaseState>());
  // 9. Command handler.
  builder.invoke_handler(dispatch_frontend_command);
  // 10. Build.
  auto app = builder.build(std::move(context));
  if (!app) fatal("error while running Quorin Desktop: " + app.error());
  // The pools' first threads and the credential-store connection are made now, off the main thread,
  // while the loop creates the window and the page loads (a second start has ended before this).
  Runtime::instance().spawn_blocking([] { platform::connect_credential_store(); });
  // 11. Event loop.
  app->run();
}

}  // namespace quorin::lib
