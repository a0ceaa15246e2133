/*
 * Picks button labels and questions for a page's script dialogs in German, English or Spanish.
 * language_report takes the language out of a message that starts with the expected key, and
 * interface_language reduces a tag to one of the three.
 */
#include "shell/script_dialog.hpp"

#include <cctype>

namespace quorin::shell {

std::string interface_language(std::string_view tag) {
  std::string lower;
  for (char c : tag.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The first two letters decide: "en_US.UTF-8" gives "en", while "fr" or an empty tag falls
  // through to "de".
  if (lower.starts_with("en")) return "en";
  if (lower.starts_with("es")) return "es";
  return "de";
}

ScriptDialogTexts script_dialog_texts(ScriptDialogKind kind, std::string_view language) {
  const std::string lang = interface_language(language);
  auto pick = [&](const char* de, const char* en, const char* es) { return std::string(lang == "en" ? en : lang == "es" ? es : de); };
  switch (kind) {
    case ScriptDialogKind::Alert:
      return {pick("_OK", "_OK", "_Aceptar"), "", ""};
    case ScriptDialogKind::LeavePage:
      return {pick("_Verlassen", "_Leave", "_Salir"), pick("_Bleiben", "_Stay", "_Quedarse"),
              pick("Diese Seite verlassen?", "Leave this page?", "¿Salir de esta página?")};
    case ScriptDialogKind::Confirm:
    case ScriptDialogKind::Prompt:
      break;
  }
  return {pick("_OK", "_OK", "_Aceptar"), pick("_Abbrechen", "_Cancel", "_Cancelar"), ""};
}

std::optional<std::string> language_report(std::string_view message, std::string_view key) {
  // The size test comes before the index so that message[key.size()] exists. With the key "k",
  // "k:es-ES" gives "es".
  if (key.empty() || message.size() <= key.size() || !message.starts_with(key) || message[key.size()] != ':')
    return std::nullopt;
  return interface_language(message.substr(key.size() + 1));
}

}  // namespace quorin::shell
