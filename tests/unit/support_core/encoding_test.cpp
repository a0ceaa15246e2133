/*
 * Checks the text codecs and the hash against fixed vectors: Base64 in both alphabets, form
 * encoding, UTF-8 validation and repair, and SHA-256. Decoders that can refuse input return an
 * empty optional, while the lossy ones substitute U+FFFD.
 */
#include "support/encoding.hpp"
#include "support/sha256.hpp"

#include <gtest/gtest.h>

namespace qs = quorin::support;

TEST(Base64, Rfc4648VectorsBothAlphabets) {
  struct Case {
    std::string in, std, url;
  };
  // The last pair reaches the two characters where the alphabets differ: FB FF splits into the
  // six-bit values 62, 63 and 60, giving +/8 or -_8.
  const Case cases[] = {{"", "", ""},           {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
                        {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"\xfb\xff", "+/8=", "-_8"}};
  for (const auto& c : cases) {
    EXPECT_EQ(qs::base64_encode(c.in), c.std);
    EXPECT_EQ(qs::base64url_encode(c.in), c.url);
    auto back = qs::base64_decode(c.std);
    ASSERT_TRUE(back.has_value()) << c.std;
    EXPECT_EQ(std::string(back->begin(), back->end()), c.in);
    auto back_url = qs::base64url_decode(c.url);
    ASSERT_TRUE(back_url.has_value()) << c.url;
    EXPECT_EQ(std::string(back_url->begin(), back_url->end()), c.in);
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  // Zh== would decode to the same byte as Zg==, but its unused low bits are not zero. Refusing it
  // leaves one accepted spelling per value.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9v\n", " Zm9v", "Zm9v====", "Z===", "-_8=", "Zm9*"}) {
    EXPECT_FALSE(qs::base64_decode(bad).has_value()) << bad;
  }
  // The URL form takes no padding, and a lone Z carries six bits, less than a byte.
  for (const char* bad : {"Zg==", "Zh", "+/8", "Z"}) EXPECT_FALSE(qs::base64url_decode(bad).has_value()) << bad;
}

TEST(FormEncoding, KeepsOnlyTheSerializerSetAndRoundTrips) {
  EXPECT_EQ(qs::form_urlencode("a b&c=d/é~*-._"), "a+b%26c%3Dd%2F%C3%A9%7E*-._");
  EXPECT_EQ(qs::form_urlencode({{"redirect_uri", "http://127.0.0.1:5/cb"}, {"x", ""}}),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb&x=");
  EXPECT_EQ(qs::form_urldecode("a+b%26%c3%A9"), "a b&\xc3\xa9");
  // Incomplete or non-hex escapes fail the decode instead of passing through literally.
  for (const char* bad : {"%", "%4", "%zz", "a%2"}) EXPECT_FALSE(qs::form_urldecode(bad).has_value()) << bad;
}

TEST(Utf8, LossyDecodingReplacesEachBadSubpart) {
  EXPECT_TRUE(qs::is_valid_utf8("grüß \xF0\x9F\x98\x80"));
  // An overlong, two-byte spelling of the slash.
  EXPECT_FALSE(qs::is_valid_utf8("\xC0\xAF"));
  EXPECT_FALSE(qs::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_EQ(qs::utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(qs::utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
  EXPECT_EQ(qs::decode_text_lossy("\xEF\xBB\xBF{}", ""), "{}");
  EXPECT_EQ(qs::decode_text_lossy(std::string("\xFF\xFE{\0}\0", 6), "utf-8"), "{}");  // the byte-order mark decides
  EXPECT_EQ(qs::decode_text_lossy("\xE9", "ISO-8859-1"), "\xC3\xA9");
}

TEST(Utf8, UnicodeWhiteSpace) {
  EXPECT_TRUE(qs::is_blank_unicode(""));
  EXPECT_TRUE(qs::is_blank_unicode(" \r\n\t\xC2\xA0\xE3\x80\x80"));
  EXPECT_FALSE(qs::is_blank_unicode(" x "));
  EXPECT_EQ(qs::trim_unicode("\xE2\x80\x83 GET\xC2\xA0"), "GET");
  // An invalid byte is not white space, so trimming stops there and keeps it.
  EXPECT_EQ(qs::trim_unicode("\xFF "), "\xFF");
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(qs::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Hashing abc in two pieces must give the digest of the whole.
  qs::Sha256 h;
  h.update("a");
  h.update("bc");
  EXPECT_EQ(qs::hex_lower(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
