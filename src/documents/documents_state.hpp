// Managed state of the documents connector.
#pragma once

#include <memory>
#include <mutex>

#include "support/guarded.hpp"

namespace quorin::documents {

struct DocumentsSession;       // defined by the documents module
struct PendingDocumentsLink;   // defined by the documents module

struct DocumentsSlot {
  std::shared_ptr<DocumentsSession> session;
  std::shared_ptr<PendingDocumentsLink> pending_link;
};

struct DocumentsConnectorState {
  std::shared_ptr<Guarded<DocumentsSlot>> slot = std::make_shared<Guarded<DocumentsSlot>>();
  std::shared_ptr<std::mutex> refresh_gate = std::make_shared<std::mutex>();
};

}  // namespace quorin::documents
