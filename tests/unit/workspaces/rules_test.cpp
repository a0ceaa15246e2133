/*
 * Checks the rules that decide whether an identifier, a method or an endpoint path may be used at
 * all. They are plain functions on strings, so no fixture, server or clock is needed, and each
 * answers either a value or a fixed error text. The path checks are strict because the path is
 * later sent as given. The workspace check ties a path to one id, while the identity check ties a
 * path to a method.
 */
#include <gtest/gtest.h>

#include "workspaces/workspaces.hpp"

namespace qw = quorin::workspaces;

namespace {
// The longest identifier allowed; one more character is refused below.
const std::string kId256(256, 'a');
}

TEST(WorkspaceIdentifier, TrimsAndChecksLengthAndCharacters) {
  EXPECT_EQ(qw::validate_workspace_identifier("  abc\t", "Workspace-ID").value(), "abc");
  // Unicode spaces are trimmed as well, here U+2003 in front and U+00A0 behind. The literal is
  // split because "a" is a hex digit and would otherwise be read as part of the escape before it.
  EXPECT_EQ(qw::validate_workspace_identifier("\xE2\x80\x83" "a-_9Z\xC2\xA0", "Workspace-ID").value(), "a-_9Z");
  EXPECT_EQ(qw::validate_workspace_identifier(kId256, "Workspace-ID").value(), kId256);
  // Length is measured after trimming, so "  ab  " counts as two characters and fails. Inner
  // spaces, dots and letters outside ASCII are refused.
  for (std::string bad : {std::string("ab"), std::string("  ab  "), kId256 + "a", std::string("a.b"), std::string("a\xC3\xA4z"),
                          std::string("a b c"), std::string("")}) {
    EXPECT_EQ(qw::validate_workspace_identifier(bad, "Workspace-ID").error(), "Die Workspace-ID ist ungültig.") << bad;
  }
  // The label is only put into the error text; the rule is the same for each kind of id.
  EXPECT_EQ(qw::validate_workspace_identifier("x", "Datei-ID").error(), "Die Datei-ID ist ungültig.");
}

TEST(WorkspaceMethod, ExactUpperCaseAfterTrimming) {
  EXPECT_EQ(qw::parse_workspace_api_method(" PATCH\n").value(), "PATCH");
  for (const char* ok : {"GET", "POST", "PUT", "DELETE", "PATCH"}) EXPECT_EQ(qw::parse_workspace_api_method(ok).value(), ok);
  // These are well formed but not on the list, and lower case is not corrected. The next loop
  // holds text that cannot be a method at all, such as an empty string or one with an inner space
  // or quote, and gets the other error.
  for (const char* bad : {"patch", "Post", "HEAD", "OPTIONS"}) {
    EXPECT_EQ(qw::parse_workspace_api_method(bad).error(), "Die Workspace-API-Methode ist nicht erlaubt.") << bad;
  }
  for (const char* bad : {"", "  ", "GE T", "G\"T"}) {
    EXPECT_EQ(qw::parse_workspace_api_method(bad).error(), "Ungültige Workspace-API-Methode.") << bad;
  }
}

TEST(WorkspaceEndpoint, AtOrBelowTheRootWithoutSessionsTraversalOrEscapes) {
  const std::string pad = "/api/workspaces/v1/abc/";
  // The prefix has 23 characters, so 4073 times "x" fills the path to exactly 4096. Adding one
  // more makes it fail below.
  const std::string exact = pad + std::string(4096 - pad.size(), 'x');
  // The session rule looks at whole path segments before the query: "sessions" is a different
  // name, and "/session" inside a query value does no harm. An ordinary escape such as %20 is
  // allowed.
  for (std::string ok : {std::string("/api/workspaces/v1/abc"), std::string("/api/workspaces/v1/abc/"),
                         std::string("/api/workspaces/v1/abc/teams?limit=100"), exact,
                         std::string("/api/workspaces/v1/abc/sessions"),
                         std::string("/api/workspaces/v1/abc/x?next=/session"),
                         std::string("/api/workspaces/v1/abc/files/f%20x")}) {
    EXPECT_TRUE(qw::check_endpoint_in_workspace("abc", ok).has_value()) << ok;
  }
  // A shared prefix is not enough, so "abcd" does not belong to "abc", and a query directly on the
  // root is refused. A final "session" segment is refused at any depth. Two dots and double
  // slashes are refused, the dots in the query too. Encoded dots, slashes and backslashes are
  // refused in either case of the hex digits.
  for (std::string bad : {
           std::string("/api/workspaces/v1/abc?x=1"), std::string("/api/workspaces/v1/abcd/teams"),
           std::string("/api/workspaces/v1/xyz/teams"), std::string("api/workspaces/v1/abc/teams"),
           std::string("/api/workspaces/v1/abc/session"), std::string("/api/workspaces/v1/abc/meetings/m1/session"),
           std::string("/api/workspaces/v1/abc/channels?name=a..b"), std::string("/api/workspaces/v1/abc/x//y"),
           exact + "x",
           // mended: session resource before the query or with a trailing "/", escapes, odd bytes
           std::string("/api/workspaces/v1/abc/session?x=1"), std::string("/api/workspaces/v1/abc/session/"),
           std::string("/api/workspaces/v1/abc/%2e%2E/other"), std::string("/api/workspaces/v1/abc/a%2Fb"),
           std::string("/api/workspaces/v1/abc/a%5cb"), std::string("/api/workspaces/v1/abc/a\\b"),
           std::string("/api/workspaces/v1/abc/a#b"), std::string("/api/workspaces/v1/abc/a b"),
           std::string("/api/workspaces/v1/abc/\xC3\xA4"), std::string("/api/workspaces/v1/abc/a\tb")}) {
    EXPECT_EQ(qw::check_endpoint_in_workspace("abc", bad).error(),
              "Der Workspace-Endpunkt stimmt nicht mit der aktiven Sitzung überein.")
        << bad;
  }
}

