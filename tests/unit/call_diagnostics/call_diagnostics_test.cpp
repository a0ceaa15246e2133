/*
 * Checks the opt-in call diagnostics from opening a run directory to writing samples as JSON
 * lines. Most tests make a directory with a binding file, open it under a clock they control,
 * record samples through the returned state and compare the output file byte for byte. Opening
 * must come first, since it writes the header line and fixes the expiry that later calls are
 * measured against. The remaining tests need no directory: they check binding validation, sample
 * decoding, the switched-off state and the injection of the page script.
 */
#include "call_diagnostics/call_diagnostics.hpp"
#include "fixtures/test_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace cd = quorin::call_diagnostics;
namespace fs = std::filesystem;

namespace {

// A fixed time keeps the output predictable: `kNow + 60000` appears as 1800000060000 in the
// expected header.
constexpr std::uint64_t kNow = 1'800'000'000'000;
// Forty hex digits in mixed case, so the exact comparisons also show that the commit is written
// back without changing its case.
const std::string kCommit = "0123456789abcdef0123456789ABCDEF01234567";

// `extra` is pasted after the expiry value and before the closing brace, so it must begin with a
// comma. Passing `,"x":1` gives a fifth key, and passing a second `caseId` gives a repeated one.
std::string binding_text(std::uint64_t expires = kNow + 60000, std::string extra = "") {
  return R"({"executionId":"exec-1","caseId":"case.one","sourceCommit":")" + kCommit + R"(","expiresAtMs":)" +
         std::to_string(expires) + extra + "}";
}

using quorin::testing::read_file;
using quorin::testing::write_file;

// Gives each test its own temporary folder and a clock that can be moved while diagnostics are
// open. Tests set the time through `clock_`, and the opened state reads the new value on its next
// call.
class CallDiagnosticsTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(temp_dir_.path().empty());
    temp_ = temp_dir_.path();
    clock_ = std::make_shared<std::atomic<std::uint64_t>>(kNow);
  }

  fs::path make_dir(const std::string& name = "QuorinDesktopCall-run1", const std::string& binding = binding_text()) {
    fs::path dir = temp_ / name;
    fs::create_directories(dir);
    // `create_directories` leaves a mode that depends on the umask. Replacing it with owner-only
    // access keeps the permission rule from deciding cases that are about something else.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    write_file(dir / "binding.json", binding);
    return dir;
  }

  // `temp_` is passed as the temporary folder, so a directory is accepted or refused by its
  // position relative to the fixture's own folder, not the system one.
  cd::CallDiagnostics open(const fs::path& dir) {
    // The lambda holds its own `shared_ptr`, so the clock stays valid for as long as the returned
    // state keeps the function.
    auto c = clock_;
    return cd::call_diagnostics_from_directory(dir.string(), temp_, [c] { return c->load(); });
  }

  // Leaves the other members at their defaults, which the recorder accepts: zero counts, false
  // flags and an empty offer hash.
  cd::Sample sample(std::uint32_t sequence) {
    cd::Sample s;
    s.sequence = sequence;
    return s;
  }

  // Declared before the other members, so it is destroyed after them.
  quorin::testing::TempDir temp_dir_{"cd-test"};
  fs::path temp_;
  std::shared_ptr<std::atomic<std::uint64_t>> clock_;
};

// The expected text lists keys alphabetically at both levels, `binding` before `build` and
// `caseId` before `executionId`, so it depends on sorted output rather than on the order in the
// binding file. No sample has been recorded yet, which shows that opening alone writes the header.
TEST_F(CallDiagnosticsTest, HeaderLineIsWrittenOnceWithSortedKeys) {
  auto dir = make_dir();
  auto state = open(dir);
  ASSERT_TRUE(state.enabled());
  EXPECT_TRUE(cd::desktop_call_diagnostics_enabled(state));
  EXPECT_EQ(read_file(dir / "native-media.jsonl"),
            R"({"binding":{"caseId":"case.one","executionId":"exec-1","expiresAtMs":1800000060000,"sourceCommit":")" +
                kCommit + R"("},"build":"0.1.104","observedAtMs":1800000000000,"schemaVersion":"quorin-desktop-call-diagnostics/v1"})"
                "\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "native-media.jsonl").c_str(), &st), 0);
  // The mask keeps only the permission bits, leaving the file type out. 0600 means that just the
  // owner can read or write the output.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each row changes one thing about an otherwise acceptable directory, so `what` names the rule
