/*
 * Checks which addresses may be opened outside the application and in what form they reach the
 * opener. Each case passes a recording opener to the function under test, so both the returned
 * result and the opener's calls can be compared. A second test lets the opener itself fail.
 */
#include <gtest/gtest.h>

#include "lib/external_links.hpp"

using quorin::lib::open_external_url;

// Text that does not parse as an absolute address gets the first error; one that parses but is not
// https, or carries a user name or password, gets the second.
TEST(ExternalLinks, Rules) {
  const std::string invalid = "Die externe Adresse ist ungültig.";
  const std::string not_allowed = "Die externe Adresse ist nicht erlaubt.";
  struct Case {
    std::string input;
    std::string opened;  // empty: nothing opened
    std::string error;
  } cases[] = {
      {"https://example.com/pay?x=1", "https://example.com/pay?x=1", ""},
      {" \t\u00a0https://example.com\u3000\n", "https://example.com/", ""},
      {"HTTPS://EXAMPLE.COM", "https://example.com/", ""},
      {"https://example.com:8443/a?b=c#d", "https://example.com:8443/a?b=c#d", ""},
      {"https://example.com:443/x", "https://example.com/x", ""},
      {"", "", invalid},
      {" \u2003 ", "", invalid},
      {"example.com", "", invalid},
      {"https://", "", invalid},
      {"https://exa mple.com", "", invalid},
      {"http://example.com", "", not_allowed},
      {"mailto:a@example.com", "", not_allowed},
      {"file:///etc/passwd", "", not_allowed},
      {"javascript:alert(1)", "", not_allowed},
      {"https://user@example.com", "", not_allowed},
      {"https://user:pw@example.com", "", not_allowed},
      {"https://:pw@example.com", "", not_allowed},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    auto r = open_external_url(c.input, [&](std::string_view u) -> std::expected<void, std::string> {
      opened.emplace_back(u);
      return {};
    });
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.input;
      // Comparing the whole list also proves that the opener ran exactly once.
      EXPECT_EQ(opened, std::vector<std::string>{c.opened}) << c.input;
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), c.error) << c.input;
      EXPECT_TRUE(opened.empty()) << c.input;
    }
  }
}

TEST(ExternalLinks, OpenerFailureIsReportedWithItsDescription) {
  auto r = open_external_url("https://example.com", [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no browser"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Die externe Adresse konnte nicht geöffnet werden: no browser");
}
