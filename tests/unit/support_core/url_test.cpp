/*
 * Pins the URL parser and the form decoder to fixed expected results, mostly as tables of input
 * and output. Parsing returns an optional, so a refused address is an empty result, and an
 * accepted one is compared through its full serialised text and its path. The form decoder returns
 * name and value pairs in input order and has no failure result here. Both must turn ill-formed
 * UTF-8 into replacement characters in the same way, which the last two tests check byte by byte.
 */
#include "support/whatwg_url.hpp"

#include <gtest/gtest.h>

namespace qu = quorin::url;

// Expected values taken from a WHATWG URL implementation (Node's URL) for "http://127.0.0.1" + target.
TEST(Url, MatchesTheWhatwgReferenceForCallbackTargets) {
  struct Case {
    std::string target;
    // Empty means that parsing must fail; the path of such a case is not looked at.
    std::optional<std::string> href;
    std::string path;
  };
  const Case cases[] = {
      {"/oauth/callback?code=a&state=b", "http://127.0.0.1/oauth/callback?code=a&state=b", "/oauth/callback"},
      {"/oauth/./callback?x", "http://127.0.0.1/oauth/callback?x", "/oauth/callback"},
      {"/x/../oauth/callback", "http://127.0.0.1/oauth/callback", "/oauth/callback"},
      {"/oauth/%2e/callback", "http://127.0.0.1/oauth/callback", "/oauth/callback"},
      {"/oauth/callback/", "http://127.0.0.1/oauth/callback/", "/oauth/callback/"},
      {"/OAUTH/callback", "http://127.0.0.1/OAUTH/callback", "/OAUTH/callback"},
      {"\\oauth\\callback?c=1", "http://127.0.0.1/oauth/callback?c=1", "/oauth/callback"},
      {"/oauth/call back?q=a b'\"<", "http://127.0.0.1/oauth/call%20back?q=a%20b%27%22%3C", "/oauth/call%20back"},
      {"/oauth/c\xC3\xA4llback", "http://127.0.0.1/oauth/c%C3%A4llback", "/oauth/c%C3%A4llback"},
      {"@evil/oauth/callback", "http://127.0.0.1@evil/oauth/callback", "/oauth/callback"},
      {":8080/oauth/callback", "http://127.0.0.1:8080/oauth/callback", "/oauth/callback"},
      {":99999/oauth/callback", std::nullopt, ""},
      {":80/oauth/callback", "http://127.0.0.1/oauth/callback", "/oauth/callback"},
      {".evil/x", "http://127.0.0.1.evil/x", "/x"},
      {"0x7f.1/p", std::nullopt, ""},
      {"/oauth/callback#frag?x", "http://127.0.0.1/oauth/callback#frag?x", "/oauth/callback"},
      {"/oauth/callback?#", "http://127.0.0.1/oauth/callback?#", "/oauth/callback"},
      {"/a/b/..", "http://127.0.0.1/a/", "/a/"},
      {"/a/./", "http://127.0.0.1/a/", "/a/"},
      {"//oauth/callback", "http://127.0.0.1//oauth/callback", "//oauth/callback"},
      {"/%2E%2E/oauth/callback", "http://127.0.0.1/oauth/callback", "/oauth/callback"},
      {"x y/", std::nullopt, ""},
      {"%zz/", std::nullopt, ""},
      {":abc/", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto url = qu::parse("http://127.0.0.1" + c.target);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << c.target;
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.target;
    EXPECT_EQ(url->href(), *c.href) << c.target;
    EXPECT_EQ(url->path, c.path) << c.target;
  }
  // Two parts are a valid IPv4 form: 0x7f is the first byte, 127, and the last part fills the
  // other three bytes, giving 0.0.1.
  auto ip = qu::parse("http://0x7f.1/");
  ASSERT_TRUE(ip.has_value());
  EXPECT_EQ(ip->host.value_or(""), "127.0.0.1");
  // Four clean-ups at once: the outer space and tab go, the host becomes lower case, and 443 is
  // dropped as the default port of https.
  auto base = qu::parse(" https://Sign.Quorin.App:443/oauth/authorize?old=1\t");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->href(), "https://sign.quorin.app/oauth/authorize?old=1");
}

TEST(Url, FormUrlencodedParsing) {
  // The empty piece between the two ampersands yields no pair, while "=v" yields one with an empty
  // name. A plus becomes a space, but %2B stays a plus since it is decoded afterwards. The invalid
  // escape %zz is kept as text, and the repeated name keeps both values.
  const auto pairs = qu::parse_form_urlencoded("code=a+b%2Bc&&state=%41%zz&code=second&flag&=v&bad=%FF");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"code", "a b+c"}, {"state", "A%zz"}, {"code", "second"}, {"flag", ""}, {"", "v"}, {"bad", "\xEF\xBF\xBD"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(qu::parse_form_urlencoded("").empty());
  // One replacement character per maximal ill-formed subpart (as Node's URLSearchParams decodes).
  const auto utf8 = qu::parse_form_urlencoded(
      "cut=%E2%82A&sur=%ED%A0%80&over=%C0%AF&ok=%F0%9F%98%80&end=%F0%9F%98&two=%E2%82%E2%82");
  // U+FFFD in UTF-8. E2 82 is a valid start that was cut off, so it counts once. ED may not be
  // followed by A0, and C0 can start nothing, so in those sequences each byte counts alone.
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> decoded = {
      {"cut", r + "A"}, {"sur", r + r + r}, {"over", r + r}, {"ok", "\xF0\x9F\x98\x80"}, {"end", r}, {"two", r + r}};
  EXPECT_EQ(utf8, decoded);
}

TEST(Url, IllFormedInputBytesBecomeOneReplacementPerSubpart) {
  // In the last case F4 90 would lie above U+10FFFF, so F4 stands alone and the three bytes after
  // it follow singly: four replacements. The second input is written as two literals because the
  // hex escape would otherwise swallow the letter a as another digit.
  struct Case {
    std::string input, href;
  } cases[] = {
      {"https://x/\xE2\x82", "https://x/%EF%BF%BD"},
      {"https://x/\xE2\x82" "a?\xF0\x9F\x98#\xC0\xAF", "https://x/%EF%BF%BDa?%EF%BF%BD#%EF%BF%BD%EF%BF%BD"},
      {"https://x/\xED\xA0\x80", "https://x/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://x/\xF4\x90\x80\x80", "https://x/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
  };
  for (const auto& c : cases) {
    auto url = qu::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.href;
    EXPECT_EQ(url->href(), c.href);
  }
  EXPECT_FALSE(qu::parse("https://ex\xE2\x82.example/")) << "U+FFFD is no host code point";
}
