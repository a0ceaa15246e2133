/*
 * Exercises the two calendar exports, one for a single meeting and one for a time range. SetUp
 * serves sessions and selects ws1, so an export finds an active lease, fetches the calendar from
 * the fake server, writes it to a file in the temp directory and hands the path to an opener that
 * only records it. The tests then look at the recorded request, the file on disk or the German
 * error text. Exported files outlive the call, so TearDown removes each path the opener saw.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fixtures/test_files.hpp"
#include "workspace_fixture.hpp"

namespace qw = quorin::workspaces;
namespace qf = quorin::fakes;
namespace fs = std::filesystem;

namespace {
const std::string kMeeting = "/api/workspaces/v1/ws1/meetings/m-1/calendar.ics";
const std::string kFull = "/api/workspaces/v1/ws1/calendar/calendar.ics";

}  // namespace

TEST(CalendarTime, Table) {
  // Spaces at either end and a fraction of twelve digits are accepted, but a still longer fraction
  // is not. The "T" and "Z" must be upper case, and a zone is required, which is why the last bad
  // value fails with two non-ASCII bytes in its place.
  for (const char* ok : {"2026-01-01T00:00:00Z", "2026-01-01T00:00:00.000+01:00", " 2026-01-01T00:00:00Z ",
                         "2026-01-01T00:00:00.000000000000+01:00"}) {
    EXPECT_TRUE(qw::validate_calendar_time(ok).has_value()) << ok;
  }
  for (const char* bad : {"2026-01-01T00:00:0Z", "2026-01-01T00:00:00.000000000000000+01:00", "2026-01-01t00:00:00Z",
                          "2026-01-01T00:00:00z", "2026-01-01T00:00 :00Z", "2026-01-01X00:00:00Z", "2026-01-01 00:00:00000",
                          "2026-01-01T00:00:00\xC3\xA4"}) {
    EXPECT_EQ(qw::validate_calendar_time(bad).error(), "Der Kalenderzeitraum ist ungültig.") << bad;
  }
}

class Calendar : public quorin::testing::WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // Sessions have to be served before select() can obtain a lease from them.
    serve_sessions("ws1");
    ASSERT_TRUE(select("ws1").has_value());
    // No application is started. The lambda reads open_fails when it is called, so a test can
    // switch the failure on after SetUp, and the path is recorded before that check so that
    // TearDown also removes the file of a failed opening.
    opener = [this](std::string_view path) -> std::expected<void, std::string> {
      opened.emplace_back(path);
      if (open_fails) return std::unexpected(std::string("no application for .ics"));
      return {};
    };
  }
  void TearDown() override {
    for (const auto& p : opened) fs::remove(p);
    WorkspaceTest::TearDown();
  }
  std::expected<void, std::string> meeting(std::string ws = "ws1", std::string id = "m-1") {
    return qw::quorin_workspace_open_calendar(auth, leases, ws, id, opener);
  }
  std::expected<void, std::string> full(std::string from, std::string to, std::string ws = "ws1") {
    return qw::quorin_workspace_open_full_calendar(auth, leases, ws, from, to, opener);
  }
  qw::FileOpener opener;
  std::vector<std::string> opened;
  bool open_fails = false;
};

TEST_F(Calendar, MeetingExportWritesAPrivateFileAndOpensIt) {
  fake.on("GET", kMeeting, qf::respond(200, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "text/calendar"));
  // The ids are trimmed before they go into the path; otherwise the route kMeeting would not
  // match.
  ASSERT_TRUE(meeting(" ws1 ", " m-1 ").has_value());
  const auto sent = fake.requests().back();
  EXPECT_EQ(sent.header("authorization"), "Bearer lease-1");
  EXPECT_EQ(sent.header("accept"), "text/calendar");
  EXPECT_EQ(sent.header("x-dorvi-app-id"), "quorin");
  EXPECT_EQ(sent.header("x-quorin-device-id"), std::nullopt);
  EXPECT_EQ(sent.header("x-dorvi-platform"), std::nullopt);
  ASSERT_EQ(opened.size(), 1u);
  const fs::path file(opened[0]);
  EXPECT_EQ(file.parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(file.filename().string().starts_with("quorin-meeting-"));
  // 15 characters of prefix, 36 that differ per export and 4 at the end make 55.
  EXPECT_EQ(file.filename().string().size(), std::string("quorin-meeting-").size() + 36 + 4);
  EXPECT_EQ(quorin::testing::read_file(opened[0]), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  struct stat st {};
  // lstat does not follow a symbolic link, so the mode belongs to the entry itself; masked to its
  // permission bits it must allow the owner alone.
  ASSERT_EQ(::lstat(opened[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(meeting().has_value());
  EXPECT_NE(opened[0], opened[1]) << "every export has its own file";
}

TEST_F(Calendar, FullCalendarEncodesTheRangeAsGiven) {
  fake.on("GET", kFull, qf::respond(200, "X", "text/calendar"));
  ASSERT_TRUE(full("2026-01-01T00:00:00.000+01:00", " 2027-01-01T00:00:00Z").has_value());
  // The leading space of the second time passes the check but is not trimmed from the query, where
  // it appears as "+". A real plus sign must therefore be sent as %2B, or the server would read
  // the zone offset as a space.
  EXPECT_EQ(fake.requests().back().target,
            kFull + "?fromUtc=2026-01-01T00%3A00%3A00.000%2B01%3A00&toUtc=+2027-01-01T00%3A00%3A00Z");
  EXPECT_TRUE(fs::path(opened.at(0)).filename().string().starts_with("quorin-workspace-"));
}

TEST_F(Calendar, ChecksInOrderAndWithoutRequests) {
  // SetUp has already sent requests, so the list has to start empty for the last check to mean
  // anything.
  fake.clear_requests();
  // All three arguments are bad, and the error names the workspace, which shows that the id is
  // checked before the times.
  EXPECT_EQ(full("bad", "bad", "w").error(), "Die Workspace-ID ist ungültig.");
  EXPECT_EQ(full("bad", "2026-01-01T00:00:00Z").error(), "Der Kalenderzeitraum ist ungültig.");
  EXPECT_EQ(full("2026-01-01T00:00:00Z", "bad").error(), "Der Kalenderzeitraum ist ungültig.");
  EXPECT_EQ(meeting("ws1", "m").error(), "Die Meeting-ID ist ungültig.");
  // "ws2" is well formed but was not selected, so it fails on the lease and not on the id.
  EXPECT_EQ(meeting("ws2").error(), qw::kNotActive);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Calendar, StatusSizeAndOpenerFailures) {
  struct Case {
    qf::FakeResponse answer;
    std::string error;
  };
  // The last case is one byte over the limit. The exact limit is tested as a success of the
  // download further down.
  std::vector<Case> cases = {
      {qf::respond(404, "{}"), "Der Kalenderexport ist fehlgeschlagen (404)."},
      {qf::respond(429, ""), "Der Kalenderexport ist fehlgeschlagen (429)."},
      {qf::respond(302, ""), "Der Kalenderexport ist fehlgeschlagen (302)."},
      {qf::respond(200, std::string(qw::kMaxCalendarBytes + 1, 'x'), "text/calendar"),
       "Der Kalenderexport überschreitet die Sicherheitsgrenze."},
  };
  for (const auto& c : cases) {
    fake.on("GET", kMeeting, c.answer);
    EXPECT_EQ(meeting().error(), c.error);
  }
  EXPECT_TRUE(opened.empty());
  // Four cases must give four requests; a pause recorded after the 429 would have kept the later
  // ones from going out.
  EXPECT_EQ(fake.count("GET", kMeeting), cases.size()) << "a 429 records no pause";

  fake.on("GET", kMeeting, qf::respond(200, std::string(qw::kMaxCalendarBytes, 'x'), "text/calendar"));
  open_fails = true;
  EXPECT_EQ(meeting().error(), "Der Kalender konnte nicht in der Standard-App geöffnet werden.");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(fs::file_size(opened[0]), qw::kMaxCalendarBytes) << "the file stays";
}

TEST_F(Calendar, A401WithdrawsTheLeaseAndAPauseDoesNotHoldTheExportBack) {
  {
    auto& limit = qw::workspace_rate_limit();
    std::lock_guard lock(limit.mutex);
    // Sets a pause of 100 seconds in the shared limit. The inner block releases the mutex before
    // the export runs.
    limit.slots[0] = quorin::support::monotonic_now() + std::chrono::seconds(100);
  }
  fake.on("GET", kMeeting, qf::respond(200, "X", "text/calendar"));
  EXPECT_TRUE(meeting().has_value());
  fake.on("GET", kMeeting, qf::respond(401, ""));
  EXPECT_EQ(meeting().error(), qw::kRevoked);
  EXPECT_TRUE(revoked("ws1"));
}

TEST_F(Calendar, NoAnswerIsUnreachable) {
  auto settings = fake.settings();
  // Replaces the fake's routing after SetUp has obtained its lease, so only the export itself
  // meets a port that does not answer.
  settings.connect_to = {"workspaces.quorin.test:443:127.0.0.1:1"};
  quorin::support::set_platform_settings_for_tests(settings);
  EXPECT_EQ(meeting().error(), "Der Kalenderexport ist vorübergehend nicht erreichbar.");
}
