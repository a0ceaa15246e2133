/*
 * Pins the rules of the pending-upload store: at most 64 entries, at most 50,000,000 bytes held in
 * memory, a deadline for each entry and tokens that work for one take. Registering drops due
 * entries first, then tests the count, then the memory budget. The fixture tests move their clock
 * by hand and fire recorded timers, so expiry happens exactly where a test asks for it. The last
 * test uses the real clock and real timers instead.
 */
#include <thread>

#include "uploads_fixture.hpp"

namespace qu = quorin::uploads;
using namespace std::chrono_literals;

class PendingUploads : public quorin::testing::UploadsTest {};

TEST_F(PendingUploads, CountLimitIsTestedAfterPruningAndBeforeTheBudget) {
  // 62 long-lived entries, one due after 10 seconds and one of a single byte make 64, the limit.
  for (int i = 0; i < 62; ++i) add(file_entry());
  const std::string soon_due = add(file_entry("/tmp/due", 10));
  EXPECT_EQ(size(), 63u);
  const std::string last = add(memory_entry(1));
  EXPECT_EQ(size(), 64u);
  // Full: a file and pasted bytes over the budget both get the count message.
  EXPECT_EQ(qu::register_pending_upload(state, std::string(43, 'a'), file_entry()).error(), qu::kTooManyFiles);
  EXPECT_EQ(qu::register_pending_upload(state, std::string(43, 'b'), memory_entry(60'000'000)).error(), qu::kTooManyFiles);
  // Once an entry is due, the next registration prunes it and makes room.
  clock.advance(10s);
  EXPECT_TRUE(qu::register_pending_upload(state, std::string(43, 'c'), file_entry()).has_value());
  EXPECT_FALSE(holds(soon_due));
  EXPECT_TRUE(holds(last));
}

TEST_F(PendingUploads, InMemoryBudgetCountsSharedBytesPerEntryAndSkipsFiles) {
  add(memory_entry(20'000'000));
  const std::string second = add(memory_entry(20'000'000));
  add(memory_entry(10'000'000));  // exactly 50,000,000
  // 20 + 20 + 10 million bytes fill the budget exactly, so one further byte is refused while a
  // file, stored as a path, still fits.
  EXPECT_EQ(qu::register_pending_upload(state, std::string(43, 'a'), memory_entry(1)).error(), qu::kTooMuchMedia);
  EXPECT_TRUE(qu::register_pending_upload(state, std::string(43, 'b'), file_entry()).has_value());
  // A copy counts its bytes again; a picked file of any size copies freely.
  EXPECT_EQ(qu::duplicate_upload_token(state, second).error(), qu::kTooMuchMedia);
  EXPECT_TRUE(qu::duplicate_upload_token(state, std::string(43, 'b')).has_value());
}

TEST_F(PendingUploads, TakeRemovesFirstAndRefusesDueEntries) {
  const std::string token = add(memory_entry(3));
  // The taken entry keeps its own reference to the bytes, which stay readable after the store has
  // dropped it.
  auto taken = qu::take_pending_upload(state, token);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(std::get<qu::SharedBytes>(taken->source)->size(), 3u);
  EXPECT_EQ(qu::take_pending_upload(state, token).error(), qu::kExpired);

  const std::string due = add(file_entry("/tmp/x", 600));
  // Exactly 600 seconds later the clock equals the deadline, and that already counts as due.
  clock.advance(600s);
  EXPECT_EQ(qu::take_pending_upload(state, due).error(), qu::kExpired);
  EXPECT_FALSE(holds(due));  // the refused take used it up
  // An unknown token gets the same answer as an expired one. Copy and discard differ: they reject
  // such a length as invalid.
  EXPECT_EQ(qu::take_pending_upload(state, "short").error(), qu::kExpired);  // no length test
}

TEST_F(PendingUploads, ExpiryTasksRemoveOnlyDueEntries) {
  const std::string token = add(file_entry());
  ASSERT_EQ(timers.timers->size(), 1u);
  EXPECT_EQ(timers.timers->front().deadline, in(600));
  clock.advance(599s);
  timers.fire_due();
  EXPECT_TRUE(holds(token));
  // Run early (a coarse timer must not do this, but the pass is safe): it leaves the entry.
  timers.timers->front().pass();
  EXPECT_TRUE(holds(token));
  clock.advance(1s);
  timers.fire_due();
  EXPECT_FALSE(holds(token));
  // The fired task leaves the list, so nothing remains scheduled for an entry that is gone.
  EXPECT_TRUE(timers.timers->empty());
}

