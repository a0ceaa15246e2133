/*
 * Converts one nested document from the ordered JSON type to the plain one and back, checking that
 * values and number kinds survive while the keys end up sorted.
 */
#include <gtest/gtest.h>

#include <limits>

#include "support/request_record.hpp"

namespace qs = quorin::support;
namespace json = quorin::json;

TEST(JsonConvert, KeepsEveryKindOfValueBothWays) {
  json::OrderedJson ordered = json::OrderedJson::object();
  // The largest unsigned 64-bit value would not survive a detour through a signed integer or a
  // double.
  ordered["z"] = std::numeric_limits<std::uint64_t>::max();
  ordered["a"] = json::OrderedJson::array({-5, 1.5, true, nullptr, "t\xC3\xA4xt"});
  ordered["m"] = json::OrderedJson::object();
  ordered["m"]["k"] = json::OrderedJson::array();

  const json::Json plain = qs::to_plain(ordered);
  EXPECT_EQ(plain.dump(), R"({"a":[-5,1.5,true,null,"t)" "\xC3\xA4" R"(xt"],"m":{"k":[]},"z":18446744073709551615})");
  EXPECT_TRUE(plain["z"].is_number_unsigned());
  EXPECT_TRUE(plain["a"][0].is_number_integer());
  // Back again: same values, keys in the plain object's (sorted) order.
  EXPECT_EQ(qs::to_ordered(plain).dump(), plain.dump());
}