// that failed. Limits come in pairs: 4096 bytes pass and 4097 do not, and an expiry 900000 ms
// ahead passes while 900001 does not.
TEST_F(CallDiagnosticsTest, DirectoryAndBindingFileRules) {
  struct Case {
    const char* what;
    std::function<fs::path(CallDiagnosticsTest&)> prepare;
    bool enabled;
  };
  // The size rows pad with spaces, which JSON permits after a value, so only the length differs.
  // The trailing-text row adds ` x` and is refused for its content. Rows use different directory
  // names because all of them share one temporary folder, and an output file left by one row would
  // turn off the next.
  const Case cases[] = {
      {"name is exactly the prefix", [](auto& t) { return t.make_dir("QuorinDesktopCall-"); }, true},
      {"binding of 4096 bytes", [](auto& t) {
         std::string b = binding_text();
         return t.make_dir("QuorinDesktopCall-a", b + std::string(4096 - b.size(), ' '));
       }, true},
      {"array form", [](auto& t) {
         return t.make_dir("QuorinDesktopCall-b", R"(["exec-1","case.one",")" + kCommit + R"(",1800000060000])");
       }, true},
      {"reached through a link", [](auto& t) {
         auto dir = t.make_dir("QuorinDesktopCall-c");
         fs::create_directory_symlink(dir, t.temp_ / "link");
         return t.temp_ / "link";
       }, true},
      {"binding of 4097 bytes", [](auto& t) {
         std::string b = binding_text();
         return t.make_dir("QuorinDesktopCall-d", b + std::string(4097 - b.size(), ' '));
       }, false},
      {"grandchild of the temporary folder", [](auto& t) {
         t.make_dir("QuorinDesktopCall-e");
         return t.make_dir("QuorinDesktopCall-e/QuorinDesktopCall-f");
       }, false},
      {"prefix in another case", [](auto& t) { return t.make_dir("quorindesktopcall-g"); }, false},
      {"name shorter than the prefix", [](auto& t) { return t.make_dir("QuorinDesktopCal"); }, false},
      {"missing directory", [](auto& t) { return t.temp_ / "QuorinDesktopCall-missing"; }, false},
      {"binding is a directory", [](auto& t) {
         auto dir = t.make_dir("QuorinDesktopCall-h");
         fs::remove(dir / "binding.json");
         fs::create_directory(dir / "binding.json");
         return dir;
       }, false},
      {"binding is a link", [](auto& t) {
         auto dir = t.make_dir("QuorinDesktopCall-i");
         write_file(t.temp_ / "real.json", binding_text());
         fs::remove(dir / "binding.json");
         fs::create_symlink(t.temp_ / "real.json", dir / "binding.json");
         return dir;
       }, false},
      {"directory writable by others", [](auto& t) {
         auto dir = t.make_dir("QuorinDesktopCall-j");
         fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
         return dir;
       }, false},
      {"extra key", [](auto& t) { return t.make_dir("QuorinDesktopCall-k", binding_text(kNow + 1, R"(,"x":1)")); }, false},
      {"repeated key", [](auto& t) {
         return t.make_dir("QuorinDesktopCall-l", binding_text(kNow + 1, R"(,"caseId":"b")"));
       }, false},
      {"byte-order mark", [](auto& t) { return t.make_dir("QuorinDesktopCall-m", "\xEF\xBB\xBF" + binding_text()); }, false},
      {"trailing text", [](auto& t) { return t.make_dir("QuorinDesktopCall-n", binding_text() + " x"); }, false},
      {"expires exactly 900000 ms ahead", [](auto& t) {
         return t.make_dir("QuorinDesktopCall-o", binding_text(kNow + 900000));
       }, true},
      {"expires 900001 ms ahead", [](auto& t) {
         return t.make_dir("QuorinDesktopCall-p", binding_text(kNow + 900001));
       }, false},
      {"expires now", [](auto& t) { return t.make_dir("QuorinDesktopCall-q", binding_text(kNow)); }, false},
      {"negative expiry", [](auto& t) {
         return t.make_dir("QuorinDesktopCall-r",
                           R"({"executionId":"e","caseId":"c","sourceCommit":")" + kCommit + R"(","expiresAtMs":-1})");
       }, false},
  };
  for (const auto& c : cases) {
    auto dir = c.prepare(*this);
    auto state = open(dir);
    EXPECT_EQ(state.enabled(), c.enabled) << c.what;
    // The check for a directory comes first because `canonical` throws on a path that does not
    // exist, as in the missing-directory row. Refused directories must also be left without an
    // output file.
    if (!c.enabled && fs::is_directory(dir)) {
      EXPECT_FALSE(fs::exists(fs::canonical(dir) / "native-media.jsonl")) << c.what;
    }
  }
  // With no directory given, diagnostics stay off even though the folder and clock are usable.
  EXPECT_FALSE(cd::call_diagnostics_from_directory(std::nullopt, temp_, [] { return kNow; }).enabled());
}

