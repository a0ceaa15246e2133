#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/strict_json.hpp"
#include "support/whatwg_url.hpp"

using quorin::url::parse;

// Every case of the table is parsed by Node's URL when the test is built.
TEST(WhatwgUrl, AgreesWithNode) {
  std::ifstream f(QUORIN_URL_CASES);
  ASSERT_TRUE(f) << QUORIN_URL_CASES;
  std::stringstream ss;
  ss << f.rdbuf();
  auto rows = quorin::json::parse_strict(ss.str());
  ASSERT_TRUE(rows && rows->is_array());
  ASSERT_GT(rows->size(), 80u);
  for (const auto& row : *rows) {
    std::string input = row["input"].get<std::string>();
    auto u = parse(input);
    if (row["href"].is_null()) {
      EXPECT_FALSE(u) << "'" << input << "' parsed as " << (u ? u->href() : "");
    } else {
      ASSERT_TRUE(u) << "'" << input << "' failed, Node gives " << row["href"];
      EXPECT_EQ(u->href(), row["href"].get<std::string>()) << "'" << input << "'";
    }
  }
}

TEST(WhatwgUrl, Components) {
  auto u = parse("https://User:Pw@EXAMPLE.com:8443/a?b#c");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "User");
  EXPECT_EQ(u->password, "Pw");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->origin(), "https://example.com:8443");
  auto m = parse("mailto:a@b");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->host);
  EXPECT_TRUE(m->opaque_path);
}

TEST(WhatwgUrl, TrimsUnicodeWhiteSpace) {
  using quorin::url::trim_unicode_whitespace;
  EXPECT_EQ(trim_unicode_whitespace("\u00a0\u3000 \t\nhttps://x\u2028\u200a\u0085"), "https://x");
  EXPECT_EQ(trim_unicode_whitespace("\u3000"), "");
  EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
  // zero-width space is not White_Space
  EXPECT_EQ(trim_unicode_whitespace("\u200bx"), "\u200bx");
}
