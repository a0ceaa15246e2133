/*
 * Keeps pending uploads in memory under their tokens, limited by an entry count, a byte budget for
 * pasted media and a deadline for each entry. Registration inserts an entry and schedules its
 * removal; the entry leaves when it is taken, discarded, pruned or expired, whichever comes first.
 * The functions share one locked map, and duplication goes through registration again, so a copy
 * meets the same limits.
 */
#include <limits>
#include <mutex>

#include "support/random.hpp"
#include "support/runtime.hpp"
#include "uploads/uploads.hpp"

namespace quorin::uploads {
namespace {

// The deadline itself counts as due. The single expiry pass may run exactly then and would
// otherwise leave the entry behind.
bool due(const PendingUpload& entry, support::MonotonicTime now) { return now >= entry.expires_at; }

void prune(PendingUploadMap& map, support::MonotonicTime now) {
  std::erase_if(map, [now](const auto& item) { return due(item.second, now); });
}

std::uint64_t in_memory_bytes(const PendingUpload& entry) {
  const auto* bytes = std::get_if<SharedBytes>(&entry.source);
  return bytes && *bytes ? (*bytes)->size() : 0;
}

// A wrapped sum could look small and pass the budget test: 2^64-2 plus 3 would give 1, but here it
// stays at the maximum.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool valid_token_argument(std::string_view token) { return token.size() >= 32 && token.size() <= 128; }

void schedule(PendingUploadState& state, const std::string& token, support::MonotonicTime deadline) {
  // The pass holds a share of the map rather than a reference to the state, so it may run after
  // the state is gone.
  std::function<void()> pass = [uploads = state.uploads, token] { expire_pending_upload(*uploads, token); };
  if (state.schedule_expiry) {
    state.schedule_expiry(deadline, std::move(pass));
    return;
  }
  Runtime::instance().spawn_after(deadline - support::monotonic_now(), std::move(pass));
}

}  // namespace

Json to_json(const UploadTokenRecord& record) {
  Json j = Json::object();
  j["uploadToken"] = record.upload_token;
  j["fileName"] = record.file_name;
  j["contentType"] = record.content_type;
  j["sizeBytes"] = record.size_bytes;
  j["sha256"] = record.sha256;
  return j;
}

std::expected<void, std::string> register_pending_upload(PendingUploadState& state, std::string token, PendingUpload entry) {
  const auto now = support::monotonic_now();
  const auto deadline = entry.expires_at;
  {
    std::lock_guard lock(state.uploads->mutex);
    auto& map = state.uploads->value;
    prune(map, now);
    // Tested before the insert: with 63 live entries one more fits, with 64 none does.
    if (map.size() >= kMaxEntries) return std::unexpected(std::string(kTooManyFiles));
    if (std::holds_alternative<SharedBytes>(entry.source)) {
      std::uint64_t total = in_memory_bytes(entry);
      // Each entry counts in full even when it shares its bytes with a duplicate. A 20 MB item and
      // one copy count as 40 MB, so a second copy would exceed the 50 MB budget.
      for (const auto& [key, other] : map) total = add_saturating(total, in_memory_bytes(other));
      if (total > kInMemoryBudget) return std::unexpected(std::string(kTooMuchMedia));
    }
    map.insert_or_assign(token, std::move(entry));
  }
  // Runs after the lock is released, because a scheduler that starts the pass at once needs that
  // lock.
  schedule(state, token, deadline);
  return {};
}

std::expected<PendingUpload, std::string> take_pending_upload(PendingUploadState& state, std::string_view token) {
  std::optional<PendingUpload> entry;
  {
    std::lock_guard lock(state.uploads->mutex);
    auto& map = state.uploads->value;
    if (auto it = map.find(std::string(token)); it != map.end()) {
      // Moved out and erased under one lock, so of two callers with the same token only one gets
      // the entry.
      entry = std::move(it->second);
      map.erase(it);
    }
  }
  if (!entry || due(*entry, support::monotonic_now())) return std::unexpected(std::string(kExpired));
  return std::move(*entry);
}

void expire_pending_upload(Guarded<PendingUploadMap>& uploads, std::string_view token) {
  std::lock_guard lock(uploads.mutex);
  auto it = uploads.value.find(std::string(token));
  // The deadline is checked again because the token may by now hold a newer entry.
  if (it != uploads.value.end() && due(it->second, support::monotonic_now())) uploads.value.erase(it);
}

std::expected<std::string, std::string> duplicate_upload_token(PendingUploadState& state, std::string_view token) {
  if (!valid_token_argument(token)) return std::unexpected(std::string(kInvalidToken));
  const auto now = support::monotonic_now();
  PendingUpload copy;
  {
    std::lock_guard lock(state.uploads->mutex);
    auto& map = state.uploads->value;
    prune(map, now);
    auto it = map.find(std::string(token));
    if (it == map.end()) return std::unexpected(std::string(kExpired));
    // The copy keeps the original's expires_at, so duplicating does not extend the lifetime. The
    // lock must end with this block, since registration takes it again.
    copy = it->second;  // a path, or one more share of the same bytes
  }
  std::string fresh = support::generate_random_token(32);
  if (auto ok = register_pending_upload(state, fresh, std::move(copy)); !ok) return std::unexpected(ok.error());
  return fresh;
}

std::expected<bool, std::string> discard_upload_token(PendingUploadState& state, std::string_view token) {
  if (!valid_token_argument(token)) return std::unexpected(std::string(kInvalidToken));
  std::lock_guard lock(state.uploads->mutex);
  // An unknown token answers false, not an error.
  return state.uploads->value.erase(std::string(token)) > 0;
}

}  // namespace quorin::uploads
