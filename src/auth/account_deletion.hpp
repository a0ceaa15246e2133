// Account deletion with a receipt kept in the credential store, and its status query.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "auth/auth_state.hpp"
#include "auth/mobile_api.hpp"

namespace quorin::auth {

struct AccountDeletionReceipt {
  std::string operation_id;
  std::string receipt_secret;
  std::optional<Json> last_response;  // absent or null: none
};

std::expected<std::optional<AccountDeletionReceipt>, std::string> read_deletion_receipt();
std::expected<void, std::string> write_deletion_receipt(const AccountDeletionReceipt& receipt);
std::expected<AccountDeletionReceipt, std::string> ensure_deletion_receipt();
std::expected<Json, std::string> fetch_deletion_status(const std::string& operation_id, const std::string& secret);
std::expected<Json, std::string> apply_deletion_status(AccountDeletionReceipt receipt, Json status);

// Command `quorin_delete_account`.
std::expected<Json, std::string> quorin_delete_account(DesktopAuthState& state);
// Command `quorin_account_deletion_status`: the status, or JSON null when no receipt is stored.
std::expected<Json, std::string> quorin_account_deletion_status();

}  // namespace quorin::auth
