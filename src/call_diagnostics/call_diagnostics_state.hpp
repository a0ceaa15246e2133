// Managed state of the call diagnostics: a recorder only when a test harness prepared a directory.
#pragma once

#include <memory>

namespace quorin::call_diagnostics {

class Recorder;  // defined in call_diagnostics.hpp; guards itself with its own mutex

struct CallDiagnostics {
  std::shared_ptr<Recorder> recorder;  // null: diagnostics off for the whole process
  bool enabled() const { return recorder != nullptr; }
};

}  // namespace quorin::call_diagnostics