TEST(WorkspaceIdentityEndpoint, TheAllowList) {
  struct Case {
    const char* method;
    std::string path;
    bool admitted;
  };
  // Listing needs GET with a "?", even an empty one, while creating needs POST without one. Accept
  // is POST and preview is GET, both without a query, and both ids in the path must pass the
  // identifier rule: "w1x" does, "w1" is too short. Search has two exact paths, and dots or double
  // slashes in its query are refused. The method ignores case but is not trimmed. In the last two
  // rows the prefix with "?" has 19 characters, giving totals of 4096 and 4097.
  const Case cases[] = {
      {"GET", "/api/workspaces/v1?limit=100", true},
      {"get", "/api/workspaces/v1?", true},
      {"GET", "/api/workspaces/v1", false},
      {"GET", "/api/workspaces/v1/", false},
      {"POST", "/api/workspaces/v1", true},
      {"Post", "/api/workspaces/v1", true},
      {"POST", "/api/workspaces/v1?x", false},
      {"PUT", "/api/workspaces/v1", false},
      {"PATCH", "/api/workspaces/v1?limit=1", false},
      {"DELETE", "/api/workspaces/v1/w1x/invitations/i1x/accept", false},
      {"POST", "/api/workspaces/v1/w1x/invitations/i1x/accept", true},
      {"POST", "/api/workspaces/v1/w1x/invitations/i1x/accept?x", false},
      // mended: the exact seven-part shape with both identifiers checked
      {"POST", "/api/workspaces/v1/w1x/teams/t1/invitations/i1x/accept", false},
      {"POST", "/api/workspaces/v1/w1x/invitations/i1/accept", false},
      {"GET", "/api/workspaces/v1/w1x/invitations/i1x/preview", true},
      {"GET", "/api/workspaces/v1/w1x/invitations/i1x/preview?x", false},
      {"GET", "/api/workspaces/v1/w1x/invitations/i1x/preview/", false},
      {"GET", "/api/workspaces/v1/w1/invitations/i1x/preview", false},
      {"GET", "api/workspaces/v1/w1x/invitations/i1x/preview", false},
      {"POST", "/api/workspaces/v1/w1x/invitations/i1x/preview", false},
      {"GET", "/api/workspaces/v1/search?q=ab", true},
      {"GET", "/api/workspaces/v1/search?q=a..b", false},
      {"GET", "/api/workspaces/v1/search/other?q=ab", false},
      {"GET", "/api/workspaces/v1/search/unified?q=ab&limit=5&workspaceId=w1x", true},
      {"GET", "/api/workspaces/v1/search/unified?q=a%2e%2e", false},
      {"GET", "/api/workspaces/v1?q=a//b", false},
      {" GET", "/api/workspaces/v1?limit=1", false},
      {"GET", "/api/workspaces/v1?" + std::string(4096 - 19, 'x'), true},
      {"GET", "/api/workspaces/v1?" + std::string(4097 - 19, 'x'), false},
  };
  for (const auto& c : cases) {
    // The path comes first and the method second, the reverse of the order in the table.
    auto r = qw::check_identity_endpoint(c.path, c.method);
    EXPECT_EQ(r.has_value(), c.admitted) << c.method << " " << c.path;
    if (!r) {
      EXPECT_EQ(r.error(), "Der Workspace-Identitätsendpunkt ist nicht erlaubt.");
    }
  }
}
