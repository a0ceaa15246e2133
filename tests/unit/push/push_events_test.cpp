/*
 * Exercises the push event reader, writer and cleanup against real files in a temporary folder.
 * The fixture creates the event folder below its TempDir, and most tests write files there, call
 * take() and compare both the JSON array it returns and what is left on disk. Taking consumes
 * events, so the order of calls within a test matters: a later take() sees what the earlier ones
 * left. The writer test points the fixture at the writer's own folder and reads the events back
 * through the same path. The cleanup test looks at file type, age, owner and name together.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "fixtures/test_files.hpp"
#include "push/push_events.hpp"

namespace qp = quorin::push;
namespace fs = std::filesystem;
using quorin::testing::read_file;
using quorin::testing::write_file;
using Json = nlohmann::json;

class PushEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = dir.path() / "Quorin" / "Push" / "events";
    fs::create_directories(folder);
  }
  // Going through text turns the reader's result into the JSON type the expectations use. On an
  // error the failure is recorded and null comes back, which equals none of the expected arrays.
  Json take() {
    auto r = qp::take_push_events(folder);
    EXPECT_TRUE(r) << r.error();
    return r ? quorin::json::Json::parse(r->dump()) : Json();
  }
  // symlink_status looks at the entry itself, so a link counts as present whatever its target is.
  bool exists(const char* name) { return fs::exists(fs::symlink_status(folder / name)); }

  quorin::testing::TempDir dir{"quorin-push-events"};
  fs::path folder;
};

TEST(PushEventNames, OnlyTheExactJsonExtension) {
  // At least one character must stand before ".json": "..json" passes with "." as its stem, while
  // ".json" alone does not.
  for (const char* name : {"a.json", "x.y.json", "..json", "-.json"}) EXPECT_TRUE(qp::is_event_file_name(name)) << name;
  for (const char* name : {".json", "a.JSON", "a.Json", "a.json.tmp", "a.json.", "json", "a", "a.jso"})
    EXPECT_FALSE(qp::is_event_file_name(name)) << name;
}

TEST(PushEventsFolder, FromTheUserDataFolder) {
  // Copied into a string before the first setenv, because the pointer from getenv need not stay
  // valid once the variable changes.
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  // An absolute XDG_DATA_HOME is used as the base directly.
  EXPECT_EQ(qp::push_events_folder(), fs::path("/data/home/Quorin/Push/events"));
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/home/u", 1);
  // A relative XDG_DATA_HOME is ignored, and the path falls back to .local/share below HOME.
  EXPECT_EQ(qp::push_events_folder(), fs::path("/home/u/.local/share/Quorin/Push/events"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "", 1);
  // An empty HOME counts as no home at all; it must not lead to a path starting at the root.
  EXPECT_EQ(qp::push_events_folder(), std::unexpected(std::string(qp::kNoDataFolderText)));
  ::unsetenv("HOME");
  EXPECT_EQ(qp::take_native_push_events(), std::unexpected(std::string(qp::kNoDataFolderText)));
  ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(PushEvents, MissingFolderOrAFileThereIsEmpty) {
  // A missing folder means no events rather than an error, and asking once does not change the
  // second answer.
  fs::remove_all(folder);
  EXPECT_EQ(take(), Json::array());
  EXPECT_EQ(take(), Json::array());
  // The same path is now a regular file; the reader must neither fail on it nor remove it.
  write_file(folder, "{}");
  EXPECT_EQ(take(), Json::array());
  EXPECT_TRUE(fs::is_regular_file(folder));
}

TEST_F(PushEvents, TakesOnlyRegularJsonFilesInByteOrderAndDeletesThem) {
  for (const char* name : {"b.txt", "c.JSON", ".json", "d.json.tmp"}) write_file(folder / name, "{}");
  write_file(folder / "a.json", R"({"activation":"clicked","deepLink":"quorin://chats"})");
  write_file(folder / "9.json", "42");
  write_file(folder / "10.json", "\"text\"\n");
  write_file(folder / "B.json", "[1,{\"b\":null}]\r\n\t ");
  // The folder, the link and the pipe have acceptable names, so their type is what keeps them out.
  // A blocking open of a pipe without a writer would hang, so the reader must not wait on it
  // either.
  fs::create_directory(folder / "x.json");
  fs::create_symlink(dir.path() / "outside.json", folder / "link.json");
  write_file(dir.path() / "outside.json", "{\"outside\":true}");
  ::mkfifo((folder / "pipe.json").c_str(), 0600);

  // byte order: 10.json, 9.json, B.json, a.json
  EXPECT_EQ(take(), Json::parse(R"(["text",42,[1,{"b":null}],{"activation":"clicked","deepLink":"quorin://chats"}])"));
  for (const char* gone : {"a.json", "9.json", "10.json", "B.json"}) EXPECT_FALSE(exists(gone)) << gone;
  for (const char* kept : {"b.txt", "c.JSON", ".json", "d.json.tmp", "x.json", "link.json", "pipe.json"})
    EXPECT_TRUE(exists(kept)) << kept;
  EXPECT_TRUE(fs::exists(dir.path() / "outside.json"));
  // The seven entries that were kept are still there and still yield nothing.
  EXPECT_EQ(take(), Json::array());
}

TEST_F(PushEvents, AHundredPerCall) {
  for (int i = 0; i < 150; ++i) {
    char name[16];
    // The zero padding makes byte order equal number order; unpadded, 10.json would come before
    // 9.json.
    std::snprintf(name, sizeof name, "%03d.json", i);
    write_file(folder / name, std::to_string(i));
  }
  // Declarators are initialised from left to right, so first gets files 000 to 099 and second gets
  // 100 to 149.
  Json first = take(), second = take();
  ASSERT_EQ(first.size(), 100u);
  ASSERT_EQ(second.size(), 50u);
  EXPECT_EQ(first.front(), 0);
  EXPECT_EQ(first.back(), 99);
  EXPECT_EQ(second.front(), 100);
  EXPECT_EQ(second.back(), 149);
  EXPECT_EQ(take(), Json::array());
}

TEST_F(PushEvents, ABadFileEndsTheCallAndIsSetAside) {
  // Each content breaks the rule of one clean JSON value per file in its own way: a byte order
  // mark, a second value, trailing text, no JSON, no bytes, an invalid UTF-8 sequence, a repeated
  // key.
  struct Case {
    const char* content;
  } cases[] = {{"\xEF\xBB\xBF{}"}, {"{} {}"}, {"{} x"}, {"not json"}, {""}, {"\"\xC3\x28\""}, {"{\"a\":1,\"a\":2}"}};
  for (const auto& c : cases) {
    write_file(folder / "m.json", c.content);
    write_file(folder / "z.json", "{}");
    auto r = qp::take_push_events(folder);
    // Must stop the test here, since error() may not be read from a result that holds a value.
    ASSERT_FALSE(r) << c.content;
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(exists("m.json")) << c.content;
    // Each round uses the name m.json again, so setting it aside has to replace the copy from the
    // round before; otherwise this would read old content.
    EXPECT_EQ(read_file(folder / "rejected" / "m.json"), c.content);
    EXPECT_TRUE(exists("z.json")) << c.content;  // files after it are not touched in this call
    // Takes z.json, which also empties the folder for the next round.
    EXPECT_EQ(take(), Json::parse("[{}]")) << c.content;
  }
  // a file too large for the main thread fails like a bad one
  write_file(folder / "m.json", "\"" + std::string(qp::kMaxEventFileBytes, 'a') + "\"");
  // The text is valid JSON of kMaxEventFileBytes + 2 bytes, counting the quotes, so its size is
  // the one reason to refuse it.
  EXPECT_FALSE(qp::take_push_events(folder));
  EXPECT_FALSE(exists("m.json"));
  EXPECT_TRUE(fs::exists(folder / "rejected" / "m.json"));
  struct stat st {};
  ASSERT_EQ(::stat((folder / "rejected").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A file that can never be read must not hold back every activation published after it.
TEST_F(PushEvents, ABadFileBetweenTwoGoodOnesDoesNotBlockTheSecond) {
  write_file(folder / "1.json", R"({"activation":"clicked","deepLink":"quorin://first"})");
  write_file(folder / "2.json", "{\"activation\":");
  write_file(folder / "3.json", R"({"activation":"clicked","deepLink":"quorin://second"})");
  // Event 1 was already taken when 2.json failed, so the call answers with it instead of an error.
  // It must also set 2.json aside in the same call, or the next one would start at the bad file
  // and fail.
  EXPECT_EQ(take(), Json::parse(R"([{"activation":"clicked","deepLink":"quorin://first"}])"));
  EXPECT_EQ(take(), Json::parse(R"([{"activation":"clicked","deepLink":"quorin://second"}])"));
  EXPECT_EQ(take(), Json::array());
  EXPECT_TRUE(fs::exists(folder / "rejected" / "2.json"));
  EXPECT_EQ(read_file(folder / "rejected" / "2.json"), "{\"activation\":");
}

// Where nothing can be set aside, the failing file stays, the events before it still arrive and
// later calls pass it by; a new file under its name is read again.
TEST_F(PushEvents, AFileThatCannotBeSetAsideIsPassedByAfterwards) {
  // A regular file under the name "rejected" keeps the folder from being created, so the move
  // cannot succeed.
  write_file(folder / "rejected", "a file where the folder would be");
  write_file(folder / "a.json", "1");
  write_file(folder / "m.json", "broken");
  write_file(folder / "z.json", "2");
  EXPECT_EQ(take(), Json::parse("[1]"));
  EXPECT_FALSE(exists("a.json"));
  EXPECT_TRUE(exists("m.json"));
  EXPECT_EQ(take(), Json::parse("[2]"));
  // y.json sorts after m.json, so the reader has to pass the broken file once more to reach it.
  write_file(folder / "y.json", "3");
  EXPECT_EQ(take(), Json::parse("[3]"));
  EXPECT_EQ(read_file(folder / "m.json"), "broken") << "left where it is";

  // The new file has the old name, so the reader cannot remember a failed file by its name alone.
  fs::remove(folder / "m.json");
  write_file(folder / "m.json", "4");
  EXPECT_EQ(take(), Json::parse("[4]"));
  EXPECT_EQ(take(), Json::array());
}

TEST_F(PushEvents, WriterMakesWholeFilesThatSortInOrder) {
  // Several parents of this folder do not exist yet; the writer has to create them.
  fs::path fresh = dir.path() / "data" / "Quorin" / "Push" / "events";
  auto first = qp::write_push_event(fresh, quorin::json::OrderedJson{{"activation", "clicked"}, {"deepLink", "quorin://a"}});
  auto second = qp::write_push_event(fresh, quorin::json::OrderedJson(7));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The reader sorts by name, so names must rise strictly even for two events written directly
  // after each other.
  EXPECT_LT(first->filename().string(), second->filename().string());
  EXPECT_EQ(read_file(*first), "{\"activation\":\"clicked\",\"deepLink\":\"quorin://a\"}\n");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(fresh)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2u);  // no temporary left behind
  // Points take() at the writer's folder, so the round trip goes through the real reader.
  folder = fresh;
  EXPECT_EQ(take(), Json::parse(R"([{"activation":"clicked","deepLink":"quorin://a"},7])"));
}

// Temporaries that a writer killed before its rename left behind go at start: only old regular
// files of this user with the writer's temporary name; links, folders, young files, foreign files
// and other names stay.
TEST_F(PushEvents, StaleTemporariesOfKilledWritersGo) {
  // A finished event's name. The temporaries below put a dot before it and a dot with six
  // characters after it.
  const std::string stamp = "00000001700000000000-0123456789abcdef.json";
  // Sets both times far into the past. AT_SYMLINK_NOFOLLOW ages a link itself, not the file it
  // points to.
  const auto old = [](const fs::path& p) {
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  struct Case {
    std::string name;
    enum Kind { file, young, link, folder, foreign } kind;
    bool goes;
  };
  const Case cases[] = {
      {"." + stamp + ".aB3xYz", Case::file, true},
      {"." + stamp + ".Qq0000", Case::young, false},
      {"." + stamp + ".Lnk001", Case::link, false},
      {"." + stamp + ".Dir001", Case::folder, false},
      {"." + stamp + ".Frn001", Case::foreign, false},
      {stamp, Case::file, false},                       // an event itself
      {"." + stamp + ".ab-cde", Case::file, false},     // not mkstemp's letters
      {"." + stamp + ".abcde", Case::file, false},      // too short
      {".notes.txt.aB3xYz", Case::file, false},         // not an event's temporary
  };
  const fs::path outside = folder.parent_path() / "outside.json";
  write_file(outside, "{}");
  // The link's target is old as well, so a cleanup that followed the link would find a file old
  // enough to delete.
  old(outside);
  for (const auto& c : cases) {
    const fs::path p = folder / c.name;
    switch (c.kind) {
      case Case::link: fs::create_symlink(outside, p); break;
      case Case::folder: fs::create_directory(p); break;
      default: write_file(p, "{\"activation\":");
    }
    // Giving a file to another user needs the privilege to change owners, so the test must run
    // with it. The -1 leaves the group as it is.
    if (c.kind == Case::foreign) ASSERT_EQ(::chown(p.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
    // Ageing has to follow the write, which would renew the modification time.
    if (c.kind != Case::young) old(p);
  }
  EXPECT_EQ(qp::remove_stale_event_temporaries(folder), 1u);
  for (const auto& c : cases) EXPECT_EQ(fs::symlink_status(folder / c.name).type() == fs::file_type::not_found, c.goes) << c.name;
  EXPECT_TRUE(fs::exists(outside)) << "a link is never followed";
  fs::remove(outside);
}
