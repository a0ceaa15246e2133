// The stored documents link (its refresh token in the credential store) and the access token
// cached from it.
#include "documents/documents.hpp"

#include "support/clock.hpp"
#include "support/encoding.hpp"
#include "support/random.hpp"

namespace quorin::documents {
namespace {

// Counted from the moment the answer is stored; no lifetime is read from the answer itself.
constexpr auto kSessionLife = std::chrono::seconds(480);
// Keeps a token from running out while a request is under way. A token stored at second 0 expires
// at 480: at second 434 it is still used, because 480 > 479, and at 435 it is refreshed.
constexpr auto kSessionMargin = std::chrono::seconds(45);

// Returns a copy, so the caller can use the token after the lock is released. No session and a
// session too close to its end give the same empty result.
std::optional<std::string> usable_cached_token(DocumentsConnectorState& state) {
  std::lock_guard lock(state.link->mutex);
  const auto& session = state.link->value.session;
  if (session && session->expires_at > support::monotonic_now() + kSessionMargin) return session->access_token;
  return std::nullopt;
}

}  // namespace

std::string new_documents_request_id() { return support::generate_random_token(32); }

std::expected<std::string, std::string> require_documents_field(const Json& answer, std::string_view field) {
  if (answer.is_object()) {
    auto it = answer.find(std::string(field));
    if (it != answer.end() && it->is_string()) {
      // The trimmed view points into the answer's own string, so the result is copied out before
      // returning.
      std::string_view trimmed = support::trim_unicode(it->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::unexpected("Documents-Antwort enthält kein " + std::string(field) + ".");
}

std::expected<platform::CredentialEntry, std::string> open_documents_credential() {
  auto entry = platform::open_credential(kCredentialService, kCredentialAccount);
  if (!entry) return std::unexpected("Betriebssystem-Schlüsselbund ist nicht verfügbar: " + entry.error());
  return entry;
}

std::expected<void, std::string> store_documents_link(DocumentsConnectorState& state, const Json& answer) {
  // Both tokens are checked before anything is changed. An answer lacking one of them leaves the
  // stored link, the cache and the pending link as they were.
  auto token = require_documents_field(answer, "token");
  if (!token) return std::unexpected(token.error());
  auto refresh_token = require_documents_field(answer, "refreshToken");
  if (!refresh_token) return std::unexpected(refresh_token.error());
  auto entry = open_documents_credential();
  if (!entry) return std::unexpected(entry.error());
  // The credential store is written before the cache. If writing fails, no session is cached that
  // could not be renewed after a restart. It also runs before the lock is taken, since that lock
  // is not held across credential-store calls.
  if (auto written = platform::set_credential(*entry, *refresh_token); !written) {
    return std::unexpected("Documents-Verknüpfung konnte nicht sicher gespeichert werden: " + written.error());
  }
  std::lock_guard lock(state.link->mutex);
  state.link->value.session = DocumentsSession{std::move(*token), support::monotonic_now() + kSessionLife};
  state.link->value.pending.reset();
  return {};
}

std::expected<void, std::string> remove_documents_link(DocumentsConnectorState& state) {
  {
    // Memory is cleared first, so the cached token is no longer handed out even if the credential
    // store then fails. The refresh gate is not taken here, because refresh_documents_session and
    // documents_unlink already hold it when they call this.
    std::lock_guard lock(state.link->mutex);
    state.link->value.session.reset();
    state.link->value.pending.reset();
  }
  auto entry = open_documents_credential();
  if (!entry) return std::unexpected(entry.error());
  if (auto removed = platform::remove_credential(*entry); !removed && !removed.error().no_entry) {
    return std::unexpected("Documents-Verknüpfung konnte nicht entfernt werden: " + removed.error().text);
  }
  return {};
}

std::expected<std::string, std::string> documents_access_token(DocumentsConnectorState& state) {
  // A usable cached token is returned without waiting for the gate, even while another caller
  // holds it.
  if (auto cached = usable_cached_token(state)) return std::move(*cached);
  return refresh_documents_session(state);
}

std::expected<std::string, std::string> refresh_documents_session(DocumentsConnectorState& state) {
  // Held across the whole refresh. When two callers arrive together, the second waits, then finds
  // the first one's token in the cache and sends nothing.
  std::lock_guard gate(*state.refresh_gate);
  // Another caller may have refreshed while this one waited.
  if (auto cached = usable_cached_token(state)) return std::move(*cached);

  auto entry = open_documents_credential();
  if (!entry) return std::unexpected(entry.error());
  auto stored = platform::get_credential(*entry);
  if (!stored) {
    // documents_status turns exactly this message into an unlinked answer, while other read
    // failures remain errors.
    if (stored.error().no_entry) return std::unexpected(std::string(kNotLinked));
    return std::unexpected("Documents-Verknüpfung konnte nicht sicher gelesen werden: " + stored.error().text);
  }

  Json body = Json::object();
  body["refreshToken"] = std::move(*stored);
  body["requestId"] = new_documents_request_id();
  auto answer = send_documents_request(DocumentsCall{"POST", std::string(kRefreshPath), std::nullopt, std::move(body)});
  if (!answer) {
    // Only a refusal by the service ends the link. A failed connection has status 500 from the
    // sender, so being offline does not cost the user the stored refresh token.
    if (answer.error().status == 401 || answer.error().status == 403) {
      if (auto removed = remove_documents_link(state); !removed) return std::unexpected(removed.error());
    }
    return std::unexpected(std::move(answer.error().message));
  }
  // The answer must bring a refresh token as well, which replaces the one just used.
  if (auto stored_link = store_documents_link(state, *answer); !stored_link) return std::unexpected(stored_link.error());
  std::lock_guard lock(state.link->mutex);
  // The session can be gone again by now: documents_request after a 401 and documents_status after
  // a refusal clear it without holding the gate.
  if (!state.link->value.session) return std::unexpected(std::string("Documents-Sitzung ist unvollständig."));
  return state.link->value.session->access_token;
}

}  // namespace quorin::documents
