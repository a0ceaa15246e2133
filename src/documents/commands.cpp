// The documents commands: requests of the web UI, device-code linking, status, unlinking and
// opening downloads.
#include <quorin/build_settings.hpp>

#include "documents/documents.hpp"
#include "platform/opener.hpp"
#include "support/test_platform.hpp"
#include "support/whatwg_url.hpp"

namespace quorin::documents {
namespace {

// Starting from an explicit object keeps an empty list as {} instead of JSON null. A key given
// twice keeps its last value.
Json auth_body(std::initializer_list<std::pair<const char*, std::string>> fields) {
  Json body = Json::object();
  for (const auto& [key, value] : fields) body[key] = value;
  return body;
}

// The short answer shared by polling, status and unlinking. A linked status does not use it,
// because that answer also carries the bootstrap data.
Json linked(bool value) { return Json{{"linked", value}}; }

// Takes the link that was polled, not just the state, because the lock is free while the token
// request runs. Both the device code and the request id must still match before the pending link
// is dropped.
void clear_pending_if(DocumentsConnectorState& state, const PendingDocumentsLink& polled) {
  std::lock_guard lock(state.link->mutex);
  auto& pending = state.link->value.pending;
  // A start that ran meanwhile has made a new link; that one stays.
  if (pending && pending->device_code == polled.device_code && pending->request_id == polled.request_id) pending.reset();
}

// Changes the bytes A to Z only, whatever the locale, so UTF-8 sequences pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::expected<Json, std::string> documents_request(DocumentsRequest request, DocumentsConnectorState& state) {
  // Route and method are checked before a token is fetched, so a refused request causes neither a
  // refresh nor any other network call.
  if (auto ok = check_documents_route(request.path); !ok) return std::unexpected(ok.error());
  auto method = support::parse_http_method(request.method);
  if (!method) return std::unexpected(std::string(kInvalidMethod));
  if (*method != "GET" && *method != "POST") return std::unexpected(std::string(kMethodNotAllowed));
  auto token = documents_access_token(state);
  if (!token) return std::unexpected(token.error());

  // The call is kept in a variable because a retry sends the same method, path and body again and
  // replaces only the bearer token.
  DocumentsCall call{*method, request.path, std::move(*token), std::move(request.body)};
  auto first = send_documents_request(call);
  if (first) return std::move(*first);
  // Only a 401 from the service leads to a retry. Failures made by the sender itself, such as a
  // timeout or an unreadable answer, carry status 500 and end here.
  if (first.error().status != 401) return std::unexpected(std::move(first.error().message));

  {
    // The cached session has to go before the refresh: refresh_documents_session looks in the
    // cache first and would hand back the very token that was just rejected. The inner block
    // releases the lock before that call, which takes it again.
    std::lock_guard lock(state.link->mutex);
    state.link->value.session.reset();
  }
  auto refreshed = refresh_documents_session(state);
  if (!refreshed) return std::unexpected(refreshed.error());
  call.bearer_token = std::move(*refreshed);
  // The second answer is final. Another 401 is returned as an error, so one request is sent at
  // most twice.
  auto second = send_documents_request(call);
  if (second) return std::move(*second);
  return std::unexpected(std::move(second.error().message));
}

std::expected<void, std::string> check_verification_address(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed) return std::unexpected(std::string("Documents-Bestätigungsadresse ist ungültig."));
  // The expected host comes from the configured base address, so the check follows whatever
  // service the platform settings name.
  auto base = url::parse(support::platform_settings()->documents_base);
  // Each part is compared after parsing, not as text. The WHATWG parser drops a default port, so
  // an https address with :443 has no port and passes, while :8443 fails. A name before an @ fails
  // through the username test. Query and fragment are not compared, which lets the address carry a
  // code in its query.
  const bool trusted = base && base->host && parsed->scheme == "https" && parsed->host && *parsed->host == *base->host &&
                       !parsed->port && parsed->path == kVerifyPath && parsed->username.empty() &&
                       parsed->password.empty();
  if (!trusted) return std::unexpected(std::string("Documents-Bestätigungsadresse ist nicht vertrauenswürdig."));
  return {};
}

