// Bindings of the documents commands. Until the subsystem lands, each command takes its arguments
// as the table says and then answers that it is not available yet.
#include "lib/commands/command.hpp"

namespace quorin::lib {

void bind_documents_commands(CommandList& list) {
  list.push_back({"documents_link_poll", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"documents_link_start", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"documents_open_download", Runs::MainThread, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(url, call.text("url"));
    (void)url;
    return not_available();
  }});
  list.push_back({"documents_request", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(request, call.record("request", "DocumentsRequest", {{"method", true}, {"path", true}, {"body", false}}));
    (void)request;
    return not_available();
  }});
  list.push_back({"documents_status", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"documents_unlink", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
}

}  // namespace quorin::lib
