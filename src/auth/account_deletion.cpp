/*
 * Deletes the user's account and tracks the deletion through a receipt, an operation id plus a
 * secret, kept in the credential store. The receipt is stored before the delete request goes out,
 * so a lost answer can still be looked up with it and a repeated attempt names the same operation.
 * Every status received passes through apply_deletion_status, which checks that it belongs to the
 * receipt and then either stores it or, once completed, removes the receipt. The status query
 * authenticates with the receipt's secret instead of an access token, so it also works after the
 * session is gone.
 */
#include "auth/account_deletion.hpp"

#include "auth/credentials.hpp"
#include "auth/session.hpp"
#include "support/encoding.hpp"
#include "support/random.hpp"
#include "support/strict_json.hpp"
#include "support/test_platform.hpp"

namespace quorin::auth {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can have, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::expected<std::optional<AccountDeletionReceipt>, std::string> read_deletion_receipt() {
  auto entry = open_credential_entry(kDeletionReceiptAccount);
  if (!entry) return std::unexpected(entry.error());
  auto text = platform::get_credential(*entry);
  if (!text) {
    // No entry is a normal result, an empty optional; only a failing store is an error.
    if (text.error().no_entry) return std::optional<AccountDeletionReceipt>{};
    return std::unexpected("Lösch-Receipt konnte nicht gelesen werden: " + text.error().text);
  }
  const std::string invalid = "Der gespeicherte Lösch-Receipt ist ungültig.";
  auto parsed = json::parse_strict_ordered(*text);
  if (!parsed || !parsed->is_object()) return std::unexpected(invalid);
  auto op = parsed->find("operationId");
  auto secret = parsed->find("receiptSecret");
  // Both strings are required. Text that does not parse or lacks one is reported and never
  // replaced here, so ensure_deletion_receipt does not start a second operation over a damaged
  // receipt.
  if (op == parsed->end() || secret == parsed->end() || !op->is_string() || !secret->is_string()) {
    return std::unexpected(invalid);
  }
  AccountDeletionReceipt receipt{op->get<std::string>(), secret->get<std::string>(), std::nullopt};
  if (auto last = parsed->find("lastResponse"); last != parsed->end() && !last->is_null()) receipt.last_response = *last;
  return std::optional<AccountDeletionReceipt>(std::move(receipt));
}

std::expected<void, std::string> write_deletion_receipt(const AccountDeletionReceipt& receipt) {
  Json j = Json::object();
  j["operationId"] = receipt.operation_id;
  j["receiptSecret"] = receipt.receipt_secret;
  // A missing response is written as JSON null, which read_deletion_receipt turns back into an
  // empty optional.
  j["lastResponse"] = receipt.last_response.value_or(Json(nullptr));
  const std::string text = json::dump(j);
  auto entry = open_credential_entry(kDeletionReceiptAccount);
  if (!entry) return std::unexpected(entry.error());
  if (auto written = platform::set_credential(*entry, text); !written) {
    return std::unexpected("Lösch-Receipt konnte nicht sicher gespeichert werden: " + written.error());
  }
  return {};
}

std::expected<AccountDeletionReceipt, std::string> ensure_deletion_receipt() {
  auto stored = read_deletion_receipt();
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return std::move(**stored);
  AccountDeletionReceipt receipt{support::uuid_v4_hex(), generate_random_token(32), std::nullopt};
  // A receipt that could not be stored is not returned, so no deletion is requested under an id
  // that would be lost afterwards.
  if (auto written = write_deletion_receipt(receipt); !written) return std::unexpected(written.error());
  return receipt;
}

std::expected<Json, std::string> fetch_deletion_status(const std::string& operation_id, const std::string& secret) {
  // The id becomes part of the URL path, and header_safe_id admits no slash, question mark or
  // space. A secret of 31 or 257 characters is refused without a network call.
  if (!header_safe_id(operation_id) || secret.size() < 32 || secret.size() > 256) {
    return std::unexpected(std::string("Der lokale Lösch-Receipt ist ungültig."));
  }
  http::Request req;
  req.method = "GET";
  req.url = support::platform_settings()->mobile_api_base + "/api/mobile/account/deletion/" + operation_id;
  req.headers = {{"Accept", "application/json"}, {"x-dorvi-app-id", "quorin"}, {"X-Deletion-Receipt-Secret", secret, true}};
  req.timeout = std::chrono::seconds(30);
  req.user_agent = std::string(kUserAgent);
  auto response = http::perform_detailed(req);
  if (!response) {
    return std::unexpected((response.error().while_reading_body ? "Löschstatus konnte nicht gelesen werden: "
                                                                 : "Löschstatus konnte nicht geladen werden: ") +
                           response.error().text);
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("Löschstatus antwortete mit Status " + std::to_string(response->status) + ".");
  }
  auto parsed = json::parse_strict_ordered(response->text());
  if (!parsed) return std::unexpected("Löschstatus ist ungültig: " + parsed.error());
  return std::move(*parsed);
}

std::expected<Json, std::string> apply_deletion_status(AccountDeletionReceipt receipt, Json status) {
  if (status.is_object()) {
    if (auto op = status.find("operationId"); op != status.end() && op->is_string()) {
      const auto trimmed = support::trim_unicode(op->get_ref<const std::string&>());
      // An absent, non-string or blank id is accepted. For receipt abc, " abc " passes after
      // trimming, while abd is refused before the stored receipt is touched.
      if (!trimmed.empty() && trimmed != receipt.operation_id) {
        return std::unexpected(std::string("Der Lösch-Receipt gehört zu einer anderen Operation."));
      }
    }
  }
  // The assignments below need an object: a null status would silently turn into one, and other
  // types would throw.
  if (!status.is_object()) return std::unexpected(std::string("Der Löschstatus ist unvollständig."));
  status["operationId"] = receipt.operation_id;
  status["receiptSecret"] = "";
  // Copied after both fields are set, so the stored and the returned status agree.
  receipt.last_response = status;
  auto s = status.find("status");
  // Letter case is ignored, so COMPLETED ends the operation as well. A missing or different status
  // keeps the receipt, now with this response, for later queries.
  if (s != status.end() && s->is_string() && iequals_ascii(s->get_ref<const std::string&>(), "completed")) {
    auto entry = open_credential_entry(kDeletionReceiptAccount);
    if (!entry) return std::unexpected(entry.error());
    (void)platform::remove_credential(*entry);
  } else if (auto written = write_deletion_receipt(receipt); !written) {
    return std::unexpected(written.error());
  }
  return status;
}

std::expected<Json, std::string> quorin_delete_account(DesktopAuthState& state) {
  // Comes before the session lookup; if that fails, the receipt stays stored and the next attempt
  // reuses it.
  auto receipt = ensure_deletion_receipt();
  if (!receipt) return std::unexpected(receipt.error());
  auto session = current_desktop_session(state);
  if (!session) return std::unexpected(session.error());
  Json body = Json::object();
  body["confirmPermanentDeletion"] = true;
  body["operationId"] = receipt->operation_id;
  body["receiptSecret"] = receipt->receipt_secret;
  auto answer = send_mobile_api_request(MobileApiRequest{"DELETE", "/api/mobile/account", session->access_token, std::move(body)});
  Json status;
  if (answer) {
    status = std::move(*answer);
  } else {
    // The delete may have reached the server although its answer was an error, so the status is
    // asked for. If that fails too, the caller gets the first error, not the one of the query.
    const std::string fallback = api_failure_text(answer.error());
    auto fetched = fetch_deletion_status(receipt->operation_id, receipt->receipt_secret);
    if (!fetched) return std::unexpected(fallback);
    status = std::move(*fetched);
  }
  auto applied = apply_deletion_status(std::move(*receipt), std::move(status));
  if (!applied) return std::unexpected(applied.error());
  {
    // Reached for every accepted status, not just a completed one. The slot's mutex covers only
    // the in-memory reset and is released before the credential store is called.
    std::lock_guard lock(state.session_slot->mutex);
    state.session_slot->value.active.reset();
  }
  (void)delete_stored_refresh_token();
  return std::move(*applied);
}

std::expected<Json, std::string> quorin_account_deletion_status() {
  auto stored = read_deletion_receipt();
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return Json(nullptr);
  auto fetched = fetch_deletion_status((*stored)->operation_id, (*stored)->receipt_secret);
  // Once a status was fetched, an error from applying it is returned as it is; the last stored
  // response serves only when the fetch itself failed.
  if (fetched) return apply_deletion_status(std::move(**stored), std::move(*fetched));
  if ((*stored)->last_response) return *(*stored)->last_response;
  return std::unexpected(fetched.error());
}

}  // namespace quorin::auth