std::expected<Json, std::string> documents_link_start(DocumentsConnectorState& state, const UrlOpener& open_url) {
  // No bearer token is sent, since linking starts without a session. The request id here belongs
  // to this start call alone; the polls use another one.
  auto answer = send_documents_request(DocumentsCall{
      "POST", std::string(kStartPath), std::nullopt,
      auth_body({{"clientId", std::string(kClientId)}, {"requestId", new_documents_request_id()}})});
  if (!answer) return std::unexpected(std::move(answer.error().message));
  auto device_code = require_documents_field(*answer, "deviceCode");
  if (!device_code) return std::unexpected(device_code.error());
  // Used only to make sure that the member is a string with visible content. The untrimmed value
  // is read below, and the key is then known to exist, so operator[] adds nothing to the answer.
  if (auto present = require_documents_field(*answer, "verificationUriComplete"); !present) {
    return std::unexpected(present.error());
  }
  const std::string address = (*answer)["verificationUriComplete"].get<std::string>();
  if (auto ok = check_verification_address(address); !ok) return std::unexpected(ok.error());

  {
    std::lock_guard lock(state.link->mutex);
    // Saved before the browser opens, so a poll can find the link as soon as the page is shown. It
    // replaces an earlier pending link, and its new request id is the one repeated by every poll.
    state.link->value.pending = PendingDocumentsLink{std::move(*device_code), new_documents_request_id()};
  }
  // What was checked is what is opened: the parser's serialization of the address.
  if (auto opened = open_url(url::parse(address)->href()); !opened) {
    return std::unexpected("Dorvi Documents konnte nicht im Browser geöffnet werden: " + opened.error());
  }
  auto user_code = require_documents_field(*answer, "userCode");
  if (!user_code) return std::unexpected(user_code.error());

  Json out = Json::object();
  out["pending"] = true;
  out["userCode"] = std::move(*user_code);
  out["verificationUriComplete"] = address;
  // The expiry is passed on as received, and as null when the service leaves it out, so the member
  // is present in every successful answer.
  auto expires = answer->find("expiresAtUtc");
  out["expiresAtUtc"] = expires != answer->end() ? *expires : Json(nullptr);
  auto interval = answer->find("intervalSeconds");
  // Takes an unsigned integer only: 10 stays 10, while a missing value, -3, 2.5 or "10" gives 5.
  out["intervalSeconds"] =
      interval != answer->end() && interval->is_number_unsigned() ? interval->get<std::uint64_t>() : std::uint64_t{5};
  return out;
}

std::expected<Json, std::string> documents_link_poll(DocumentsConnectorState& state) {
  std::optional<PendingDocumentsLink> pending;
  {
    std::lock_guard lock(state.link->mutex);
    // Works on a copy, so the lock is not held during the token request that follows.
    pending = state.link->value.pending;
  }
  if (!pending) return std::unexpected(std::string("Keine offene Dorvi-Documents-Verknüpfung vorhanden."));

  auto answer = send_documents_request(DocumentsCall{"POST", std::string(kTokenPath), std::nullopt,
                                                     auth_body({{"deviceCode", pending->device_code},
                                                                {"clientId", std::string(kClientId)},
                                                                {"requestId", pending->request_id}})});
  if (answer) {
    // store_documents_link also clears the pending link, so the success path has no need of
    // clear_pending_if.
    if (auto stored = store_documents_link(state, *answer); !stored) return std::unexpected(stored.error());
    return linked(true);
  }
  // The user has not confirmed yet. The pending link stays, and the next poll repeats the same
  // device code and request id.
  if (answer.error().code == kPendingCode) return Json{{"pending", true}};
  clear_pending_if(state, *pending);
  return std::unexpected(std::move(answer.error().message));
}

