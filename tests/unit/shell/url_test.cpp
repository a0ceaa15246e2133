#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/strict_json.hpp"
#include "support/whatwg_url.hpp"

using quorin::url::parse;

namespace {

quorin::json::Json node_cases() {
  std::ifstream f(QUORIN_URL_CASES);
  std::stringstream ss;
  ss << f.rdbuf();
  auto rows = quorin::json::parse_strict(ss.str());
  return rows ? *rows : quorin::json::Json();
}

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

void expect_href(std::string_view input, const quorin::json::Json& href) {
  auto u = parse(input);
  if (href.is_null()) {
    EXPECT_FALSE(u) << "'" << input << "' parsed as " << (u ? u->href() : "");
  } else {
    ASSERT_TRUE(u) << "'" << input << "' failed, Node gives " << href;
    EXPECT_EQ(u->href(), href.get<std::string>()) << "'" << input << "'";
  }
}

}  // namespace

// Every case of the tables is evaluated by Node's URL when the test is built.
TEST(WhatwgUrl, AgreesWithNode) {
  const auto cases = node_cases();
  ASSERT_TRUE(cases.is_object()) << QUORIN_URL_CASES;
  ASSERT_GT(cases["urls"].size(), 140u);
  // Where Node 20's URL departs from UTS #46 with the standard's options, the standard's answer:
  // it skips the Bidi Rule for a label that starts with L or a digit, and it accepts an ACE label
  // that decodes to ASCII alone (refused since UTS #46 15.1).
  const std::map<std::string, quorin::json::Json> departures = {
      {"https://a\u05d0.example/", nullptr},
      {"https://1\u05d0.example/", nullptr},
      {"https://\u0661.example/", nullptr},
      {"https://xn--ss-.example/", nullptr},
      {"https://xn--bcher-kva-.example/", nullptr},
  };
  for (const auto& row : cases["urls"]) {
    const auto input = row["input"].get<std::string>();
    auto departure = departures.find(input);
    expect_href(input, departure == departures.end() ? row["href"] : departure->second);
  }
  ASSERT_GT(cases["bytes"].size(), 5u);
  for (const auto& row : cases["bytes"]) expect_href(unhex(row["bytes"].get<std::string>()), row["href"]);
}

TEST(WhatwgUrl, FormDecodingAgreesWithNode) {
  const auto cases = node_cases();
  ASSERT_TRUE(cases.is_object() && cases["forms"].size() > 2u);
  for (const auto& row : cases["forms"]) {
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& pair : row["pairs"]) expected.emplace_back(unhex(pair[0]), unhex(pair[1]));
    EXPECT_EQ(quorin::url::parse_form_urlencoded(row["input"].get<std::string>()), expected) << row["input"];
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
