// Managed state of the pending uploads: upload token -> pending file, in memory only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "support/clock.hpp"
#include "support/guarded.hpp"

namespace quorin::uploads {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A file chosen in a dialog (its path) or pasted media (bytes shared by the entry's copies).
struct PendingUpload {
  std::string file_name;
  std::string content_type;
  std::variant<std::filesystem::path, SharedBytes> source;
  support::MonotonicTime expires_at{};
};

using PendingUploadMap = std::unordered_map<std::string, PendingUpload>;

// Runs `pass` once the monotonic clock has reached `deadline` (never before).
using ExpiryScheduler = std::function<void(support::MonotonicTime deadline, std::function<void()> pass)>;

struct PendingUploadState {
  // The map and its lock; every expiry task holds a share of it. The lock is held only for map work.
  std::shared_ptr<Guarded<PendingUploadMap>> uploads = std::make_shared<Guarded<PendingUploadMap>>();
  // Empty: the runtime's timers. Tests put in their own.
  ExpiryScheduler schedule_expiry;
};

}  // namespace quorin::uploads
