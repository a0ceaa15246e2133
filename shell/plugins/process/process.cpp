/*
 * Ends or restarts the program on the page's command. Both actions are posted to the main thread,
 * and the page's call is resolved without waiting for them.
 */
#include "process/process.hpp"

#include <chrono>
#include <thread>

namespace quorin::shell::plugins {

void ProcessPlugin::invoke(PluginCall call) {
  const auto& inv = call.invocation;
  if (call.command == "restart") {
    inv.responder.resolve(nullptr);
    // A moment for the answer to reach the page before this process ends.
    AppHandle app = inv.app;
    // The wait is spent on the blocking pool, so the main thread stays free meanwhile.
    AppHandle::spawn_blocking([app] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      AppHandle::post_main([app] { app.restart(); });
    });
  } else if (call.command == "exit") {
    int code = 0;
    // {"code": 3} exits with 3; a missing code, "3" or 2.5 exits with 0.
    if (auto c = inv.payload.find("code"); c != inv.payload.end() && c->is_number_integer()) code = c->get<int>();
    AppHandle app = inv.app;
    AppHandle::post_main([app, code] { app.exit(code); });
    inv.responder.resolve(nullptr);
  } else {
    unknown_command(call);
  }
}

}  // namespace quorin::shell::plugins
