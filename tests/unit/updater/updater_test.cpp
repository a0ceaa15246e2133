/*
 * Tests the updater from signature checking up to replacing a program file on disk. Signatures
 * come from two sources: the minisign program, run through the shell, and hand-built files made
 * with OpenSSL, where the key id and the signed form can be chosen freely. The plain tests call
 * the parsing and verifying functions directly. The flow tests publish a feed and a package on a
 * fake platform, then pass the resource id returned by the check on to the download, install and
 * close commands. Both flow and signature tests work in a temporary folder, so the minisign
 * program must be installed on the machine.
 */
#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_https_server.hpp"
#include "updater/minisign.hpp"
#include "fixtures/test_files.hpp"

namespace u = quorin::updater;
namespace fs = std::filesystem;

namespace {

using quorin::testing::read_file;
using quorin::testing::write_file;

// EVP_EncodeBlock writes four characters for every three bytes begun, plus a closing NUL, hence
// the extra byte in the buffer. Four bytes of input give 4 * ((4 + 2) / 3) + 1 = 9; the call
// returns 8 and the resize cuts the NUL off.
std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A non-zero exit status marks the test as failed but does not stop it, so callers carry on with
// whatever files exist. The command goes through the shell with its output discarded, and the
// result is an empty string.
std::string run(const std::string& cmd) {
  EXPECT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
  return {};
}

// Key pairs and signatures made by Debian's minisign program.
class Minisign {
 public:
  // -W makes a key without a password, so nothing prompts during the test, and -f overwrites an
  // existing pair. Objects sharing a folder need different names.
  explicit Minisign(const fs::path& dir, const std::string& name) : dir_(dir), name_(name) {
    run("minisign -G -W -f -p " + pub().string() + " -s " + sec().string());
  }
  fs::path pub() const { return dir_ / (name_ + ".pub"); }
  fs::path sec() const { return dir_ / (name_ + ".key"); }
  // Encodes the whole public key file, comment line included, not just the key line in it.
  std::string configured_key() const { return base64(read_file(pub())); }
  // Signs `data` and answers base64 of the signature file, as the feed carries it.
  std::string sign(const std::string& data, const std::string& trusted, bool legacy = false) const {
    // The file name is fixed, so each call overwrites the package of the one before, also between
    // two keys in the same folder.
    fs::path file = dir_ / "package.bin";
    write_file(file, data);
    // Without this, a failed signing run would leave the previous signature in place to be read as
    // the new one.
    fs::remove(dir_ / "package.bin.minisig");
    // The trusted comment stands in single quotes on the shell line, so it must not contain one
    // itself. -l asks for the legacy form, which signs the data itself instead of its hash.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec().string() + " -t '" + trusted + "' -m " +
        file.string());
    return base64(read_file(dir_ / "package.bin.minisig"));
  }

 private:
  fs::path dir_;
  std::string name_;
};

