// Managed state of the call diagnostics: a recorder only when a test harness prepared a directory.
#pragma once

#include <memory>

namespace quorin::call_diagnostics {

class Recorder;  // defined by the call diagnostics module

struct CallDiagnostics {
  std::shared_ptr<Recorder> recorder;  // null: diagnostics off
  bool enabled() const { return recorder != nullptr; }
};

}  // namespace quorin::call_diagnostics