TEST_F(PendingUploads, ACopySharesTheBytesAndTheDeadline) {
  const std::string token = add(memory_entry(5));
  clock.advance(500s);
  auto copy = qu::duplicate_upload_token(state, token);
  ASSERT_TRUE(copy.has_value()) << copy.error();
  EXPECT_EQ(copy->size(), 43u);
  EXPECT_NE(*copy, token);
  {
    // The lock ends with this block. fire_due() and holds() below need the same mutex and would
    // block on it.
    std::lock_guard lock(state.uploads->mutex);
    const auto& a = state.uploads->value.at(token);
    const auto& b = state.uploads->value.at(*copy);
    // Compares addresses, not contents: a deep copy with equal bytes would fail.
    EXPECT_EQ(std::get<qu::SharedBytes>(a.source).get(), std::get<qu::SharedBytes>(b.source).get());
    EXPECT_EQ(a.expires_at, b.expires_at);
  }
  // 500 + 100 seconds reach the original deadline. A copy with a fresh 600 seconds would last
  // until second 1,100 and survive this.
  clock.advance(100s);
  timers.fire_due();
  EXPECT_FALSE(holds(token));
  EXPECT_FALSE(holds(*copy));
}

TEST_F(PendingUploads, CopyAndDiscardTestTheArgumentLengthAndTheEntry) {
  // 31 and 129 lie just outside the accepted lengths, 32 and 128 are the ends of the range. Inside
  // it an unknown token is "expired" for a copy, but a plain false and no error for a discard.
  for (std::size_t n : {31u, 129u}) {
    EXPECT_EQ(qu::duplicate_upload_token(state, std::string(n, 'a')).error(), qu::kInvalidToken);
    EXPECT_EQ(qu::discard_upload_token(state, std::string(n, 'a')).error(), qu::kInvalidToken);
  }
  for (std::size_t n : {32u, 128u}) {
    EXPECT_EQ(qu::duplicate_upload_token(state, std::string(n, 'a')).error(), qu::kExpired);
    EXPECT_EQ(qu::discard_upload_token(state, std::string(n, 'a')).value(), false);
  }
  const std::string token = add(file_entry());
  EXPECT_EQ(qu::discard_upload_token(state, token).value(), true);
  EXPECT_EQ(qu::discard_upload_token(state, token).value(), false);

  // A due entry: the copy prunes it and answers the expiry text; discard removes it and says so.
  const std::string due_a = add(file_entry("/a", 1));
  const std::string due_b = add(file_entry("/b", 1));
  clock.advance(1s);
  // Discard comes first, since pruning during the copy could remove this due entry as well and
  // turn the answer into false.
  EXPECT_EQ(qu::discard_upload_token(state, due_b).value(), true);
  EXPECT_EQ(qu::duplicate_upload_token(state, due_a).error(), qu::kExpired);
  EXPECT_FALSE(holds(due_a));
}

TEST_F(PendingUploads, RecordJsonKeepsTheFieldOrder) {
  qu::UploadTokenRecord r{"tok", "a\"b.png", "image/png", 12, "ab"};
  // Comparing the text rather than parsed JSON makes the field order count, and also shows the
  // quote being escaped.
  EXPECT_EQ(qu::to_json(r).dump(),
            R"({"uploadToken":"tok","fileName":"a\"b.png","contentType":"image/png","sizeBytes":12,"sha256":"ab"})");
}

TEST(PendingUploadTimers, TheRuntimeTimerRemovesTheEntryAtItsDeadline) {
  qu::PendingUploadState state;  // the runtime's own timers, the real clock
  const auto deadline = quorin::support::monotonic_now() + 50ms;
  ASSERT_TRUE(qu::register_pending_upload(state, std::string(43, 'r'),
                                          {"a", "b", std::filesystem::path("/x"), deadline})
                  .has_value());
  // The 20 seconds merely stop a hang if the timer never runs; the loop normally ends soon after
  // 50 ms.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < limit) {
    {
      // Released before the sleep, so the timer can get the mutex between two looks.
      std::lock_guard lock(state.uploads->mutex);
      gone = state.uploads->value.empty();
    }
    if (!gone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(gone);
  // Removal must not come early either, so the deadline has to have passed by now.
  EXPECT_GE(quorin::support::monotonic_now(), deadline);
}