// A key of the test's own, made with OpenSSL, for hand-built signature files.
struct OwnKey {
  std::string key_id;  // 8 bytes
  // Filled by the constructor and freed by the destructor, so an OwnKey must not be copied.
  EVP_PKEY* pkey = nullptr;
  explicit OwnKey(std::string id) : key_id(std::move(id)) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
  }
  ~OwnKey() { EVP_PKEY_free(pkey); }
  // Makes a bare 64 byte Ed25519 signature. No digest is named at init because Ed25519 does its
  // own hashing, and OpenSSL then accepts the message only in one call.
  std::string sign_raw(std::string_view msg) const {
    std::string sig(64, '\0');
    std::size_t len = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  // The inner record is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all, which become
  // 56 characters. The two-line text around it is encoded once more, the same shape
  // Minisign::configured_key() gives.
  std::string configured_key() const {
    std::string raw(32, '\0');
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(raw.data()), &len);
    return base64("untrusted comment: test key\n" + base64("Ed" + key_id + raw) + "\n");
  }
  // Builds a four-line signature file and encodes it as a whole. id_override changes only the key
  // id written into the record; the signing key stays the same, so a wrong id can be tested with
  // an otherwise correct signature.
  std::string signature(std::string_view data, const std::string& trusted, bool prehashed,
                        std::string id_override = "") const {
    std::string msg(data);
    // The pre-hashed form signs the 64 byte BLAKE2b-512 digest and is marked "ED"; the legacy form
    // signs the data and is marked "Ed". Marker and message must change together.
    if (prehashed) {
      unsigned char digest[64];
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr);
      msg.assign(reinterpret_cast<char*>(digest), 64);
    }
    std::string sig = sign_raw(msg);
    // The second signature covers the first one's 64 bytes followed by the trusted comment, which
    // ties the comment to this package. It must therefore be made after sig.
    std::string global = sign_raw(sig + trusted);
    std::string id = id_override.empty() ? key_id : id_override;
    return base64("untrusted comment: own\n" + base64(std::string(prehashed ? "ED" : "Ed") + id + sig) +
                  "\ntrusted comment: " + trusted + "\n" + base64(global) + "\n");
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  // Classes that override this must call it first, since dir_ is empty until then.
  void SetUp() override {
    ASSERT_FALSE(temp_dir_.path().empty());
    dir_ = temp_dir_.path();
  }
  quorin::testing::TempDir temp_dir_{"updater-test"};
  fs::path dir_;
};

u::FeedEntry entry(const std::string& version, const std::string& signature) {
  u::FeedEntry e;
  e.version = version;
  e.url = "https://updates.quorin.app/pkg";
  e.signature = signature;
  return e;
}

