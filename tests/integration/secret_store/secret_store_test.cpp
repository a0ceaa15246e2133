#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "auth/account_deletion.hpp"
#include "auth/automation_revoke.hpp"
#include "auth/credentials.hpp"
#include "auth/logout.hpp"
#include "platform/credential_store.hpp"

namespace qp = quorin::platform;
namespace qa = quorin::auth;

namespace {
// What `secret-tool` finds for the entry, so the item is visible to other Secret Service clients.
std::string secret_tool_lookup(const std::string& service, const std::string& account) {
  const std::string cmd = "secret-tool lookup service '" + service + "' account '" + account + "' 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  return out;
}
// How many items any Secret Service client finds for the entry.
int item_count(const std::string& service, const std::string& account) {
  const std::string cmd =
      "secret-tool search --all service '" + service + "' account '" + account + "' 2>&1 | grep -c '^\\[/'";
  int count = 0;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%d", &count) != 1) count = -1;
    ::pclose(p);
  }
  return count;
}
// Stores an item the way another program would, behind this process's back.
void plant(const std::string& service, const std::string& account, const std::string& secret) {
  const std::string cmd = "printf '" + secret + "' | secret-tool store --label=planted service '" + service +
                          "' account '" + account + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}
// This process reads the entry as empty (so it may remember it as such), then an item appears.
void read_empty_then_plant(const std::string& service, const std::string& account) {
  auto entry = qp::open_credential(service, account);
  ASSERT_TRUE(entry.has_value());
  ASSERT_TRUE(qp::get_credential(*entry).error().no_entry);
  plant(service, account, "planted-" + account);
  ASSERT_EQ(item_count(service, account), 1);
}
}  // namespace

TEST(Keyring, SetGetReplaceRemove) {
  auto entry = qp::open_credential("app.quorin.desktop.test", "account-a");
  ASSERT_TRUE(entry.has_value()) << entry.error();

  auto missing = qp::get_credential(*entry);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().no_entry);

  ASSERT_TRUE(qp::set_credential(*entry, "first"));
  ASSERT_TRUE(qp::set_credential(*entry, "second {\"json\":true}"));
  EXPECT_EQ(qp::get_credential(*entry).value_or(""), "second {\"json\":true}");
  EXPECT_EQ(secret_tool_lookup("app.quorin.desktop.test", "account-a"), "second {\"json\":true}");

  // Entries are addressed by both attributes.
  auto other = qp::open_credential("app.quorin.desktop.test", "account-b");
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(qp::get_credential(*other).error().no_entry);

  ASSERT_TRUE(qp::remove_credential(*entry));
  auto removed = qp::remove_credential(*entry);
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().no_entry);
  EXPECT_TRUE(qp::get_credential(*entry).error().no_entry);
}

TEST(Keyring, FindsEntriesStoredByOtherSecretServiceClients) {
  ASSERT_EQ(std::system("printf 'from-cli' | secret-tool store --label=cli service app.quorin.desktop.test account cli"), 0);
  auto entry = qp::open_credential("app.quorin.desktop.test", "cli");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(qp::get_credential(*entry).value_or(""), "from-cli");
  EXPECT_TRUE(qp::remove_credential(*entry).has_value());
}

