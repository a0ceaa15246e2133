/*
 * Exercises the rules for single fields: identifiers, page queries, form encoding, timestamps and
 * text measures. Many of the calls return either a value or an error text, and the tables fold
 * both into one string, so accepted and refused inputs are compared the same way. Messages are
 * matched byte for byte, so rewording one in the library fails these tests. The tests share a
 * constant and a helper but no mutable state.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "automation_protocol/field_rules.hpp"

namespace ap = quorin::automation_protocol;

namespace {

// The literal is split after the dash because a hex escape takes every hex digit that follows;
// unsplit, \x93128 would be read as one escape.
const std::string kId = "Identifier must contain 1\xE2\x80\x93" "128 ASCII letters, digits, underscores or hyphens.";

std::string error_of(const ap::Check& c) { return c ? std::string("ok") : c.error(); }

TEST(AutomationFieldRules, Identifiers) {
  // Counts bytes, not characters: the en dash takes three bytes, so 76 visible characters give 78.
  EXPECT_EQ(kId.size(), 78u);
  EXPECT_EQ(std::string(ap::kIdentifierMessage), kId);
  for (const std::string& ok : {std::string("a"), std::string("A-1_b"), std::string(128, 'x')})
    EXPECT_TRUE(ap::check_identifier(ok)) << ok;
  // The NUL case passes its length, 3, since a plain literal would end at the NUL and leave the
  // valid ID "a".
  for (const std::string& bad : {std::string(""), std::string(129, 'x'), std::string("a.b"), std::string("a b"),
                                std::string("a/b"), std::string("\xC3\xA4"), std::string("a\0b", 3)})
    EXPECT_EQ(error_of(ap::check_identifier(bad)), kId) << bad;

  for (const char* reserved : {"folders", "FOLDERS", "Quarantine", "quarANTINE"})
    EXPECT_EQ(error_of(ap::check_file_id(reserved)), "Use a concrete file ID, not a reserved route.") << reserved;
  // Reserved names match only as a whole, so a shorter or longer neighbour stays usable.
  for (const char* ok : {"folder", "quarantined", "folders1"}) EXPECT_TRUE(ap::check_file_id(ok)) << ok;
  EXPECT_EQ(error_of(ap::check_file_id("a/b")), kId);
}

TEST(AutomationFieldRules, PageQuery) {
  struct Case {
    std::uint16_t limit;
    std::optional<std::string> cursor;
    std::string expected;
  };
  const std::string cursor4096(4096, 'c');
  // Limits 1 and 100 and a cursor of 4096 characters are the accepted extremes. An empty cursor
  // still writes cursor=, while an absent one writes nothing.
  const Case cases[] = {
      {50, "a b/c", "channels?limit=50&cursor=a+b%2Fc"},
      {1, std::nullopt, "channels?limit=1"},
      {100, "", "channels?limit=100&cursor="},
      {7, cursor4096, "channels?limit=7&cursor=" + cursor4096},
      {7, "\xC2\xA0", "channels?limit=7&cursor=%C2%A0"},  // U+00A0 is white space, not a control
      {0, std::nullopt, "Limit must be between 1 and 100."},
      {101, std::nullopt, "Limit must be between 1 and 100."},
      {65535, std::nullopt, "Limit must be between 1 and 100."},
      {0, "bad\ttab", "Limit must be between 1 and 100."},  // the limit is checked first
      {7, std::string(4097, 'c'), "Invalid pagination cursor."},
      {7, "a\tb", "Invalid pagination cursor."},
      {7, "a\nb", "Invalid pagination cursor."},
      {7, "a\xC2\x85", "Invalid pagination cursor."},  // U+0085
      {7, "a\x7F", "Invalid pagination cursor."},
      {7, std::string("a\0", 2), "Invalid pagination cursor."},
  };
  for (const auto& c : cases) {
    auto built = ap::build_page_query("channels", ap::Page{c.limit, c.cursor});
    EXPECT_EQ(built ? *built : built.error(), c.expected) << c.limit;
  }
  auto folder = ap::build_folder_query_pair("F1");
  ASSERT_TRUE(folder);
  auto files = ap::build_page_query("files", ap::Page{10, std::nullopt}, *folder);
  EXPECT_EQ(*files, "files?limit=10&folderId=F1");
  auto channel = ap::build_channel_query_pair("C1");
  ASSERT_TRUE(channel);
  EXPECT_EQ((*channel)[0].first, "channelId");
  EXPECT_EQ(ap::build_folder_query_pair("a/b").error(), kId);
  EXPECT_EQ(ap::build_channel_query_pair("").error(), kId);
}

// Node's URLSearchParams is the reference serialiser.
TEST(AutomationFieldRules, FormEncodingMatchesUrlSearchParams) {
  std::string input;
  for (int c = 1; c < 0x80; ++c) input += static_cast<char>(c);
  input += "\xC2\xA0\xC3\xA9\xE2\x80\x93\xF0\x9F\x98\x80";
  // Hex keeps the quotes, newlines and dollar signs in the input away from the shell; byte 0xC2
  // becomes c2.
  std::string hex;
  for (char ch : input) {
    // Going through unsigned char keeps bytes from 0x80 up from turning into negative table
    // indexes where char is signed.
    const auto b = static_cast<unsigned char>(ch);
    static constexpr char digits[] = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  // The script decodes the hex and serialises it under the key k, then slice(2) drops the leading
  // k=.
  const std::string command =
      "node -e 'const p=new URLSearchParams();p.append(\"k\",Buffer.from(process.argv[1],\"hex\").toString());"
      "process.stdout.write(p.toString().slice(2))' " + hex + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string expected;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) expected.append(buffer, n);
  // Without node the shell exits non-zero, which skips the test instead of failing it. The skip
  // returns here, so the comparisons below run only where node works.
  if (pclose(pipe) != 0 || expected.empty()) GTEST_SKIP() << "node is not available";
  EXPECT_EQ(ap::form_encode(input), expected);
  EXPECT_EQ(ap::form_encode("  hello world "), "++hello+world+");
}

TEST(AutomationFieldRules, Timestamps) {
  struct Case {
    const char* input;
    const char* normalized;  // nullptr: refused
  };
  // Output is in UTC with the offset subtracted: 23:59:59 at -23:59 becomes 23:58:59 the next day,
  // which is 1 March after a leap 29 February. Fractions are written with 3, 6 or 9 digits, so .5
  // becomes .500, an all-zero one disappears and digits past the ninth are cut. Years outside 0000
  // to 9999 carry a sign.
  const Case cases[] = {
      {"2025-01-01T00:00:00Z", "2025-01-01T00:00:00+00:00"},
      {"2025-01-01 00:00:00+02:00", "2024-12-31T22:00:00+00:00"},
      {"2025-01-01t00:00:00z", "2025-01-01T00:00:00+00:00"},
      {"2025-01-01T00:00:00.123456+00:00", "2025-01-01T00:00:00.123456+00:00"},
      {"2025-03-01T10:15:00.250+01:00", "2025-03-01T09:15:00.250+00:00"},
      {"2025-03-01T10:15:00.5-05:30", "2025-03-01T15:45:00.500+00:00"},
      {"2025-03-01T10:15:00.000+00:00", "2025-03-01T10:15:00+00:00"},
      {"2025-03-01T10:15:00.1234567891234Z", "2025-03-01T10:15:00.123456789+00:00"},
      {"2025-03-01T10:15:00.000001000Z", "2025-03-01T10:15:00.000001+00:00"},
      {"2024-02-29T23:59:59-23:59", "2024-03-01T23:58:59+00:00"},
      {"0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00+00:00"},
      {"9999-12-31T23:30:00-01:00", "+10000-01-01T00:30:00+00:00"},
      {"2025-01-01T00:00:00", nullptr},
      {"2025-02-30T00:00:00Z", nullptr},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2025-13-01T00:00:00Z", nullptr},
      {"2025-01-01T24:00:00Z", nullptr},
      {"2025-01-01T23:60:00Z", nullptr},
      {"2025-01-01T23:59:60Z", nullptr},
      {"2025-01-01T00:00:00+24:00", nullptr},
      {"2025-01-01T00:00:00+01:60", nullptr},
      {"2025-01-01T00:00:00.Z", nullptr},
      {"2025-01-01T00:00:00Z ", nullptr},
      {" 2025-01-01T00:00:00Z", nullptr},
      {"2025-01-01T00:00:00+0100", nullptr},
      {"2025-1-01T00:00:00Z", nullptr},
      {"2025-01-01X00:00:00Z", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto normalized = ap::normalize_timestamp(c.input);
    if (c.normalized) {
      // The fallback makes an unexpected refusal show up as a mismatch instead of a read of a
      // missing value.
      EXPECT_EQ(normalized.value_or("refused"), c.normalized) << c.input;
    } else {
      EXPECT_EQ(normalized ? *normalized : normalized.error(), "Invitation expiry must include its time zone.")
          << c.input;
    }
  }
  // Instants compare by UTC, not by the written local time.
  auto a = ap::parse_rfc3339("2025-01-01T10:00:00+01:00");
  auto b = ap::parse_rfc3339("2025-01-01T09:00:00Z");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == *b);
  // The written offset is kept, 60 minutes here, although equality ignores it.
  EXPECT_EQ(a->offsetMinutes, 60);
}

TEST(AutomationFieldRules, TextMeasures) {
  EXPECT_EQ(ap::utf16_length(""), 0u);
  EXPECT_EQ(ap::utf16_length("ab"), 2u);
  EXPECT_EQ(ap::utf16_length("\xC3\xA9\xE2\x80\x93"), 2u);
  EXPECT_EQ(ap::utf16_length("\xF0\x9F\x98\x80"), 2u);  // above U+FFFF counts two
  // A byte that is not valid UTF-8 counts as one unit.
  EXPECT_EQ(ap::utf16_length("\xFF"), 1u);

  // Every White_Space character is trimmed at both ends; others stay.
  const char* spaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
                          "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* s : spaces) {
    EXPECT_EQ(ap::trim_white_space(std::string(s) + "a b" + s), "a b") << s;
    EXPECT_TRUE(ap::has_white_space_or_control(std::string("x") + s));
  }
  for (const char* kept : {"\xE2\x80\x8B", "\xE1\xA0\x8E", "\xEF\xBB\xBF", "\xFF"}) {  // U+200B, U+180E, U+FEFF
    EXPECT_EQ(ap::trim_white_space(std::string(kept) + "a"), std::string(kept) + "a");
    EXPECT_FALSE(ap::has_white_space_or_control(kept));
  }
  EXPECT_EQ(ap::trim_white_space(" \xC2\xA0 "), "");
  EXPECT_TRUE(ap::has_control("a\x1F"));
  EXPECT_TRUE(ap::has_control("a\xC2\x9F"));
  EXPECT_FALSE(ap::has_control("a\xC2\xA0 "));
  EXPECT_TRUE(ap::has_nul(std::string("a\0", 2)));
  EXPECT_FALSE(ap::has_nul("a"));
  // The result is one more than the number of at signs, so "@@" gives three pieces, all empty.
  EXPECT_EQ(ap::at_sign_pieces("a@b"), 2u);
  EXPECT_EQ(ap::at_sign_pieces("@@"), 3u);
  EXPECT_EQ(ap::at_sign_pieces("ab"), 1u);
}

}  // namespace
