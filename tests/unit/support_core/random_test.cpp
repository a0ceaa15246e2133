/*
 * Checks the shape of random tokens and version 4 UUIDs, and that repeated calls differ.
 */
#include "support/random.hpp"

#include <gtest/gtest.h>

#include <set>

namespace qs = quorin::support;

TEST(RandomToken, LengthAndAlphabet) {
  // Pairs of byte count and token length in unpadded Base64: 32 bytes are 256 bits, which at six
  // bits per character need 43.
  for (auto [n, len] : {std::pair{32u, 43u}, std::pair{48u, 64u}, std::pair{1u, 2u}}) {
    const auto token = qs::generate_random_token(n);
    EXPECT_EQ(token.size(), len);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  EXPECT_NE(qs::generate_random_token(32), qs::generate_random_token(32));
}

TEST(Uuid, Version4HexForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto id = qs::uuid_v4_hex();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id[12], '4');
    // The variant's top bits are 10, leaving 8 to b for this digit.
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}