// Items that another program stored under the same service and account are replaced by a write:
// exactly one item is left, and a read never returns a stale value.
TEST(Keyring, AWriteLeavesExactlyOneItemWhoeverStoredTheOthers) {
  const std::string store = "secret-tool store --label=other service app.quorin.desktop.test account dup";
  ASSERT_EQ(std::system(("printf 'stale-a' | " + store).c_str()), 0);
  auto entry = qp::open_credential("app.quorin.desktop.test", "dup");
  ASSERT_TRUE(entry.has_value());
  ASSERT_TRUE(qp::set_credential(*entry, "fresh"));
  EXPECT_EQ(item_count("app.quorin.desktop.test", "dup"), 1);
  EXPECT_EQ(qp::get_credential(*entry).value_or(""), "fresh");
  EXPECT_EQ(secret_tool_lookup("app.quorin.desktop.test", "dup"), "fresh");

  ASSERT_EQ(std::system(("printf 'stale-b' | " + store + "-b && printf 'stale-c' | " + store).c_str()), 0);
  ASSERT_TRUE(qp::set_credential(*entry, "fresher"));
  EXPECT_EQ(item_count("app.quorin.desktop.test", "dup"), 1);
  EXPECT_EQ(qp::get_credential(*entry).value_or(""), "fresher");
  EXPECT_EQ(item_count("app.quorin.desktop.test", "dup-b"), 1) << "other accounts stay";

  ASSERT_TRUE(qp::remove_credential(*entry));
  EXPECT_EQ(item_count("app.quorin.desktop.test", "dup"), 0);
  EXPECT_TRUE(qp::get_credential(*entry).error().no_entry);
}

TEST(Keyring, SessionEntriesUseTheTestModeServiceWhenAsked) {
  ::setenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST", "1", 1);
  auto session = qa::store_desktop_session(qa::TokenResponse{"at", "rt-keyring", 3600, nullptr});
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(secret_tool_lookup("app.quorin.desktop.lifecycle-test", "refresh-token"), "rt-keyring");
  EXPECT_EQ(secret_tool_lookup("app.quorin.desktop", "refresh-token"), "");
  auto id = qa::ensure_installation_id();
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(qa::ensure_installation_id().value_or(""), *id);
  EXPECT_TRUE(qa::delete_stored_refresh_token().has_value());
  ::unsetenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST");
}

// Logout and account deletion revoke: what this process once read as empty is asked again, so an
// item that came by another way (a restored keyring, an earlier run) does not survive them.
TEST(Keyring, RemovalsAskTheStoreWhateverThisProcessReadBefore) {
  const std::string service = qa::credential_service();
  const std::string automation(qa::kAutomationCredentialService), cli(qa::kAutomationCredentialAccount);
  read_empty_then_plant(service, "refresh-token");
  read_empty_then_plant(automation, cli);
  qa::DesktopAuthState auth;
  quorin::workspaces::WorkspaceLeaseState leases;
  quorin::automation::AutomationState grants;
  ASSERT_TRUE(qa::auth_logout(auth, leases, grants).has_value());
  EXPECT_EQ(item_count(service, "refresh-token"), 0) << "logout";
  EXPECT_EQ(item_count(automation, cli), 0) << "logout revokes the local automation credential";

  // The account deletion's removals: the stored refresh token, and the receipt once completed.
  read_empty_then_plant(service, "refresh-token");
  EXPECT_TRUE(qa::delete_stored_refresh_token().has_value());
  EXPECT_EQ(item_count(service, "refresh-token"), 0) << "account deletion";
  ASSERT_EQ(qa::read_deletion_receipt().value(), std::nullopt);
  plant(service, "account-deletion-receipt", R"({"operationId":"op","receiptSecret":"s"})");
  auto applied = qa::apply_deletion_status(qa::AccountDeletionReceipt{"op", "s", std::nullopt},
                                           qa::Json{{"status", "completed"}});
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(item_count(service, "account-deletion-receipt"), 0) << "completed account deletion";
}

TEST(NoBus, EveryCallFailsAndNothingFallsBackToPlaintext) {
  auto entry = qp::open_credential("app.quorin.desktop.test", "account-a");
  ASSERT_FALSE(entry.has_value());
  EXPECT_FALSE(entry.error().empty());
  auto session = qa::store_desktop_session(qa::TokenResponse{"at", "rt", 3600, nullptr});
  ASSERT_FALSE(session.has_value());
  EXPECT_TRUE(session.error().starts_with("Betriebssystem-Schlüsselbund ist nicht verfügbar: ")) << session.error();
  qp::CredentialEntry direct{"app.quorin.desktop.test", "account-a"};
  EXPECT_FALSE(qp::set_credential(direct, "x").has_value());
  auto got = qp::get_credential(direct);
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().no_entry);
}