// Diagnostics start only when they can create the output file themselves; an existing one is
// neither appended to nor truncated.
TEST_F(CallDiagnosticsTest, ExistingOutputFileTurnsDiagnosticsOffAndIsLeftAlone) {
  auto dir = make_dir();
  write_file(dir / "native-media.jsonl", "earlier run\n");
  EXPECT_FALSE(open(dir).enabled());
  EXPECT_EQ(read_file(dir / "native-media.jsonl"), "earlier run\n");
  // A second instance on the same directory is refused the same way.
  fs::remove(dir / "native-media.jsonl");
  // `first` has created the output file, so the next `open` meets the same obstacle as the
  // hand-written file above.
  auto first = open(dir);
  EXPECT_TRUE(first.enabled());
  EXPECT_FALSE(open(dir).enabled());
}

// Calls the validator directly, without files. Execution ids take 1 to 80 bytes and case ids 1 to
// 120. A dot is allowed in a case id but not in an execution id.
TEST(CallDiagnosticsBinding, ValidationRules) {
  struct Case {
    const char* what;
    std::string execution_id, case_id, commit;
    std::uint64_t expires;
    bool valid;
  };
  // `upper.substr(1)` drops one digit to give 39 and `upper + "A"` gives 41, so both neighbours of
  // the required length are covered.
  const std::string upper(40, 'A');
  const Case cases[] = {
      {"80-byte execution id", std::string(80, 'a'), "c", kCommit, kNow + 1, true},
      {"81-byte execution id", std::string(81, 'a'), "c", kCommit, kNow + 1, false},
      {"empty execution id", "", "c", kCommit, kNow + 1, false},
      {"underscore in execution id", "a_b", "c", kCommit, kNow + 1, false},
      {"dot in execution id", "a.b", "c", kCommit, kNow + 1, false},
      {"dot in case id", "a", "c.d-e", kCommit, kNow + 1, true},
      {"120-byte case id", "a", std::string(120, 'c'), kCommit, kNow + 1, true},
      {"121-byte case id", "a", std::string(121, 'c'), kCommit, kNow + 1, false},
      {"empty case id", "a", "", kCommit, kNow + 1, false},
      {"40 upper-case hex digits", "a", "c", upper, kNow + 1, true},
      {"39 hex digits", "a", "c", upper.substr(1), kNow + 1, false},
      {"41 hex digits", "a", "c", upper + "A", kNow + 1, false},
      {"non-hex commit", "a", "c", std::string(39, 'a') + "g", kNow + 1, false},
      {"in the past", "a", "c", kCommit, kNow - 1, false},
  };
  for (const auto& c : cases) {
    cd::Binding b{c.execution_id, c.case_id, c.commit, c.expires};
    EXPECT_EQ(cd::validate_binding(b, kNow), c.valid) << c.what;
  }
}