TEST_F(UpdaterTest, VerificationOfMinisignSignatures) {
  Minisign release(dir_, "release");
  Minisign other(dir_, "other");
  const std::string package = "new program bytes\n";
  const std::string key = release.configured_key();
  struct Case {
    const char* what;
    std::string package;
    std::string signature;
    std::string version;
    std::string key;
    bool valid;
  };
  const std::string good = release.sign(package, "timestamp:1 version:0.1.105");
  const std::string legacy = release.sign(package, "version:0.1.105\tfile:package.bin", true);
  // The trusted comment edited after signing.
  std::string edited_text = *u::base64_decode(good);
  // Old and new text are both 15 characters long. The matching case below announces 0.1.106 as
  // well, so the versions agree and the refusal has to come from the signature over the comment.
  edited_text.replace(edited_text.find("version:0.1.105"), 15, "version:0.1.106");
  const Case cases[] = {
      {"pre-hashed form", package, good, "0.1.105", key, true},
      {"legacy form", package, legacy, "0.1.105", key, true},
      {"tampered package", package + "x", good, "0.1.105", key, false},
      {"signed by another key", package, other.sign(package, "version:0.1.105"), "0.1.105", key, false},
      {"announced version differs", package, good, "0.1.106", key, false},
      {"no version in trusted comment", package, release.sign(package, "timestamp:1 file:package.bin"), "0.1.105",
       key, false},
      {"edited trusted comment", package, base64(edited_text), "0.1.106", key, false},
      {"signature not base64", package, "***", "0.1.105", key, false},
      {"no key configured", package, good, "0.1.105", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(u::verify_package(c.package, entry(c.version, c.signature), c.key).has_value(), c.valid) << c.what;

  // The table only tells accepted from refused; this pins the message for a foreign key, which
  // differs from the one for altered data.
  auto refused = u::verify_package(package, entry("0.1.105", other.sign(package, "version:0.1.105")), key);
  EXPECT_EQ(refused.error(), "the update was signed with a different key");
}

TEST(UpdaterOwnKey, BothFormsAndKeyIdChecks) {
  OwnKey own("\x01\x02\x03\x04\x05\x06\x07\x08");
  OwnKey impostor("\x01\x02\x03\x04\x05\x06\x07\x08");  // same key id, other key
  const std::string package(100000, 'p');
  const std::string key = own.configured_key();
  for (bool prehashed : {false, true}) {
    EXPECT_TRUE(u::verify_package(package, entry("1.0.0", own.signature(package, "version:1.0.0", prehashed)), key))
        << prehashed;
    // Only the last id byte differs, 09 instead of 08. The signature is made with the right key,
    // so the refusal rests on the id alone.
    EXPECT_EQ(u::verify_package(package, entry("1.0.0", own.signature(package, "version:1.0.0", prehashed,
                                                                      "\x01\x02\x03\x04\x05\x06\x07\x09")), key)
                  .error(),
              "the update was signed with a different key");
    // Here the id matches but the key does not, so the refusal is reported as a mismatch with the
    // package, not as a different key.
    EXPECT_EQ(u::verify_package(package, entry("1.0.0", impostor.signature(package, "version:1.0.0", prehashed)), key)
                  .error(),
              "the update signature does not match the package");
  }
  // Two version fields are ambiguous and give no version at all. Fields may be separated by a tab,
  // as the next line shows.
  EXPECT_FALSE(u::trusted_comment_version("version:1 version:2"));
  EXPECT_EQ(u::trusted_comment_version("timestamp:5\tversion:1.2.3"), "1.2.3");
}

TEST(UpdaterVersions, OrderAndOffer) {
  struct Case {
    const char* current;
    const char* candidate;
    bool allow_downgrades;
    bool offered;
  };
  // An equal version is not offered even when downgrades are allowed, and build metadata does not
  // make a version newer. Numeric pre-release parts compare as numbers, so rc.10 follows rc.2, and
  // a longer pre-release follows its own prefix. Both strings must parse, as the loop dereferences
  // the results unchecked.
  const Case cases[] = {
      {"0.1.104", "0.1.105", false, true},  {"0.1.104", "0.1.104", false, false},
      {"0.1.104", "0.1.103", false, false}, {"0.1.104", "0.1.103", true, true},
      {"0.1.104", "0.1.104", true, false},  {"0.1.104", "0.2.0-beta.1", false, true},
      {"0.2.0", "0.2.0-rc.1", false, false}, {"0.2.0-rc.2", "0.2.0-rc.10", false, true},
      {"0.2.0-rc.1", "0.2.0-rc.1.x", false, true}, {"1.0.0", "1.0.0+build.5", false, false},
      {"0.9.9", "0.10.0", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(u::is_offered(*u::parse_version(c.current), *u::parse_version(c.candidate), c.allow_downgrades),
              c.offered)
        << c.current << " -> " << c.candidate;
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "v1.2.3", "1.2.3-01", " 1.2.3", "1.2.x"})
    EXPECT_FALSE(u::parse_version(bad)) << bad;
}

TEST(UpdaterKey, TestBuildTrustsTheFixtureKey) {
  auto settings = u::default_settings();
  // The path is joined to the macro at compile time, so the macro must expand to a string literal.
  EXPECT_EQ(settings.pubkey, base64(read_file(QUORIN_UPDATER_FIXTURES "/test-updater.pub")));
  // 152 characters decode to between 112 and 114 bytes, more than the 42 byte key record, because
  // the setting carries the full key file.
  EXPECT_EQ(settings.pubkey.size(), 152u);
  EXPECT_TRUE(u::parse_public_key(settings.pubkey).has_value());
  for (const char* bad : {"", "not base64!", "dW50cnVzdGVk"})
    EXPECT_FALSE(u::parse_public_key(bad).has_value()) << bad;
}

TEST(UpdaterEndpoint, PlaceholdersAreFilledAndEncoded) {
  EXPECT_EQ(u::fill_endpoint("https://h/quorin-desktop/updates/{{target}}/{{arch}}/latest.json", "stable-darwin",
                             "x86_64"),
            "https://h/quorin-desktop/updates/stable-darwin/x86_64/latest.json");
  // Placeholders are also found when their braces are percent-encoded, in upper or lower case hex.
  EXPECT_EQ(u::fill_endpoint("https://h/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d", "a", "b"), "https://h/a/b");
  // Slashes and question marks in a value are escaped, so it stays within one path segment and
  // cannot start a query.
  EXPECT_EQ(u::fill_endpoint("https://h/{{target}}/x", "../a/b?c", "x"), "https://h/..%2Fa%2Fb%3Fc/x");
  auto settings = u::default_settings();
  ASSERT_EQ(settings.endpoints.size(), 1u);
  EXPECT_EQ(settings.endpoints[0], "https://updates.quorin.app/quorin-desktop/updates/{{target}}/{{arch}}/latest.json");
  EXPECT_EQ(settings.current_version, "0.1.104");
}

TEST(UpdaterFeed, EntryReading) {
  auto e = u::read_feed_entry(
      R"({"version":"0.1.105","url":"https://updates.quorin.app/p","signature":"s","pub_date":"2026-01-01T00:00:00Z","rollback_from":"0.1.104"})");
  ASSERT_TRUE(e.has_value());
  // Fields without a member of their own remain readable through raw.
  EXPECT_EQ(e->raw["rollback_from"], "0.1.104");
  EXPECT_EQ(e->date, "2026-01-01T00:00:00Z");
  // Refused in turn: a plain http address, a two-part version, a missing signature, a repeated key
  // and a document that is not an object.
  for (const char* bad : {R"({"version":"0.1.105","url":"http://updates.quorin.app/p","signature":"s"})",
                          R"({"version":"0.1","url":"https://updates.quorin.app/p","signature":"s"})",
                          R"({"version":"0.1.105","url":"https://updates.quorin.app/p"})",
                          R"({"version":"0.1.105","url":"https://u/p","signature":"s","signature":"t"})",
                          R"([])"})
    EXPECT_FALSE(u::read_feed_entry(bad).has_value()) << bad;
}

class UpdaterFlow : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    fake_.install();
    // Created here rather than with the fixture, because the key files need dir_, which the base
    // SetUp fills.
    release_ = std::make_unique<Minisign>(dir_, "release");
    program_ = dir_ / "bin" / "quorin-desktop";
    fs::create_directories(program_.parent_path());
    write_file(program_, "old program");
    // The owner's execute bit is set so that a test can check it is still there after the program
    // is replaced.
    fs::permissions(program_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  u::Settings settings() {
    u::Settings s;
    s.endpoints = u::default_settings().endpoints;
    // Replaces the default key with the one made for this test, so packages signed by release_ can
    // be verified.
    s.pubkey = release_->configured_key();
    s.current_version = "0.1.104";
    s.install_path = program_;
    return s;
  }
  // Takes package and signature separately, so a test can publish a pair that does not match. The
  // values go into the JSON unescaped and must not contain quotes or backslashes.
  void serve(const std::string& version, const std::string& package, const std::string& signature) {
    const std::string feed = R"({"version":")" + version + R"(","url":")" + fake_.settings().update_feed_base +
                             R"(/pkg","signature":")" + signature + R"(","notes":"Fixes"})";
    fake_.on("GET", "/quorin-desktop/updates/stable-linux/" + u::current_arch() + "/latest.json",
             quorin::fakes::respond(200, feed));
    fake_.on("GET", "/pkg", quorin::fakes::respond(200, package, "application/octet-stream"));
  }
  quorin::fakes::FakePlatform fake_;
  std::unique_ptr<Minisign> release_;
  fs::path program_;
};

