// Managed state of the automation channel. Lock order: operation lock, grant mutex, request gate.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace quorin::automation {

struct AutomationGrant;  // defined by the automation module

struct AutomationState {
  std::shared_mutex request_gate;
  std::mutex grant_mutex;
  std::shared_ptr<AutomationGrant> grant;  // guarded by grant_mutex; absent at start-up
  std::mutex operation_lock;
};

}  // namespace quorin::automation
