/*
 * Tests the offer to move a Windows installation to the Microsoft Store version. A manifest body
 * is first read strictly as JSON and then compared with a store identity; only if both steps pass
 * does the status offer the move. The fetch tests serve manifests from a fake server and pass in
 * the package state, which decides whether a request is sent at all. A fetch that fails ends in
 * the same status as a migration that is not released.
 */
#include "distribution/store_migration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/fake_https_server.hpp"

namespace d = quorin::distribution;

namespace {

// The identity that manifest() matches by default. Tests that need a mismatch change a copy.
const d::StoreIdentity kStore{"9NQRN0DSKT01", "QuorinLabs.QuorinDesktop_3k7qm2x9v1h0a",
                              "https://apps.microsoft.com/detail/9NQRN0DSKT01"};

// The arguments are pasted in as raw JSON, quotes included, so a case can give a wrong type:
// R"("1")" for schema yields a string, null for url a JSON null. extra must start with a comma, as
// it follows the last member.
std::string manifest(const std::string& schema = "1", const std::string& version = R"("1.2.3")",
                     const std::string& url = R"("https://apps.microsoft.com/detail/9NQRN0DSKT01")",
                     const std::string& extra = "", const std::string& available = "true") {
  return R"({"schemaVersion":)" + schema + R"(,"available":)" + available +
         R"(,"productId":"9NQRN0DSKT01","packageFamilyName":"QuorinLabs.QuorinDesktop_3k7qm2x9v1h0a","storeVersion":)" +
         version + R"(,"storeUrl":)" + url + extra + "}";
}

bool accepted(const std::string& body) {
  auto m = d::read_migration_manifest(body);
  return m && d::validate_migration_manifest(*m, kStore);
}

TEST(StoreMigrationManifest, ReadingAndAcceptanceRules) {
  struct Case {
    const char* what;
    std::string body;
    bool accepted;
  };
  // A refused row changes one thing against the valid body, so its name tells which rule failed.
  // Version parts may have leading zeros and there may be more than three, but not fewer; the
  // store address is compared exactly, including letter case and a trailing slash.
  const Case cases[] = {
      {"valid", manifest(), true},
      {"extra nested key", manifest("1", R"("1.2.3")", R"("https://apps.microsoft.com/detail/9NQRN0DSKT01")",
                                    R"(,"x":{"a":[1,{"b":null}]})"), true},
      {"whitespace around", " \t\r\n" + manifest() + "\n ", true},
      {"leading zeros", manifest("1", R"("01.002.0003")"), true},
      {"five parts", manifest("1", R"("1.2.3.4.5")"), true},
      {"schema 2", manifest("2"), false},
      {"schema 1.0", manifest("1.0"), false},
      {"schema string", manifest(R"("1")"), false},
      {"schema negative", manifest("-1"), false},
      {"not available", manifest("1", R"("1.2.3")", R"("https://apps.microsoft.com/detail/9NQRN0DSKT01")", "",
                                 "false"), false},
      {"repeated key", manifest("1", R"("1.2.3")", R"("https://apps.microsoft.com/detail/9NQRN0DSKT01")",
                                R"(,"available":true)"), false},
      {"storeUrl null", manifest("1", R"("1.2.3")", "null"), false},
      {"storeUrl missing", R"({"schemaVersion":1,"available":true,"productId":"9NQRN0DSKT01","packageFamilyName":"QuorinLabs.QuorinDesktop_3k7qm2x9v1h0a","storeVersion":"1.2.3"})", false},
      {"two parts", manifest("1", R"("1.2")"), false},
      {"empty part", manifest("1", R"("1..2.3")"), false},
      {"leading dot", manifest("1", R"(".1.2.3")"), false},
      {"trailing dot", manifest("1", R"("1.2.3.")"), false},
      {"letter", manifest("1", R"("1.2.x")"), false},
      {"suffix", manifest("1", R"("1.2.3-beta")"), false},
      {"leading space", manifest("1", R"(" 1.2.3")"), false},
      {"other-script digits", manifest("1", "\"1.2.\xd9\xa3\""), false},
      {"trailing slash", manifest("1", R"("1.2.3")", R"("https://apps.microsoft.com/detail/9NQRN0DSKT01/")"), false},
      {"letter case", manifest("1", R"("1.2.3")", R"("https://apps.microsoft.com/detail/9nqrn0dskt01")"), false},
      {"query", manifest("1", R"("1.2.3")", R"("https://apps.microsoft.com/detail/9NQRN0DSKT01?x=1")"), false},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest(), false},
      {"trailing text", manifest() + "x", false},
      {"array", "[" + manifest() + "]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepted(c.body), c.accepted) << c.what;

  // The same valid manifest is refused once the expected product or package family differs, which
  // shows that validation uses the identity passed in.
  auto other = kStore;
  other.product_id = "9NQRN0DSKT02";
  EXPECT_FALSE(d::validate_migration_manifest(*d::read_migration_manifest(manifest()), other));
  other = kStore;
  other.package_family_name += "x";
  EXPECT_FALSE(d::validate_migration_manifest(*d::read_migration_manifest(manifest()), other));
}

TEST(StoreMigrationStatus, AnswersKeepTheirKeysAndOrder) {
  auto m = *d::read_migration_manifest(manifest());
  // The comparison is on text, so key order counts. storeVersion and storeUrl appear only in the
  // offer; the other answers leave the keys out rather than sending null.
  EXPECT_EQ(d::to_json(d::status_available(m)),
            R"({"available":true,"packaged":false,"storeVersion":"1.2.3","storeUrl":"https://apps.microsoft.com/detail/9NQRN0DSKT01","message":"Quorin kann jetzt einmalig zur Microsoft-Store-Version wechseln."})");
  EXPECT_EQ(d::to_json(d::status_not_released()),
            R"({"available":false,"packaged":false,"message":"Die Store-Migration ist noch nicht freigegeben."})");
  // A failed package check reports packaged as true, so an unknown state does not lead to an
  // offer.
  EXPECT_EQ(d::to_json(d::status_check_failed()),
            R"({"available":false,"packaged":true,"message":"Der Windows-Paketstatus konnte nicht sicher geprüft werden."})");
  EXPECT_EQ(d::to_json(d::status_packaged("Other.Package_abc")),
            R"({"available":false,"packaged":true,"packageFamilyName":"Other.Package_abc","message":"Die Microsoft-Store-Version ist bereits installiert."})");
}

TEST(StoreMigrationStatus, CompiledIdentityAndAddresses) {
  auto id = d::compiled_store_identity();
  EXPECT_EQ(id.product_id.size(), 12u);
  // Ties the two compiled values together: a changed product id without the matching address fails
  // here.
  EXPECT_EQ(id.store_url, "https://apps.microsoft.com/detail/" + id.product_id);
  EXPECT_EQ(d::migration_manifest_url(), "https://updates.quorin.app/quorin-desktop/migration/windows/latest.json");
}

class StoreMigrationFetch : public ::testing::Test {
 protected:
  void SetUp() override { fake.install(); }
  std::string url(const std::string& p) const { return fake.settings().update_feed_base + p; }
  quorin::fakes::FakePlatform fake;
  const std::string path = "/quorin-desktop/migration/windows/latest.json";
};

TEST_F(StoreMigrationFetch, AcceptedManifestGivesTheOfferAndTheRequestIsPlain) {
  fake.on("GET", path, quorin::fakes::respond(200, manifest()));
  // The address is built from the current platform settings, so after install() it points at the
  // fake.
  EXPECT_EQ(d::migration_manifest_url(), url(path));
  auto status = d::check_store_migration(d::NotPackaged{}, d::migration_manifest_url(), kStore);
  EXPECT_TRUE(status.available);
  EXPECT_EQ(status.store_url, kStore.store_url);
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("user-agent"), "QuorinDesktopStoreMigration/1.0");
  EXPECT_EQ(requests[0].header("accept"), "*/*");
  EXPECT_FALSE(requests[0].header("cookie"));
  EXPECT_FALSE(requests[0].header("authorization"));
}

TEST_F(StoreMigrationFetch, FailuresAllAnswerNotReleased) {
  using quorin::fakes::FakeResponse;
  using quorin::fakes::respond;
  // The redirect leads to the valid manifest, so the offer expected below proves that redirects
  // are followed.
  FakeResponse moved = respond(302, "");
  moved.headers = {{"Location", url(path)}};
  fake.on("GET", "/moved", moved);
  fake.on("GET", path, respond(200, manifest()));
  // The body is a valid manifest, so only the status can be the reason for refusing it.
  fake.on("GET", "/404", respond(404, manifest()));
  fake.on("GET", "/204", respond(204, ""));
  FakeResponse slow = respond(200, manifest());
  slow.delay = std::chrono::milliseconds(1500);
  fake.on("GET", "/slow", slow);
  FakeResponse loop = respond(302, "");
  loop.headers = {{"Location", url("/loop")}};
  fake.on("GET", "/loop", loop);
  // The Location names the path of the valid manifest, but on plain http, and the result must
  // still be not released.
  FakeResponse to_http = respond(302, "");
  to_http.headers = {{"Location", "http://updates.quorin.test" + path}};
  fake.on("GET", "/to-http", to_http);

  EXPECT_TRUE(d::check_store_migration(d::NotPackaged{}, url("/moved"), kStore).available);
  for (const char* p : {"/404", "/204", "/loop", "/to-http"})
    EXPECT_EQ(d::to_json(d::check_store_migration(d::NotPackaged{}, url(p), kStore)),
              d::to_json(d::status_not_released()))
        << p;
  EXPECT_EQ(fake.count("GET", "/loop"), 11u);  // the first request and 10 redirects
  auto start = std::chrono::steady_clock::now();
  // A limit of 300 ms against an answer delayed by 1500 ms: finishing under 1400 ms shows that the
  // call gave up before the answer came.
  EXPECT_FALSE(d::check_store_migration(d::NotPackaged{}, url("/slow"), kStore, 300).available);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  // A plain-http address is never fetched.
  fake.clear_requests();
  EXPECT_FALSE(d::check_store_migration(d::NotPackaged{}, "http://updates.quorin.test" + path, kStore).available);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(StoreMigrationFetch, PackagedOrUnknownIdentitySendsNoRequest) {
  fake.on("GET", path, quorin::fakes::respond(200, manifest()));
  // The package name differs from kStore on purpose: a foreign package identity counts as packaged
  // too, and the status repeats the name it was given.
  auto packaged = d::check_store_migration(d::Packaged{"Some.Other_xyz"}, url(path), kStore);
  EXPECT_EQ(packaged.package_family_name, "Some.Other_xyz");
  EXPECT_TRUE(packaged.packaged);
  EXPECT_TRUE(d::check_store_migration(d::PackageCheckFailed{}, url(path), kStore).packaged);
  // The entry point without arguments finds its own package state; where this test runs it answers
  // not released without asking the server.
  EXPECT_EQ(d::to_json(d::quorin_windows_store_migration()), d::to_json(d::status_not_released()));
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