TEST_F(UpdaterFlow, CheckDownloadAndInstallReplacesTheProgram) {
  const std::string package(300000, 'n');
  serve("0.1.105", package, release_->sign(package, "version:0.1.105"));
  u::Updater updater(settings());
  auto found = updater.command_check({{"target", "stable-linux"}, {"allowDowngrades", false}, {"timeout", 15000}});
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ((*found)["version"], "0.1.105");
  EXPECT_EQ((*found)["currentVersion"], "0.1.104");
  EXPECT_EQ((*found)["body"], "Fixes");
  EXPECT_EQ((*found)["rawJson"]["version"], "0.1.105");
  std::vector<u::Json> events;
  auto done = updater.command_download_and_install({{"rid", (*found)["rid"]}},
                                                   [&](const u::Json& e) { events.push_back(e); });
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(read_file(program_), package);
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // At least one Progress event has to come between Started and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (u::Json{{"event", "Started"}, {"data", {{"contentLength", 300000}}}}));
  EXPECT_EQ(events.back(), (u::Json{{"event", "Finished"}}));
  std::size_t total = 0;
  for (const auto& e : events)
    if (e["event"] == "Progress") total += e["data"]["chunkLength"].get<std::size_t>();
  // The chunk lengths are sizes of single pieces, not running totals, so their sum must be the
  // 300000 bytes announced at the start.
  EXPECT_EQ(total, package.size());
  // Leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(program_.parent_path()), fs::directory_iterator()), 1);

  // Installing does not use up the id, so the first close succeeds. After that the id is unknown,
  // and both closing and installing with it fail.
  EXPECT_TRUE(updater.command_close_resource({{"rid", (*found)["rid"]}}).has_value());
  EXPECT_FALSE(updater.command_close_resource({{"rid", (*found)["rid"]}}).has_value());
  EXPECT_FALSE(updater.command_download_and_install({{"rid", (*found)["rid"]}}, {}).has_value());
}

