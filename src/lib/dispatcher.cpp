#include "lib/dispatcher.hpp"

#include <algorithm>
#include <memory>

#include "support/runtime.hpp"

namespace quorin::lib {

std::span<const CommandBinding> command_table() {
  static const CommandList table = [] {
    CommandList list;
    bind_shell_commands(list);
    bind_auth_commands(list);
    bind_push_commands(list);
    bind_uploads_commands(list);
    bind_documents_commands(list);
    bind_workspaces_commands(list);
    bind_automation_commands(list);
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return list;
  }();
  return table;
}

const CommandBinding* find_command(std::string_view name) {
  auto table = command_table();
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandBinding& b, std::string_view n) { return b.name < n; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

void run_binding(const CommandBinding& binding, shell::Invocation& inv) {
  std::function<void()> after_answer;
  Answer answer = [&]() -> Answer {
    try {
      if (!binding.long_texts_in_pieces && !shell::resolve_long_texts(inv)) return std::unexpected(std::string("invalid call"));
      Call call(inv);
      Answer result = binding.run(call);
      after_answer = call.take_after_answer();
      return result;
    } catch (const std::exception&) {
      return std::unexpected(std::string(binding.name) + " failed unexpectedly");
    }
  }();
  if (answer)
    inv.responder.resolve(std::move(*answer));
  else
    inv.responder.reject(std::move(answer).error());
  if (after_answer) after_answer();
}

bool starts_on_worker(const shell::Invocation& inv) {
  return !inv.long_texts.empty() || inv.message_bytes > large_call_bytes;
}

bool dispatch_frontend_command(shell::Invocation&& inv) {
  const CommandBinding* binding = find_command(inv.command);
  if (!binding) return false;
  if (binding->runs == Runs::MainThread) {
    run_binding(*binding, inv);
  } else {
    // A task starts here and moves to the workers at its first wait, so one that answers without
    // waiting costs no hand-over. A large call (long texts to join and decode, a large body to
    // read and convert) starts on a worker: the main thread only moves it into its task.
    const bool large = starts_on_worker(inv);
    auto held = std::make_shared<shell::Invocation>(std::move(inv));
    auto task = [binding, held = std::move(held)] { run_binding(*binding, *held); };
    if (large)
      Runtime::instance().spawn(std::move(task));
    else
      Runtime::instance().spawn_here(std::move(task));
  }
  return true;
}

}  // namespace quorin::lib
