// Managed state of the documents connector: the cached access token and the pending device-code
// link. Nothing of it outlives the process; the link's refresh token lives in the credential store.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/clock.hpp"
#include "support/guarded.hpp"
#include "support/runtime.hpp"

namespace quorin::documents {

struct DocumentsSession {
  std::string access_token;           // trimmed, never empty
  support::MonotonicTime expires_at;  // stored + 480 s
};

struct PendingDocumentsLink {
  std::string device_code;
  std::string request_id;  // repeated by every token poll of this link
};

struct DocumentsLinkState {
  std::optional<DocumentsSession> session;
  std::optional<PendingDocumentsLink> pending;
};

struct DocumentsConnectorState {
  // Held only for in-memory steps, never across a request, a credential-store call or a wait for
  // the gate.
  std::shared_ptr<Guarded<DocumentsLinkState>> link = std::make_shared<Guarded<DocumentsLinkState>>();
  // Serialises refreshes and unlinking; always taken before `link`.
  std::shared_ptr<Gate> refresh_gate = std::make_shared<Gate>();
};

}  // namespace quorin::documents