std::expected<Json, std::string> documents_status(DocumentsConnectorState& state) {
  auto token = documents_access_token(state);
  if (!token) {
    // The missing link is recognised by its message text, so refresh_documents_session and this
    // comparison must keep using the same constant. Other token errors are passed on as errors.
    if (token.error() == kNotLinked) return linked(false);
    return std::unexpected(token.error());
  }
  auto bootstrap = send_documents_request(DocumentsCall{"GET", std::string(kBootstrapPath), std::move(*token), std::nullopt});
  if (bootstrap) {
    Json out = Json::object();
    out["linked"] = true;
    out["bootstrap"] = std::move(*bootstrap);
    return out;
  }
  // A refusal of the access token counts as the end of the link: cache, pending link and stored
  // refresh token are removed. With other statuses, such as 500, the link stays and the error is
  // returned.
  if (bootstrap.error().status == 401 || bootstrap.error().status == 403) {
    if (auto removed = remove_documents_link(state); !removed) return std::unexpected(removed.error());
    return linked(false);
  }
  return std::unexpected(std::move(bootstrap.error().message));
}

std::expected<Json, std::string> documents_unlink(DocumentsConnectorState& state) {
  // Held until the end, including the revoke request. remove_documents_link does not take the gate
  // itself, so calling it from here cannot block on it.
  std::lock_guard gate(*state.refresh_gate);
  auto entry = open_documents_credential();
  if (!entry) return std::unexpected(entry.error());
  // The refresh token must be read before the removal below deletes it. If it cannot be read there
  // is nothing to revoke, and the local removal still runs.
  if (auto stored = platform::get_credential(*entry)) {
    // Best effort: the local link goes whatever the service answers.
    (void)send_documents_request(DocumentsCall{
        "POST", std::string(kRevokePath), std::nullopt,
        auth_body({{"refreshToken", std::move(*stored)}, {"requestId", new_documents_request_id()}})});
  }
  if (auto removed = remove_documents_link(state); !removed) return std::unexpected(removed.error());
  return linked(false);
}

std::expected<void, std::string> open_documents_download(std::string_view address, const UrlOpener& open_url) {
  auto parsed = url::parse(address);
  if (!parsed) return std::unexpected(std::string("Documents-Dateiadresse ist ungültig."));
  // An address without a host becomes an empty string, which matches none of the accepted forms
  // below.
  const std::string host = ascii_lower(parsed->host.value_or(""));
  const std::string bucket(build::documents_vault_bucket);
  const std::string_view suffix = build::documents_storage_suffix;
  // The dot or hyphen after "s3" is part of the comparison. For a bucket "vault" and a suffix
  // ".example.net", "vault.s3.eu.example.net" passes, "vault.s3x.example.net" fails here, and
  // "vault.s3.eu.example.org" fails the suffix test below.
  const bool bucket_host = host.starts_with(bucket + ".s3.") || host.starts_with(bucket + ".s3-") ||
                           host == bucket + ".s3" + std::string(suffix);
  const bool trusted = parsed->scheme == "https" && bucket_host && host.ends_with(suffix) && !parsed->port &&
                       parsed->username.empty() && parsed->password.empty();
  if (!trusted) return std::unexpected(std::string("Documents-Dateiadresse ist nicht vertrauenswürdig."));
  // Opens the parser's serialization, so the browser gets the address whose parts were compared
  // and not the raw input.
  if (auto opened = open_url(parsed->href()); !opened) {
    return std::unexpected("Das Dokument konnte nicht geöffnet werden: " + opened.error());
  }
  return {};
}

// Has the signature of UrlOpener, so it can be passed to documents_link_start and
// open_documents_download, which take the opener as a parameter.
std::expected<void, std::string> open_in_browser(std::string_view url) { return platform::open_url(url); }

}  // namespace quorin::documents
