/*
 * Checks how the paths returned by a file dialog become upload tokens. pick_files() builds the
 * dialog request for the kind of pick, inspects the chosen paths for name, type, size and digest,
 * and registers them once the inspection of the whole pick has succeeded. A bad path therefore
 * leaves the store untouched, while a store that fills up during registration keeps what already
 * went in. The fake dialog records its requests, and the inspection is also tested without a
 * dialog.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/test_files.hpp"
#include "support/sha256.hpp"
#include "uploads_fixture.hpp"

namespace qu = quorin::uploads;
namespace qt = quorin::testing;
namespace fs = std::filesystem;

class Pickers : public qt::UploadsTest {
 protected:
  fs::path file(const std::string& name, const std::string& text = "content") {
    const fs::path p = dir.path() / name;
    qt::write_file(p, text);
    return p;
  }
  // A dialog that answers these items and remembers what it was asked.
  qu::FileDialog answering(std::vector<fs::path> items) {
    // The items are copied into the lambda, but asked is reached through this, so the dialog must
    // not outlive the fixture.
    return [this, items](const qu::FileDialogRequest& request) {
      asked.push_back(request);
      return items;
    };
  }

  qt::TempDir dir{"quorin-pickers"};
  std::vector<qu::FileDialogRequest> asked;
};

TEST_F(Pickers, CancelledDialogsAnswerNullOrAnEmptyList) {
  // An empty list from the dialog means cancelled. Single picks answer null and multiple picks an
  // empty array, and neither counts as an error.
  EXPECT_EQ(qu::pick_files(qu::PickKind::MediaFile, answering({}), state)->dump(), "null");
  EXPECT_EQ(qu::pick_files(qu::PickKind::DocumentFiles, answering({}), state)->dump(), "[]");
  EXPECT_EQ(size(), 0u);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asked[0].multiple);
  EXPECT_EQ(asked[0].filter_name, "Medien");
  EXPECT_TRUE(asked[1].multiple);
  EXPECT_EQ(asked[1].filter_name, "Dokumente, Bilder und Videos");
  EXPECT_EQ(asked[1].extensions.size(), 18u);
  EXPECT_EQ(qu::dialog_request_for(qu::PickKind::MessengerImage).extensions,
            (std::vector<std::string>{"jpg", "jpeg", "png", "webp", "gif"}));
}

TEST_F(Pickers, ASinglePickRegistersThePathBehindANewToken) {
  // The capital extension stays in the file name but still maps to image/jpeg.
  const auto p = file("Foto.JPG", "jpeg bytes");
  auto answer = qu::pick_files(qu::PickKind::MessengerImage, answering({p}), state);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto& r = *answer;
  EXPECT_EQ(r["fileName"], "Foto.JPG");
  EXPECT_EQ(r["contentType"], "image/jpeg");
  EXPECT_EQ(r["sizeBytes"], 10u);
  EXPECT_EQ(r["sha256"], quorin::support::sha256_hex("jpeg bytes"));
  const std::string token = r["uploadToken"];
  EXPECT_EQ(token.size(), 43u);
  std::lock_guard lock(state.uploads->mutex);
  // The store keeps the path and not the content, so the file is read again when it is uploaded.
  EXPECT_EQ(std::get<fs::path>(state.uploads->value.at(token).source), p);
}

TEST_F(Pickers, AMultiplePickKeepsTheFirstTwelveInOrderWithOneDeadline) {
  std::vector<fs::path> items;
  // File number i holds i bytes, so the size identifies the file as well as its name does. f0 is
  // empty and still accepted, because a pick does not refuse empty files.
  for (std::size_t i = 0; i < 15; ++i) items.push_back(file("f" + std::to_string(i) + ".txt", std::string(i, 'x')));
  auto answer = qu::pick_files(qu::PickKind::DocumentFiles, answering(items), state);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // f12 to f14 are dropped without an error.
  ASSERT_EQ(answer->size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ((*answer)[i]["fileName"], "f" + std::to_string(i) + ".txt");
    EXPECT_EQ((*answer)[i]["sizeBytes"], static_cast<unsigned>(i));
  }
  EXPECT_EQ(size(), 12u);
  // The fixture clock stands still during the pick, so a shared deadline is 600 seconds from now
  // for all of them.
  for (const auto& t : *timers.timers) EXPECT_EQ(t.deadline, in(600));
}

TEST_F(Pickers, FailuresRegisterNothingExceptWhatAFullStoreLeft) {
  // An empty path gets its own wording for single and for multiple picks.
  EXPECT_EQ(qu::pick_files(qu::PickKind::MediaFile, answering({fs::path()}), state).error(),
            "Der ausgewählte Dateipfad ist nicht verfügbar.");
  // The good first file must not be registered when a later one fails; the size check below would
  // show it.
  EXPECT_EQ(qu::pick_files(qu::PickKind::MediaFiles, answering({file("a.png"), fs::path()}), state).error(),
            "Ein ausgewählter Dateipfad ist nicht verfügbar.");
  EXPECT_EQ(qu::pick_files(qu::PickKind::MediaFiles, answering({file("a.png"), dir.path()}), state).error(),
            "Der ausgewählte Pfad ist keine Datei.");
  EXPECT_EQ(size(), 0u);

  for (int i = 0; i < 60; ++i) add(file_entry());
  std::vector<fs::path> six;
  for (int i = 0; i < 6; ++i) six.push_back(file("s" + std::to_string(i) + ".png"));
  // 60 entries leave room for four of the six. The fifth is refused, and the whole pick answers
  // with that error although four tokens now exist.
  EXPECT_EQ(qu::pick_files(qu::PickKind::MediaFiles, answering(six), state).error(), qu::kTooManyFiles);
  EXPECT_EQ(size(), 64u);  // four of this pick stay until they expire
}

TEST_F(Pickers, InspectionFollowsLinksAndReportsSystemErrors) {
  auto empty = qu::inspect_file(file("empty.bin", ""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size_bytes, 0u);
  // This is the SHA-256 digest of empty input, so an empty file is hashed like any other.
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  const auto target = file("target.pdf", "pdf");
  fs::create_symlink(target, dir.path() / "link.pdf");
  // The name comes from the link itself, the size from the file it points to.
  auto linked = qu::inspect_file(dir.path() / "link.pdf");
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->file_name, "link.pdf");
  EXPECT_EQ(linked->size_bytes, 3u);

  auto missing = qu::inspect_file(dir.path() / "gone.png");
  ASSERT_FALSE(missing.has_value());
  // Just the prefix is compared, because the rest is the system's own text. A missing file and a
  // locked one, further down, get different prefixes.
  EXPECT_TRUE(missing.error().starts_with("Datei konnte nicht gelesen werden: ")) << missing.error();

  const auto fifo = dir.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(qu::inspect_file(fifo).error(), "Der ausgewählte Pfad ist keine Datei.");

  // The byte 0xFF never occurs in valid UTF-8, so the name falls back to "upload", while the type
  // is still taken from the extension.
  auto odd = qu::inspect_file(file(std::string("bad\xff name.png")));
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->file_name, "upload");
  EXPECT_EQ(odd->content_type, "image/png");

  if (::geteuid() != 0) {  // root reads every file
    const auto locked = file("locked.txt");
    fs::permissions(locked, fs::perms::none);
    EXPECT_TRUE(qu::inspect_file(locked).error().starts_with("Datei konnte nicht geöffnet werden: "));
  }
}

// Type, size and digest come from the one opened descriptor: only a regular file whose bytes are
// exactly the size it reports is registered.
TEST_F(Pickers, OnlyARegularFileOfItsReportedSizeIsInspected) {
  const auto fifo = dir.path() / "swapped.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<fs::path, std::string_view> cases[] = {
      {fifo, qu::kNotAFile},                       // no writer: the open must not wait for one
      {dir.path(), qu::kNotAFile},
      {"/dev/zero", qu::kNotAFile},                // endless: never hashed
      {"/proc/self/status", qu::kChangedWhileRead},  // reports 0 bytes but holds more
  };
  for (const auto& [path, error] : cases) {
    EXPECT_EQ(qt::error_of(qu::inspect_file(path)), error) << path;
    EXPECT_EQ(qt::error_of(qu::pick_files(qu::PickKind::DocumentFile, answering({path}), state)), error)
        << path;
    // The valid ok.txt comes first, so registering file by file during the inspection would leave
    // it in the store.
    EXPECT_EQ(qt::error_of(qu::pick_files(qu::PickKind::DocumentFiles, answering({file("ok.txt"), path}), state)), error)
        << path;
  }
  EXPECT_EQ(size(), 0u);
  // No timer either: this rules out entries that were registered and then taken back, since their
  // expiry tasks would still be listed.
  EXPECT_TRUE(timers.timers->empty());
}

TEST(ContentTypeForPath, ByTheLastExtensionInAnyCase) {
  // What counts is the text after the last dot of the final path component. "a.tar.gz" is looked
  // up as gz, the dot in "/dir.png/file" belongs to a directory, and ".heic" is a name without an
  // extension. Whatever is not recognised becomes application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"a.JPG", "image/jpeg"},        {"a.jpeg", "image/jpeg"},
      {"a.Heic", "image/heic"},       {"a.m4v", "video/mp4"},
      {"a.MOV", "video/quicktime"},   {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"a.csv", "text/csv"},          {"a.txt", "text/plain"},
      {"a.rtf", "application/rtf"},   {"a.tar.gz", "application/octet-stream"},
      {"noext", "application/octet-stream"}, {"ends.", "application/octet-stream"},
      {".heic", "application/octet-stream"}, {"/dir.png/file", "application/octet-stream"},
      {"a.p\xffng", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(qu::content_type_for_path(path), type) << path;
}
