#include "support/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qj = quorin::json;

TEST(StrictJson, RefusesWhatThePlainParserAccepts) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate key in JSON object"},
      {R"({"x":{"a":1,"a":2}})", "duplicate key in JSON object"},
      {"\xEF\xBB\xBF{}", "JSON text must not begin with a byte-order mark"},
      {std::string(65, '[') + std::string(65, ']'), "JSON nesting is too deep"},
      {R"({"a":1} x)", "invalid JSON at byte 8"},
      {"", "invalid JSON at byte 0"},
  };
  for (const auto& c : cases) {
    auto parsed = qj::parse_strict(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(StrictJson, ErrorsNeverQuoteTheInput) {
  auto parsed = qj::parse_strict(R"({"accessToken":"secret-token-value" oops})");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().find("secret"), std::string::npos);
}

TEST(StrictJson, AcceptsDepthLimitAndSurroundingWhitespace) {
  auto deep = qj::parse_strict(std::string(64, '[') + std::string(64, ']'));
  EXPECT_TRUE(deep.has_value());
  auto spaced = qj::parse_strict(" \n\t{\"a\":[1,2,{\"b\":null}]} \r\n");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ((*spaced)["a"][2]["b"], nullptr);
  auto shallow = qj::parse_strict("[[1]]", {.max_depth = 1});
  EXPECT_FALSE(shallow.has_value());
}

TEST(StrictJson, OrderedParseKeepsKeyOrder) {
  auto parsed = qj::parse_strict_ordered(R"({"z":1,"a":2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(qj::dump(*parsed), R"({"z":1,"a":2})");
}

TEST(StrictJson, ExactIntegerTypes) {
  for (const char* text : {"-0", "1.0", "1e3", "18446744073709551616", "-1", "\"1\""}) {
    auto v = qj::parse_strict(text);
    ASSERT_TRUE(v) << text;
    EXPECT_FALSE(qj::as_unsigned(*v)) << text;
  }
  EXPECT_EQ(qj::as_unsigned(*qj::parse_strict("18446744073709551615")).value(), 18446744073709551615ull);
  EXPECT_EQ(qj::as_string(*qj::parse_strict("5")).error(), "invalid type: an integer, expected a string");
}

TEST(StrictJson, DumpReplacesInvalidUtf8) {
  qj::Json v = std::string("a\xFF" "b");
  EXPECT_EQ(qj::dump(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(StrictJson, RecordsInObjectAndArrayForm) {
  const qj::FieldSpec fields[] = {{"method"}, {"path"}, {"body", false}};
  auto obj = qj::parse_strict(R"({"method":"GET","path":"/p","extra":1})").value();
  auto r = qj::read_record(obj, "ApiRequest", fields);
  ASSERT_TRUE(r);
  EXPECT_EQ(*(*r)[0], "GET");
  EXPECT_EQ((*r)[2], nullptr);

  auto strict = qj::read_record(obj, "ApiRequest", fields, {.deny_unknown_fields = true});
  EXPECT_EQ(strict.error(), "unknown field in ApiRequest");

  auto arr = qj::parse_strict(R"(["POST","/p",{"k":1}])").value();
  auto ra = qj::read_record(arr, "ApiRequest", fields);
  ASSERT_TRUE(ra);
  EXPECT_EQ((*(*ra)[2])["k"], 1);

  EXPECT_EQ(qj::read_record(qj::parse_strict(R"(["POST"])").value(), "ApiRequest", fields).error(),
            "invalid length 1, expected ApiRequest with 3 elements");
  EXPECT_EQ(qj::read_record(qj::parse_strict(R"({"path":"/p"})").value(), "ApiRequest", fields).error(),
            "missing field `method` in ApiRequest");
  EXPECT_EQ(qj::read_record(qj::Json("x"), "ApiRequest", fields).error(),
            "invalid type: a string, expected struct ApiRequest");
  EXPECT_FALSE(qj::read_record(arr, "ApiRequest", fields, {.allow_array_form = false}));
}
