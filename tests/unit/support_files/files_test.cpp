/*
 * Tests two file helpers on real descriptors and files: one writes a whole buffer to a descriptor,
 * the other replaces a file by way of a temporary one. The replace test runs in its own temporary
 * folder and counts the entries there, so a temporary left behind shows up as a wrong count.
 */
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "fixtures/test_files.hpp"

namespace fs = std::filesystem;
namespace qs = quorin::support;

namespace {

// Counts hidden names too, so a leftover ".t." file is seen, but does not descend into subfolders.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(Files, WriteAllWritesEverythingThroughShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data(1 << 20, 'q');  // larger than a pipe's buffer
  std::string got;
  // The reader must run beside the writer: with nobody emptying the pipe, the write would block
  // for good once the buffer is full.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(qs::write_all(fds[1], data));
  ::close(fds[1]);
  // The reader's loop ends only when read returns 0, which needs the write end closed first;
  // otherwise this join would hang.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, data);
  EXPECT_FALSE(qs::write_all(-1, "x"));
}

TEST(Files, ReplaceAtomicallyKeepsModeAndLeavesNoTemporary) {
  quorin::testing::TempDir temp("quorin-files");
  ASSERT_FALSE(temp.path().empty());
  const fs::path dir = temp.path();
  const fs::path target = dir / "t";
  quorin::testing::write_file(target, "old");

  ASSERT_TRUE(qs::replace_file_atomically(target, (dir / ".t.XXXXXX").string(), "new content"));
  EXPECT_EQ(quorin::testing::read_file(target), "new content");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits. No mode was passed, so 0600 is the default.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_TRUE(qs::replace_file_atomically(target, (dir / ".t.XXXXXX").string(), "x", 0755));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(entries(dir), 1u);

  // A folder that does not exist: nothing can be created.
  auto missing = qs::replace_file_atomically(dir / "no" / "t", (dir / "no" / ".t.XXXXXX").string(), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), qs::ReplaceError::create);
  // The rename fails (a non-empty folder stands at the target): the temporary is removed.
  fs::create_directories(dir / "busy" / "inside");
  auto busy = qs::replace_file_atomically(dir / "busy", (dir / ".busy.XXXXXX").string(), "x");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), qs::ReplaceError::write);
  // The file "t" and the folder "busy"; "inside" lies one level deeper and is not counted.
  EXPECT_EQ(entries(dir), 2u);
}