// A new state accepts only sequence 1, and each accepted sample raises the expected number by one.
// Here 2 and 0 are refused, 1 is accepted, then the repeated 1 and the skipped-ahead 3 are refused
// before 2 is accepted.
TEST_F(CallDiagnosticsTest, SamplesAdvanceStrictlyByOneAndAreWrittenSorted) {
  auto dir = make_dir();
  auto state = open(dir);
  ASSERT_TRUE(state.enabled());
  EXPECT_EQ(cd::record_call_diagnostics_sample(state, sample(2)).error(), cd::text_invalid);
  EXPECT_EQ(cd::record_call_diagnostics_sample(state, sample(0)).error(), cd::text_invalid);
  cd::Sample s = sample(1);
  // The bounded fields sit exactly on their upper limits, so together with the next test they fix
  // both sides of each bound.
  s.offer_hash = std::string(64, 'F');
  s.incoming_ui = true;
  s.live_tracks = 128;
  s.open_peers = 128;
  s.stats_errors = 1000;
  s.remote_width = 16384;
  s.remote_height = 16384;
  // This is the largest 64-bit value. A detour through a double would round it, and the exact text
  // expected below would no longer match.
  s.audio_sent_bytes = 18446744073709551615ull;
  // Moving the clock after opening shows that `observedAtMs` is read for each sample: the lines
  // carry 1800000000005 while the header keeps 1800000000000.
  clock_->store(kNow + 5);
  ASSERT_TRUE(cd::record_call_diagnostics_sample(state, s).has_value());
  EXPECT_EQ(cd::record_call_diagnostics_sample(state, sample(1)).error(), cd::text_invalid);
  EXPECT_EQ(cd::record_call_diagnostics_sample(state, sample(3)).error(), cd::text_invalid);
  ASSERT_TRUE(cd::record_call_diagnostics_sample(state, sample(2)).has_value());

  auto text = read_file(dir / "native-media.jsonl");
  auto first_nl = text.find('\n');
  // Skips the header line and compares all the rest, so a refused sample that had left a line
  // behind would show up here.
  EXPECT_EQ(text.substr(first_nl + 1),
            R"({"observedAtMs":1800000000005,"sample":{"audioReceivedBytes":0,"audioSentBytes":18446744073709551615,)"
            R"("incomingUi":true,"liveTracks":128,"mediaConnected":false,"offerHash":")" + std::string(64, 'F') +
                R"(","openPeers":128,"remoteHeight":16384,"remoteWidth":16384,"sequence":1,"statsErrors":1000,)"
                R"("videoReceivedFrames":0,"videoSentFrames":0}})" "\n"
            R"({"observedAtMs":1800000000005,"sample":{"audioReceivedBytes":0,"audioSentBytes":0,"incomingUi":false,)"
            R"("liveTracks":0,"mediaConnected":false,"offerHash":"","openPeers":0,"remoteHeight":0,"remoteWidth":0,)"
            R"("sequence":2,"statsErrors":0,"videoReceivedFrames":0,"videoSentFrames":0}})" "\n");
}

// Validation has to finish before anything is written or counted. The file size stays the same
// through eight refusals, and sequence 1 is still the next number accepted.
TEST_F(CallDiagnosticsTest, BoundsAndOfferHashRefuseWithoutMovingTheCounter) {
  auto dir = make_dir();
  auto state = open(dir);
  ASSERT_TRUE(state.enabled());
  auto size_before = fs::file_size(dir / "native-media.jsonl");
  // Each function spoils a single field of a valid sample. Numeric fields go one past their limit,
  // such as 129 tracks against 128. The hash is given 63 characters, 65, and 64 with a non-hex
  // `g`.
  std::function<void(cd::Sample&)> breakers[] = {
      [](auto& s) { s.live_tracks = 129; },       [](auto& s) { s.open_peers = 129; },
      [](auto& s) { s.stats_errors = 1001; },     [](auto& s) { s.remote_width = 16385; },
      [](auto& s) { s.remote_height = 16385; },   [](auto& s) { s.offer_hash = std::string(63, 'a'); },
      [](auto& s) { s.offer_hash = std::string(65, 'a'); },
      [](auto& s) { s.offer_hash = std::string(63, 'a') + "g"; },
  };
  for (auto& breaker : breakers) {
    cd::Sample s = sample(1);
    breaker(s);
    EXPECT_EQ(cd::record_call_diagnostics_sample(state, s).error(), cd::text_invalid);
  }
  EXPECT_EQ(fs::file_size(dir / "native-media.jsonl"), size_before);
  EXPECT_TRUE(cd::record_call_diagnostics_sample(state, sample(1)).has_value());
}

// Covers the two ways a run ends. The sample limit stops recording but leaves diagnostics reported
// as enabled, while reaching the expiry time turns that answer to false.
TEST_F(CallDiagnosticsTest, LimitOf450AndExpiry) {
  auto dir = make_dir();
  auto state = open(dir);
  ASSERT_TRUE(state.enabled());
  for (std::uint32_t i = 1; i <= 450; ++i) ASSERT_TRUE(cd::record_call_diagnostics_sample(state, sample(i)).has_value());
  // 451 is the correct next number, so the limit is the only reason for this refusal.
  EXPECT_EQ(cd::record_call_diagnostics_sample(state, sample(451)).error(), cd::text_invalid);
  EXPECT_TRUE(cd::desktop_call_diagnostics_enabled(state));
  // The binding expires at `kNow + 60000`, and that very millisecond already counts as expired.
  clock_->store(kNow + 60000);
  EXPECT_FALSE(cd::desktop_call_diagnostics_enabled(state));

  auto dir2 = make_dir("QuorinDesktopCall-2");
  // The clock must go back before `open`, since an expired binding would be refused there and
  // recording would never be reached.
  clock_->store(kNow);
  auto fresh = open(dir2);
  clock_->store(kNow + 60000);
  // Expiry during a run answers `text_invalid`; `text_disabled` is the answer when diagnostics
  // were never on.
  EXPECT_EQ(cd::record_call_diagnostics_sample(fresh, sample(1)).error(), cd::text_invalid);
}

