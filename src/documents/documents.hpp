// The documents connector: its one sender, the stored link with its access token, the device-code
// linking, status and unlinking, the documents requests of the web UI and opening downloads.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "documents/documents_state.hpp"
#include "platform/credential_store.hpp"
#include "support/request_record.hpp"
#include "support/strict_json.hpp"

namespace quorin::documents {

using Json = json::OrderedJson;

inline constexpr std::string_view kUserAgent = "QuorinDesktopDocumentsConnector/0.1.104";
inline constexpr std::string_view kDocumentsPrefix = "/api/quorin-documents-connector/documents";
inline constexpr std::string_view kAuthPrefix = "/api/quorin-documents-connector/auth";
inline constexpr std::string_view kRefreshPath = "/api/quorin-documents-connector/auth/refresh";
inline constexpr std::string_view kStartPath = "/api/quorin-documents-connector/auth/device/start";
inline constexpr std::string_view kTokenPath = "/api/quorin-documents-connector/auth/device/token";
inline constexpr std::string_view kRevokePath = "/api/quorin-documents-connector/auth/revoke";
inline constexpr std::string_view kBootstrapPath = "/api/quorin-documents-connector/documents/bootstrap";
inline constexpr std::string_view kVerifyPath = "/api/quorin-documents-connector/auth/device/verify";
inline constexpr std::string_view kClientId = "quorin-desktop";
inline constexpr std::string_view kPendingCode = "quorin_documents_authorization_pending";

inline constexpr std::string_view kCredentialService = "app.quorin.desktop";  // in every mode
inline constexpr std::string_view kCredentialAccount = "dorvi-documents-refresh-token";

inline constexpr std::string_view kNotLinked = "Dorvi Documents ist nicht verknüpft.";
inline constexpr std::string_view kRequestFailedCode = "quorin_documents_request_failed";
inline constexpr std::string_view kServiceFailed = "Dorvi Documents konnte die Anfrage nicht verarbeiten.";
inline constexpr std::string_view kPathNotAllowed = "Der Documents-Connector-Pfad ist nicht erlaubt.";
inline constexpr std::string_view kRouteNotAllowed = "Nur Documents-Dateirouten sind erlaubt.";
inline constexpr std::string_view kInvalidMethod = "Ungültige Documents-API-Methode.";
inline constexpr std::string_view kMethodNotAllowed = "Nur lesende und anlegende Documents-Aufrufe sind erlaubt.";

// ---- the sender ----

struct DocumentsCall {
  std::string method;
  std::string path;  // with its query, below the base address
  std::optional<std::string> bearer_token;
  std::optional<Json> body;  // null counts as none
};

struct DocumentsError {
  std::string code;
  std::string message;  // the only part that reaches the page
  std::uint16_t status = 500;
};

DocumentsError documents_request_failed(std::string message);

// Prefix rule (the documents root and below, or below the auth prefix) and no "://", "..", "\",
// "#", "%2f" or "%5c". Byte-exact; nothing is decoded.
std::expected<void, std::string> check_documents_connector_path(std::string_view path);
// The documents root and below only.
std::expected<void, std::string> check_documents_route(std::string_view path);

// One call, 60 s, the connector's user agent; 2xx gives the JSON ({} for a blank body), anything
// else a DocumentsError from `errorCode`/`title` and `detail`.
std::expected<Json, DocumentsError> send_documents_request(const DocumentsCall& call);

// ---- the stored link and the access token ----

// 32 secure random bytes as base64url without padding.
std::string new_documents_request_id();

// The member `field` of an object answer as a string trimmed of Unicode white space, not empty;
// else "Documents-Antwort enthält kein {field}.".
std::expected<std::string, std::string> require_documents_field(const Json& answer, std::string_view field);

std::expected<platform::CredentialEntry, std::string> open_documents_credential();

// Stores the answer's `refreshToken`, then caches its `token` for 480 s and clears the pending link.
std::expected<void, std::string> store_documents_link(DocumentsConnectorState& state, const Json& answer);
// Clears the cache and the pending link, then deletes the stored refresh token (none stored is fine).
std::expected<void, std::string> remove_documents_link(DocumentsConnectorState& state);
// The cached token while it expires strictly later than now + 45 s, else a refresh.
std::expected<std::string, std::string> documents_access_token(DocumentsConnectorState& state);
// Single flight under the refresh gate; 401 or 403 removes the link.
std::expected<std::string, std::string> refresh_documents_session(DocumentsConnectorState& state);

// ---- commands ----

using DocumentsRequest = support::RequestRecord;
using UrlOpener = std::function<std::expected<void, std::string>(std::string_view url)>;

// `documents_request`: GET or POST at or below the documents root with the access token; after a
// 401 the cache is dropped, the token refreshed and the call sent once more.
std::expected<Json, std::string> documents_request(DocumentsRequest request, DocumentsConnectorState& state);

// Only the documents service's own verification page over https.
std::expected<void, std::string> check_verification_address(std::string_view address);

std::expected<Json, std::string> documents_link_start(DocumentsConnectorState& state, const UrlOpener& open_url);
std::expected<Json, std::string> documents_link_poll(DocumentsConnectorState& state);
std::expected<Json, std::string> documents_status(DocumentsConnectorState& state);
// Takes the refresh gate first, so a refresh running meanwhile cannot bring the link back.
std::expected<Json, std::string> documents_unlink(DocumentsConnectorState& state);

// `documents_open_download`: https addresses of the document-vault bucket only, opened in their
// normalised form.
std::expected<void, std::string> open_documents_download(std::string_view address, const UrlOpener& open_url);

// The platform's opener (the default browser).
std::expected<void, std::string> open_in_browser(std::string_view url);

}  // namespace quorin::documents
