// Bindings of the documents commands.
#include "documents/documents.hpp"
#include "lib/commands/command.hpp"

namespace quorin::lib {

void bind_documents_commands(CommandList& list) {
  list.push_back({"documents_link_poll", Runs::Task, [](Call& call) -> Answer {
    // The local shared pointer keeps the state alive while the call below works on a reference to
    // it. If the state is not managed, the handler returns the error text here.
    QUORIN_TAKE(state, managed_state<documents::DocumentsConnectorState>(call));
    return documents::documents_link_poll(*state);
  }});
  list.push_back({"documents_link_start", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(state, managed_state<documents::DocumentsConnectorState>(call));
    return documents::documents_link_start(*state, documents::open_in_browser);
  }});
  // A task: opening the browser runs on the blocking pool, never on the main thread.
  list.push_back({"documents_open_download", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(url, call.text("url"));
    // Success carries nothing the page needs, so the answer is null and only a failure brings a
    // text.
    if (auto opened = documents::open_documents_download(url, documents::open_in_browser); !opened) {
      return std::unexpected(std::move(opened).error());
    }
    return nlohmann::ordered_json(nullptr);
  }});
  list.push_back({"documents_request", Runs::Task, [](Call& call) -> Answer {
    // The request is read before the state is looked up, so a malformed request is reported as
    // such even when the state is missing too. It owns its body by now, and is moved on so that a
    // large body is not copied.
    QUORIN_TAKE(request, call.request_record("request", "DocumentsRequest"));
    QUORIN_TAKE(state, managed_state<documents::DocumentsConnectorState>(call));
    return documents::documents_request(std::move(request), *state);
  }});
  list.push_back({"documents_status", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(state, managed_state<documents::DocumentsConnectorState>(call));
    return documents::documents_status(*state);
  }});
  list.push_back({"documents_unlink", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(state, managed_state<documents::DocumentsConnectorState>(call));
    return documents::documents_unlink(*state);
  }});
}

}  // namespace quorin::lib
