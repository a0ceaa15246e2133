/*
 * Checks how the message preview setting of this installation is read and changed through the
 * platform's HTTP interface, with a fake answering the requests. The fixture stores a fixed
 * installation id before each test, and a session cached in state supplies the access token. Each
 * case registers an answer, makes the call and compares the resulting JSON text, then the tests
 * look at the request the fake recorded. The last test follows failures of the session, the
 * platform and the store up to the caller.
 */
#include "auth/session.hpp"
#include "push/native_push.hpp"
#include "unit/auth/auth_fixture.hpp"

namespace qp = quorin::push;
namespace qf = quorin::fakes;
using Json = nlohmann::json;

namespace {
constexpr const char* kId = "inst-0123456789abcdef";
constexpr const char* kDevices = "/api/mobile/devices";
// Serves as the expected answer and as the expected request body, so both are compared as exact
// text.
std::string preview(bool on) { return std::string("{\"messagePreviewEnabled\":") + (on ? "true" : "false") + "}"; }
// Contains the id from kId written out; the two must be changed together.
constexpr const char* kPreferences = "/api/mobile/devices/inst-0123456789abcdef/push/preferences";
}  // namespace

class PushPreferences : public quorin::testing::AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    store_installation_id(kId);
  }
  quorin::auth::DesktopAuthState state;
};

TEST_F(PushPreferences, ReadsThisInstallationsEntryFromTheDeviceList) {
  cache_session(state, "at", 600);
  const std::string me = std::string(R"("installationId":")") + kId + "\"";
  // Just the JSON value true in the first entry with exactly this id switches the preview on. A
  // missing member, the text "true", the number 1, an id in other case, a body that is no list and
  // an empty body give false without an error, and entries of other types are skipped.
  struct Case {
    std::string body;
    bool expected;
  } cases[] = {
      {R"([{"installationId":"other","messagePreviewEnabled":true},{)" + me + R"(,"messagePreviewEnabled":true}])", true},
      {"[{" + me + "},{" + me + R"(,"messagePreviewEnabled":true}])", false},  // the first entry decides
      {"[{" + me + R"(,"messagePreviewEnabled":"true"}])", false},
      {"[{" + me + R"(,"messagePreviewEnabled":1}])", false},
      {"[{" + me + R"(,"messagePreviewEnabled":false}])", false},
      {R"([{"installationId":"INST-0123456789ABCDEF","messagePreviewEnabled":true}])", false},
      {R"([1,"x",null,{"installationId":7},{)" + me + R"(,"messagePreviewEnabled":true}])", true},
      {"[]", false},
      {"{" + me + R"(,"messagePreviewEnabled":true})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    fake.on("GET", kDevices, qf::respond(200, c.body));
    auto r = qp::get_native_push_preferences(state);
    ASSERT_TRUE(r) << c.body << ": " << r.error();
    EXPECT_EQ(r->dump(), preview(c.expected)) << c.body;
  }
  // The token comes from the cached session, and the GET sends no body.
  EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer at");
  EXPECT_TRUE(fake.requests().back().body.empty());
}

TEST_F(PushPreferences, UpdateAnswersWhatThePlatformReports) {
  cache_session(state, "at", 600);
  struct Case {
    bool requested;
    std::string answer;
    bool expected;
  } cases[] = {
      {true, R"({"messagePreviewEnabled":true})", true},
      {true, "", false},  // the requested value is never copied
      {false, R"({"messagePreviewEnabled":true})", true},
      {true, R"({"messagePreviewEnabled":"true"})", false},
      {true, R"([{"messagePreviewEnabled":true}])", false},
  };
  for (const auto& c : cases) {
    fake.on("PATCH", kPreferences, qf::respond(200, c.answer));
    auto r = qp::update_native_push_preferences(state, c.requested);
    ASSERT_TRUE(r) << c.answer;
    EXPECT_EQ(r->dump(), preview(c.expected)) << c.answer;
    // The request carries the wanted value while the result follows the answer: in the third case
    // false is sent, true is reported and true is returned.
    EXPECT_EQ(fake.requests().back().body, preview(c.requested));
  }
}

TEST_F(PushPreferences, FailuresPassUnchanged) {
  // no stored session: nothing reaches the platform
  auto got = qp::get_native_push_preferences(state);
  auto set = qp::update_native_push_preferences(state, true);
  // The error text comes from the session code and reaches the caller without a prefix.
  EXPECT_EQ(got, std::unexpected(std::string(quorin::auth::kNoStoredSession)));
  EXPECT_EQ(set, std::unexpected(std::string(quorin::auth::kNoStoredSession)));
  EXPECT_TRUE(fake.requests().empty());

  cache_session(state, "at", 600);
  // A message in the error body becomes the error text. The 404 below has an empty body, so a
  // general text with the status is used instead.
  fake.on("GET", kDevices, qf::respond(503, R"({"message":"Wartung"})"));
  fake.on("PATCH", kPreferences, qf::respond(404, ""));
  EXPECT_EQ(qp::get_native_push_preferences(state), std::unexpected(std::string("Wartung")));
  EXPECT_EQ(qp::update_native_push_preferences(state, false),
            std::unexpected(std::string("Quorin API antwortete mit Status 404.")));

  store->open_error = "keyring locked";
  // The session is still cached in state, yet a store that cannot be opened ends both calls. The
  // unchanged count shows they fail before sending a request.
  auto before = fake.requests().size();
  EXPECT_FALSE(qp::get_native_push_preferences(state));
  EXPECT_FALSE(qp::update_native_push_preferences(state, true));
  EXPECT_EQ(fake.requests().size(), before);
}
