/*
 * Follows pasted media from base64 text to an entry in the store. stage_clipboard_file() limits
 * the length of the text, checks the media type, decodes, checks the decoded size, fits the file
 * name to the type and registers the bytes in memory. The first failing step decides the message,
 * so most rows are built to pass the earlier steps. The last two tests call the name sanitising
 * and the base64 decoding on their own.
 */
#include "support/encoding.hpp"
#include "support/sha256.hpp"
#include "uploads_fixture.hpp"

namespace qu = quorin::uploads;
namespace qs = quorin::support;

class Staging : public quorin::testing::UploadsTest {};

namespace {
// Takes the decoded length; the text comes out about a third longer.
std::string b64(std::size_t n, char fill = 'a') { return qs::base64_encode(std::string(n, fill)); }
}  // namespace

TEST_F(Staging, ChecksRunInTheirOrder) {
  struct Case {
    std::string content_type;
    std::string data;
    std::string expected;
  };
  // One character over the text limit of 34,000,000, so it is refused without being decoded.
  const std::string too_long(34'000'001, 'A');
  // 25,000,001 bytes encode to 33,333,336 characters, which is below the text limit, so that row
  // is caught after decoding. Text made of blanks trims to nothing and counts as empty, not as
  // invalid. Inner line breaks, missing padding and the URL alphabet are invalid.
  const Case cases[] = {
      {"image/heic", too_long, "Das eingefügte Medium ist größer als 25 MB."},  // size before type
      {"image/jpg", "!!", "Dieses Bild- oder Videoformat wird nicht unterstützt."},  // type before decoding
      {"image/heic", b64(3), "Dieses Bild- oder Videoformat wird nicht unterstützt."},
      {"audio/mpeg", b64(3), "Dieses Bild- oder Videoformat wird nicht unterstützt."},
      {"image/png; charset=x", b64(3), "Dieses Bild- oder Videoformat wird nicht unterstützt."},
      {"image/png", "YWJj\nYWJj", "Das eingefügte Medium ist ungültig."},
      {"image/png", "YWI", "Das eingefügte Medium ist ungültig."},
      {"image/png", "-_-_", "Das eingefügte Medium ist ungültig."},
      {"image/png", "", "Das eingefügte Medium ist leer oder größer als 25 MB."},
      {"image/png", " \n\t ", "Das eingefügte Medium ist leer oder größer als 25 MB."},
      {"image/png", b64(25'000'001), "Das eingefügte Medium ist leer oder größer als 25 MB."},
  };
  for (const auto& c : cases) {
    auto r = qu::stage_clipboard_file({"x.png", c.content_type, c.data}, state);
    ASSERT_FALSE(r.has_value()) << c.content_type;
    // Prints 20 characters at most, since some rows hold more than 33 million.
    EXPECT_EQ(r.error(), c.expected) << c.content_type << " " << c.data.substr(0, 20);
  }
  EXPECT_EQ(size(), 0u);
}

TEST_F(Staging, AcceptedContentIsRegisteredInMemory) {
  // 33,999,996 + 4 characters just pass the text limit and decode to 25,499,999 bytes, which the
  // second size check refuses.
  const std::string exact(34'000'000 - 4, 'A');  // 34,000,000 bytes with the padding below
  auto big = qu::stage_clipboard_file({"", "image/png", exact + "AAA="}, state);
  EXPECT_EQ(big.error(), "Das eingefügte Medium ist leer oder größer als 25 MB.");  // passed steps 1 to 3

  // Type and data may carry blanks around them, and the type may be in capitals. The extension
  // follows the type, so .JPG becomes .png.
  auto r = qu::stage_clipboard_file({"Foto.JPG", "  IMAGE/PNG ", qs::base64_encode("abc") + "\n"}, state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->upload_token.size(), 43u);
  EXPECT_EQ(r->file_name, "Foto.png");
  EXPECT_EQ(r->content_type, "image/png");
  EXPECT_EQ(r->size_bytes, 3u);
  EXPECT_EQ(r->sha256, qs::sha256_hex("abc"));
  // Equal content is not merged: the digest matches, but a second token is issued.
  auto again = qu::stage_clipboard_file({"Foto.JPG", "image/png", qs::base64_encode("abc")}, state);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->upload_token, r->upload_token);
  EXPECT_EQ(again->sha256, r->sha256);

  // Taken after both staging calls, because registering needs this mutex too.
  std::lock_guard lock(state.uploads->mutex);
  const auto& entry = state.uploads->value.at(r->upload_token);
  EXPECT_EQ(*std::get<qu::SharedBytes>(entry.source), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(entry.expires_at, in(600));
  EXPECT_EQ(entry.file_name, "Foto.png");
}