TEST_F(UpdaterFlow, SeparateDownloadAndInstall) {
  const std::string package = "separately installed";
  serve("0.1.106", package, release_->sign(package, "version:0.1.106", true));
  u::Updater updater(settings());
  auto found = updater.command_check({{"target", "stable-linux"}});
  ASSERT_TRUE(found.has_value() && found->is_object());
  // The result is an id for the downloaded bytes, not the bytes themselves; command_install needs
  // it together with the id of the update.
  auto bytes = updater.command_download({{"rid", (*found)["rid"]}}, {});
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(read_file(program_), "old program");
  ASSERT_TRUE(updater.command_install({{"updateRid", (*found)["rid"]}, {"bytesRid", *bytes}}).has_value());
  EXPECT_EQ(read_file(program_), package);
}

TEST_F(UpdaterFlow, NothingIsInstalledWithoutAValidNewerSignedPackage) {
  const std::string package = "evil";
  // The signature was made without the trailing "!", so the key id fits but the content does not.
  serve("0.1.105", package + "!", release_->sign(package, "version:0.1.105"));
  u::Updater updater(settings());
  auto found = updater.command_check({{"target", "stable-linux"}});
  ASSERT_TRUE(found.has_value() && found->is_object());
  auto done = updater.command_download_and_install({{"rid", (*found)["rid"]}}, {});
  EXPECT_EQ(done.error(), "the update signature does not match the package");
  EXPECT_EQ(read_file(program_), "old program");

  auto older = settings();
  older.current_version = "0.1.105";
  // A JSON null means there is nothing to offer, which is a success and not an error. It is
  // expected for the same version and, below, for an older one unless downgrades are allowed.
  EXPECT_EQ(u::Updater(older).command_check({{"target", "stable-linux"}}).value(), nullptr);
  older.current_version = "0.1.106";
  EXPECT_EQ(u::Updater(older).command_check({{"target", "stable-linux"}}).value(), nullptr);
  EXPECT_TRUE(u::Updater(older).command_check({{"target", "stable-linux"}, {"allowDowngrades", true}})->is_object());

  auto unsigned_settings = settings();
  unsigned_settings.pubkey.clear();
  EXPECT_EQ(u::Updater(unsigned_settings).command_check({{"target", "stable-linux"}}).error(),
            "Updates are not configured in this build.");
  // A target that is not a string is answered with an error.
  EXPECT_FALSE(updater.command_check({{"target", 5}}).has_value());
}

TEST_F(UpdaterFlow, FeedWithoutUpdateAndUnwritableProgramFolder) {
  fake_.on("GET", "/quorin-desktop/updates/stable-linux/" + u::current_arch() + "/latest.json",
           quorin::fakes::respond(204, ""));
  u::Updater updater(settings());
  // Status 204 counts as no update, whereas the 404 on the next line is an error.
  EXPECT_EQ(updater.command_check({{"target", "stable-linux"}}).value(), nullptr);
  EXPECT_FALSE(updater.command_check({{"target", "other"}}).has_value());  // 404

  // Folders cannot be created under /proc even by root, so this fails whichever user runs the
  // tests.
  auto failed = u::install_package("x", "/proc/quorin-no-such-folder/quorin-desktop");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("not writable"), std::string::npos);
}

}  // namespace
