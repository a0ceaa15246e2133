#pragma once

namespace quorin::lib {

// The program's start-up sequence; never returns (the process ends inside the event loop or with
// exit code 101 on a fatal start-up failure).
[[noreturn]] void run_desktop_app(int argc, char** argv);

}  // namespace quorin::lib
