/*
 * Tests how an environment variable switches lifecycle test mode on and which directory the mode
 * may then use. An accepted directory resolves to a direct child of the temporary folder, carries
 * the fixed name prefix and is not writable by others; the answer is its resolved path. The
 * fixture builds such folders under a fresh temporary root, and the last test goes through the
 * environment variables instead of passing the paths in.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "desktop_lifecycle/test_mode.hpp"

namespace fs = std::filesystem;
using quorin::lifecycle::check_lifecycle_directory;
using quorin::lifecycle::is_lifecycle_test;
using quorin::lifecycle::isolated_lifecycle_directory;

TEST(TestMode, OnlyTheSingleByteOneSwitchesItOn) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"true", false}, {"01", false}, {"1 ", false}, {" 1", false}, {"", false}, {"0", false}};
  for (const auto& c : cases) {
    setenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST", c.value, 1);
    EXPECT_EQ(is_lifecycle_test(), c.on) << "'" << c.value << "'";
  }
  unsetenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST");
  EXPECT_FALSE(is_lifecycle_test());
}

class TestDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorin-tmp-XXXXXX";
    temp = fs::path(mkdtemp(tmpl));
    fs::permissions(temp, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(temp); }
  // The umask may reduce the mode that create_directories sets, so the last folder is fixed to
  // 0700; parents made on the way keep theirs.
  fs::path make(const std::string& rel) {
    fs::path p = temp / rel;
    fs::create_directories(p);
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  fs::path temp;
};

TEST_F(TestDirectory, AcceptsADirectChildWithThePrefix) {
  auto dir = make("QuorinDesktopNativeLifecycle-abc");
  EXPECT_EQ(check_lifecycle_directory(dir.c_str(), temp), fs::canonical(dir));
  auto exact = make("QuorinDesktopNativeLifecycle-");
  EXPECT_EQ(check_lifecycle_directory(exact.c_str(), temp), fs::canonical(exact));
}

TEST_F(TestDirectory, RefusesEverythingElse) {
  auto nested = make("x/QuorinDesktopNativeLifecycle-a");
  auto wrong_case = make("quorindesktopnativelifecycle-a");
  auto short_name = make("QuorinDesktopNativeLifecycle");
  auto open_to_others = make("QuorinDesktopNativeLifecycle-open");
  // Name and place of this folder are right, so the write bit for others is the only ground for
  // refusing it.
  fs::permissions(open_to_others, fs::perms::others_write, fs::perm_options::add);
  for (const fs::path& p : {nested, wrong_case, short_name, open_to_others, temp / "QuorinDesktopNativeLifecycle-missing"})
    EXPECT_EQ(check_lifecycle_directory(p.c_str(), temp), std::nullopt) << p;
  EXPECT_EQ(check_lifecycle_directory(nullptr, temp), std::nullopt);
  // a matching name outside the temporary folder
  char other[] = "/tmp/quorin-other-XXXXXX";
  // mkdtemp fills the template in place and returns it; the parent of outside is therefore the
  // folder to delete at the end.
  fs::path outside = fs::path(mkdtemp(other)) / "QuorinDesktopNativeLifecycle-x";
  fs::create_directories(outside);
  EXPECT_EQ(check_lifecycle_directory(outside.c_str(), temp), std::nullopt);
  fs::remove_all(outside.parent_path());
}

TEST_F(TestDirectory, FollowsLinksAndUsesTheResolvedPath) {
  auto real = make("QuorinDesktopNativeLifecycle-real");
  auto elsewhere = make("elsewhere");
  fs::create_directory_symlink(real, elsewhere / "link");
  EXPECT_EQ(check_lifecycle_directory((elsewhere / "link").c_str(), temp), fs::canonical(real));
  // a link named like a test directory that leads one level deeper is refused
  auto deep = make("elsewhere/deeper");
  // The link resolves to temp/elsewhere/deeper, whose parent is not temp, and its own matching
  // name does not help.
  fs::create_directory_symlink(deep, temp / "QuorinDesktopNativeLifecycle-link");
  EXPECT_EQ(check_lifecycle_directory((temp / "QuorinDesktopNativeLifecycle-link").c_str(), temp), std::nullopt);
}

TEST_F(TestDirectory, NeedsTestMode) {
  auto dir = make("QuorinDesktopNativeLifecycle-env");
  // TMPDIR makes the fixture's folder the temporary folder of this process, so that dir counts as
  // a direct child.
  setenv("TMPDIR", temp.c_str(), 1);
  setenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_DIRECTORY", dir.c_str(), 1);
  setenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST", "1", 1);
  EXPECT_EQ(isolated_lifecycle_directory(), fs::canonical(dir));
  setenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST", "true", 1);
  EXPECT_EQ(isolated_lifecycle_directory(), std::nullopt);
  // Environment variables outlive a test, so they are cleared for the tests that run after it in
  // this process.
  unsetenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST");
  unsetenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_DIRECTORY");
  unsetenv("TMPDIR");
}