TEST_F(Staging, ExactlyTwentyFiveMillionBytesPass) {
  // The decoded limit is inclusive.
  auto r = qu::stage_clipboard_file({"v.webm", "video/webm", b64(25'000'000)}, state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->size_bytes, 25'000'000u);
}

TEST_F(Staging, StagedNamesTakeTheExtensionOfTheType) {
  struct Case {
    std::string suggested;
    std::string type;
    std::string staged;
  };
  // The name is sanitised first, then its last extension is replaced. "öäü.png" shrinks to ".png",
  // which counts as a name without an extension and gets a second one. Where nothing usable is
  // left, as with "..", the default name steps in. The cut to 160 characters comes before the
  // extension, so the longest row ends at 164.
  const Case cases[] = {
      {"", "image/png", "quorin-medium.png"},
      {"äöü !", "image/gif", "quorin-medium.gif"},
      {"clip.jpg", "video/mp4", "clip.mp4"},
      {"a.b.c.jpeg", "image/webp", "a.b.c.webp"},
      {"öäü.png", "image/png", ".png.png"},
      {"..", "video/quicktime", "quorin-medium.mov"},
      {"noext", "image/jpeg", "noext.jpg"},
      {std::string(200, 'z'), "image/png", std::string(160, 'z') + ".png"},
  };
  for (const auto& c : cases) {
    auto r = qu::stage_clipboard_file({c.suggested, c.type, qs::base64_encode("x")}, state);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->file_name, c.staged) << c.suggested;
  }
}

TEST_F(Staging, StoreRefusalIsTheAnswer) {
  // The request itself is valid, so the full store is the sole reason for the refusal, and its
  // message is passed on unchanged.
  for (int i = 0; i < 64; ++i) add(file_entry());
  auto r = qu::stage_clipboard_file({"a.png", "image/png", qs::base64_encode("x")}, state);
  EXPECT_EQ(r.error(), qu::kTooManyFiles);
}

TEST(SanitizeFileName, KeepsOnlyTheSafeAsciiCharacters) {
  // Dropped characters leave no gap or replacement. The literal before "d" is split because
  // "\x01d" would be read as one hex escape. The fallback is returned as given, including its
  // space.
  const std::pair<std::string, std::string> cases[] = {
      {"Bericht 2024 (final).pdf", "Bericht2024final.pdf"},
      {"../../etc/passwd", "....etcpasswd"},
      {"a\\b\r\nc\x01" "d", "abcd"},
      {"-._", "-._"},
      {"Ünïcödé", "ncd"},
      {"", "fallback ok"},
      {"   ", "fallback ok"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(qu::sanitize_file_name(in, "fallback ok"), out) << in;
  // The cut is at 160 characters, so the final "b" is lost.
  EXPECT_EQ(qu::sanitize_file_name(std::string(170, 'a') + "b", "f"), std::string(160, 'a'));
}

TEST(Base64Trimmed, AcceptsOnlyCanonicalStandardBase64) {
  // "YR==" carries the same byte as "YQ==" but has leftover bits that are not zero; refusing it
  // leaves one spelling for each content. The empty text is a success with no bytes, unlike
  // nullopt.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"YWJj", "abc"},      {"YWI=", "ab"},          {"YQ==", "a"},           {" \r\nYWJj\n ", "abc"},
      {"", ""},             {"YWJ", std::nullopt},   {"YQ", std::nullopt},    {"YQ=", std::nullopt},
      {"YQ===", std::nullopt}, {"YR==", std::nullopt}, {"YWI==", std::nullopt}, {"YW=I", std::nullopt},
      {"YW Jj", std::nullopt}, {"YW\nJj", std::nullopt}, {"+/+/", "\xfb\xff\xbf"}, {"-_-_", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    // Whole, and split into pieces at every place (as a long text of the page arrives).
    std::vector<quorin::support::TextPieces> forms = {quorin::support::TextPieces(in)};
    // Two cuts make three pieces, empty ones included. Four characters give 15 splits, so with the
    // whole text 16 forms must agree, even where padding or a group of four is torn apart.
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
      for (std::size_t cut2 = cut; cut2 <= in.size(); ++cut2)
        forms.emplace_back(std::vector<std::string>{in.substr(0, cut), in.substr(cut, cut2 - cut), in.substr(cut2)});
    }
    for (auto& form : forms) {
      // The decoder receives the pieces by move, so a form is used once and the messages print the
      // original text.
      auto r = qu::decode_base64_trimmed(std::move(form));
      if (!out) {
        EXPECT_FALSE(r.has_value()) << in;
        continue;
      }
      ASSERT_TRUE(r.has_value()) << in;
      EXPECT_EQ(std::string(r->begin(), r->end()), *out) << in;
    }
  }
}
