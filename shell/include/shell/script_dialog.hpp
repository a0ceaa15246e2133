// The page's alert, confirm and prompt as the host's own dialogs: their buttons follow the interface's
// language, which the page reports through the bridge (the document's lang attribute).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorin::shell {

enum class ScriptDialogKind { Alert, Confirm, Prompt, LeavePage };

struct ScriptDialogTexts {
  std::string accept;  // with a GTK mnemonic ("_OK")
  std::string cancel;  // empty for an alert
  std::string fallback_message;  // shown when the page gives none (the leave-page question)
};

// "de", "en" or "es" from a language tag ("en-US", "es", ""), German unless it names one of the others.
std::string interface_language(std::string_view tag);

ScriptDialogTexts script_dialog_texts(ScriptDialogKind kind, std::string_view language);

// The bridge's report "<key>:<tag>": the interface language, or none when the key is not this run's.
std::optional<std::string> language_report(std::string_view message, std::string_view key);

}  // namespace quorin::shell
