// A value with the mutex that guards it. Handlers take the mutex only for in-memory steps.
#pragma once

#include <mutex>

namespace quorin {

template <typename T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

}  // namespace quorin
