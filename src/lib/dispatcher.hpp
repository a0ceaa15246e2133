// The native command table: 49 names, matched byte for byte, each run on the main thread or as a
// task, answered exactly once.
#pragma once

#include <span>

#include "lib/commands/command.hpp"
#include "shell/invocation.hpp"

namespace quorin::lib {

// The bindings of every area, sorted by name. Built once.
std::span<const CommandBinding> command_table();
const CommandBinding* find_command(std::string_view name);

// Takes ownership of the invocation when the name is in the table (answered now for a main-thread
// command, when the task ends otherwise) and returns true; returns false for any other name.
bool dispatch_frontend_command(shell::Invocation&& inv);

// A task command's call whose message passes this many bytes starts on a worker, not on the main
// thread.
inline constexpr std::size_t large_call_bytes = 64 * 1024;
// Whether a task command's call starts on a worker: it carries long texts or a large message.
bool starts_on_worker(const shell::Invocation& inv);

// Runs one binding against an invocation and answers it (used by the dispatcher and by tests).
void run_binding(const CommandBinding& binding, shell::Invocation& inv);

}  // namespace quorin::lib
