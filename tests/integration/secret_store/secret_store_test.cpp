#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "auth/credentials.hpp"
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