TEST(CallDiagnosticsOff, CommandsAnswerDisabled) {
  // A default-constructed state is the switched-off one.
  cd::CallDiagnostics off;
  EXPECT_FALSE(cd::desktop_call_diagnostics_enabled(off));
  EXPECT_EQ(cd::record_call_diagnostics_sample(off, {}).error(), cd::text_disabled);
}

// The array form lists the thirteen values in the order of the object's keys here, from `sequence`
// to `remoteHeight`. Both forms must be complete.
TEST(CallDiagnosticsSample, ReadsObjectAndArrayFormsStrictly) {
  using quorin::json::Json;
  Json good = Json::parse(R"({"sequence":1,"offerHash":"","incomingUi":false,"mediaConnected":true,"liveTracks":1,
    "openPeers":0,"statsErrors":0,"audioSentBytes":1,"audioReceivedBytes":2,"videoSentFrames":3,
    "videoReceivedFrames":4,"remoteWidth":5,"remoteHeight":6})");
  auto s = cd::read_sample(good);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->media_connected);
  EXPECT_EQ(s->remote_height, 6u);
  EXPECT_TRUE(cd::read_sample(Json::parse(R"([1,"",false,true,1,0,0,1,2,3,4,5,6])")).has_value());

  // In order: an array with twelve values, a sequence of 4294967296 that is one more than 32 bits
  // hold, a sequence written as 1.0, an unknown key, and null in place of the hash string.
  const char* bad[] = {
      R"([1,"",false,true,1,0,0,1,2,3,4,5])",
      R"({"sequence":4294967296,"offerHash":"","incomingUi":false,"mediaConnected":true,"liveTracks":1,"openPeers":0,"statsErrors":0,"audioSentBytes":1,"audioReceivedBytes":2,"videoSentFrames":3,"videoReceivedFrames":4,"remoteWidth":5,"remoteHeight":6})",
      R"({"sequence":1.0,"offerHash":"","incomingUi":false,"mediaConnected":true,"liveTracks":1,"openPeers":0,"statsErrors":0,"audioSentBytes":1,"audioReceivedBytes":2,"videoSentFrames":3,"videoReceivedFrames":4,"remoteWidth":5,"remoteHeight":6})",
      R"({"sequence":1,"offerHash":"","incomingUi":false,"mediaConnected":true,"liveTracks":1,"openPeers":0,"statsErrors":0,"audioSentBytes":1,"audioReceivedBytes":2,"videoSentFrames":3,"videoReceivedFrames":4,"remoteWidth":5,"remoteHeight":6,"extra":0})",
      R"({"sequence":1,"offerHash":null,"incomingUi":false,"mediaConnected":true,"liveTracks":1,"openPeers":0,"statsErrors":0,"audioSentBytes":1,"audioReceivedBytes":2,"videoSentFrames":3,"videoReceivedFrames":4,"remoteWidth":5,"remoteHeight":6})",
  };
  for (const char* text : bad) EXPECT_FALSE(cd::read_sample(Json::parse(text)).has_value()) << text;
}

// Injection needs both the `main` label and the enabled flag. The two calls that lack one of them
// must not reach `evaluate`, and the third must pass the script on unchanged, exactly once.
TEST(CallDiagnosticsScript, EmbeddedScriptIsTheAsyncImmediatelyInvokedFunction) {
  auto text = cd::call_diagnostics_script();
  EXPECT_TRUE(text.starts_with("(async () => {"));
  EXPECT_TRUE(text.ends_with("})()"));
  EXPECT_NE(text.find("desktop_call_diagnostics_sample"), std::string_view::npos);

  std::vector<std::string> evaluated;
  // Copies the view into a string, so the comparison below does not depend on the argument's
  // lifetime.
  auto evaluate = [&](std::string_view s) { evaluated.emplace_back(s); };
  cd::inject_call_diagnostics_script("main", false, evaluate);
  cd::inject_call_diagnostics_script("other", true, evaluate);
  EXPECT_TRUE(evaluated.empty());
  cd::inject_call_diagnostics_script("main", true, evaluate);
  ASSERT_EQ(evaluated.size(), 1u);
  EXPECT_EQ(evaluated[0], text);
}

}  // namespace
