/*
 * Pins down the strict JSON layer from text to typed values. parse_strict turns text into a value
 * or an error; the as_ and read_ helpers then check that value's type, range and shape, again
 * returning a value or an error. Many expectations compare the exact error text, so rewording a
 * message breaks them. The tests share no state.
 */
#include "support/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qj = quorin::json;

TEST(StrictJson, RefusesWhatThePlainParserAccepts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Offsets count from zero: in {"a":1} x the closing brace is byte 6, the space 7 and the stray x
  // byte 8. The texts with NUL bytes pass an explicit length, since building a string from a plain
  // literal would stop at the first NUL.
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate key in JSON object"},
      {R"({"x":{"a":1,"a":2}})", "duplicate key in JSON object"},
      {"\xEF\xBB\xBF{}", "JSON text must not begin with a byte-order mark"},
      {std::string(65, '[') + std::string(65, ']'), "JSON nesting is too deep"},
      {R"({"a":1} x)", "invalid JSON at byte 8"},
      {"", "invalid JSON at byte 0"},
      // a NUL byte ends nothing: text after it is still text after the value
      {std::string("{\"a\":1}\0{\"b\":2}", 15), "invalid JSON at byte 7"},
      {std::string("{\"a\":1} \0", 9), "invalid JSON at byte 8"},
      {std::string("\0", 1), "invalid JSON at byte 0"},
      {std::string("[\"a\0b\"]", 7), "invalid JSON at byte 3"},
  };
  for (const auto& c : cases) {
    auto parsed = qj::parse_strict(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// The parse fails just after the token value, so a message that quoted the text near the error
// would leak it.
TEST(StrictJson, ErrorsNeverQuoteTheInput) {
  auto parsed = qj::parse_strict(R"({"accessToken":"secret-token-value" oops})");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().find("secret"), std::string::npos);
}

// 64 nested arrays are the deepest accepted by default; the table above refuses 65.
TEST(StrictJson, AcceptsDepthLimitAndSurroundingWhitespace) {
  auto deep = qj::parse_strict(std::string(64, '[') + std::string(64, ']'));
  EXPECT_TRUE(deep.has_value());
  auto spaced = qj::parse_strict(" \n\t{\"a\":[1,2,{\"b\":null}]} \r\n");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ((*spaced)["a"][2]["b"], nullptr);
  // The limit can be lowered per call: [[1]] nests two deep, one more than allowed here.
  auto shallow = qj::parse_strict("[[1]]", {.max_depth = 1});
  EXPECT_FALSE(shallow.has_value());
}

TEST(StrictJson, OrderedParseKeepsKeyOrder) {
  auto parsed = qj::parse_strict_ordered(R"({"z":1,"a":2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(qj::dump(*parsed), R"({"z":1,"a":2})");
}

// The written form counts, not just the numeric value: 1.0 and 1e3 are whole numbers but do not
// read as unsigned. 18446744073709551616 is 2^64, one more than 64 bits hold, and the next value
// down is accepted below.
TEST(StrictJson, ExactIntegerTypes) {
  for (const char* text : {"-0", "1.0", "1e3", "18446744073709551616", "-1", "\"1\""}) {
    auto v = qj::parse_strict(text);
    ASSERT_TRUE(v) << text;
    EXPECT_FALSE(qj::as_unsigned(*v)) << text;
  }
  EXPECT_EQ(qj::as_unsigned(*qj::parse_strict("18446744073709551615")).value(), 18446744073709551615ull);
  EXPECT_EQ(qj::as_string(*qj::parse_strict("5")).error(), "invalid type: an integer, expected a string");
}

// The stray byte becomes U+FFFD instead of making the dump fail. The literals are split because b
// is a hex digit and would otherwise join the escape before it.
TEST(StrictJson, DumpReplacesInvalidUtf8) {
  qj::Json v = std::string("a\xFF" "b");
  EXPECT_EQ(qj::dump(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(StrictJson, RecordsInObjectAndArrayForm) {
  // The false makes body optional; the other two fields are required.
  const qj::FieldSpec fields[] = {{"method"}, {"path"}, {"body", false}};
  auto obj = qj::parse_strict(R"({"method":"GET","path":"/p","extra":1})").value();
  auto r = qj::read_record(obj, "ApiRequest", fields);
  ASSERT_TRUE(r);
  // The result has one pointer per field in the order of the specs, whatever the order in the
  // text. An absent optional field is nullptr, so test it before dereferencing.
  EXPECT_EQ(*(*r)[0], "GET");
  EXPECT_EQ((*r)[2], nullptr);

  // Unknown members such as "extra" are ignored by default and refused only with this option.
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
  // The same array read successfully above; only the option differs.
  EXPECT_FALSE(qj::read_record(arr, "ApiRequest", fields, {.allow_array_form = false}));
}

TEST(StrictJson, StrictRecordsByPresence) {
  using qj::Presence;
  // In object form only a must be present. In array form position decides, so just the trailing
  // defaulted members d and e may be left off: [1,2,null] reads, while [1,2] stops before c.
  const qj::MemberSpec members[] = {
      {"a"}, {"b", Presence::defaulted}, {"c", Presence::nullable}, {"d", Presence::defaulted}, {"e", Presence::defaulted}};
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"a":1})", nullptr},
      {R"({"c":null,"a":1,"e":2})", nullptr},
      {R"({"a":1,"z":null})", "unknown field in R"},
      {R"({"b":1})", "missing field `a` in R"},
      {R"([1,2,null])", nullptr},
      {R"([1,2,null,4])", nullptr},
      {R"([1,2,null,4,5])", nullptr},
      {R"([1,2])", "invalid length 2, expected R with 5 elements"},  // a nullable member must be written out
      {R"([1,2,null,4,5,6])", "invalid length 6, expected R with 5 elements"},
      {R"(null)", "invalid type: null, expected struct R"},
  };
  for (const auto& c : cases) {
    const auto value = qj::parse_strict(c.text).value();
    auto r = qj::read_strict_record(value, "R", members);
    if (c.error) {
      // An unexpected success becomes the text "read", which fails the comparison without asking a
      // successful result for its error.
      EXPECT_EQ(r ? std::string("read") : r.error(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*(*r)[0], 1) << c.text;
    }
  }
  const auto one = qj::parse_strict(R"({"a":1})").value();
  // Absent members come back as nullptr whether they are defaulted (b) or nullable (c).
  auto absent = qj::read_strict_record(one, "R", members).value();
  EXPECT_EQ(absent[1], nullptr);
  EXPECT_EQ(absent[2], nullptr);
}

TEST(StrictJson, EnumsListsAndRanges) {
  const std::string_view names[] = {"reader", "manager"};
  // Folds the variant's index in names and the error into one string, so "manager" reads as "1".
  auto read = [&](const char* text, qj::EnumRules rules = {}) {
    auto r = qj::read_enum(qj::parse_strict(text).value(), "Access", names, rules);
    return r ? std::to_string(*r) : r.error();
  };
  EXPECT_EQ(read(R"("manager")"), "1");
  EXPECT_EQ(read(R"({"reader":null})"), "0");
  // A unit variant may be written as an object whose single member is null; an empty object in
  // place of the null needs the option, and a non-empty one is refused even then.
  EXPECT_EQ(read(R"({"reader":{}})", {.allow_empty_object = true}), "0");
  EXPECT_EQ(read(R"({"reader":{}})"), "invalid type: an object, expected unit variant");
  EXPECT_EQ(read(R"({"reader":{"x":1}})", {.allow_empty_object = true}), "invalid type: an object, expected unit variant");
  EXPECT_EQ(read(R"("Reader")"), "unknown variant of Access");
  EXPECT_EQ(read(R"({})"), "expected one member for enum Access");
  EXPECT_EQ(read(R"({"reader":null,"manager":null})"), "expected one member for enum Access");
  EXPECT_EQ(read("0"), "invalid type: an integer, expected enum Access");

  // The second argument is an inclusive upper bound: 65535 passes and 65536 does not.
  EXPECT_EQ(qj::as_unsigned(qj::Json(65535u), 65535).value(), 65535u);
  EXPECT_EQ(qj::as_unsigned(qj::Json(65536u), 65535).error(), "invalid value: integer out of range");
  EXPECT_FALSE(qj::as_unsigned(qj::Json(-1), 65535));

  EXPECT_EQ(qj::as_string_list(qj::parse_strict(R"(["a","a",""])").value()).value(),
            (std::vector<std::string>{"a", "a", ""}));
  EXPECT_TRUE(qj::as_string_list(qj::Json::array()).value().empty());
  // One element of the wrong type fails the whole list.
  EXPECT_FALSE(qj::as_string_list(qj::parse_strict(R"(["a",1])").value()));
  EXPECT_FALSE(qj::as_string_list(qj::Json("a")));
  EXPECT_FALSE(qj::as_string_list(qj::Json(nullptr)));
}
