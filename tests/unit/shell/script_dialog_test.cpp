/*
 * Checks two pure lookups as tables of literal expectations. One turns a dialog kind and a
 * language tag into button labels and a fallback message, the other turns a "key:language" report
 * into a supported language, or into no value when the key does not match.
 */
#include "shell/script_dialog.hpp"

#include <gtest/gtest.h>

using quorin::shell::language_report;
using quorin::shell::script_dialog_texts;
using quorin::shell::ScriptDialogKind;

TEST(ScriptDialog, ButtonsSpeakTheInterfaceLanguageGermanUnlessAnotherIsNamed) {
  // Tags match by their primary part in any letter case: "en-US" gives English and "ES" Spanish.
  // An unsupported tag such as "fr" gets the German labels.
  struct Case {
    ScriptDialogKind kind;
    const char* language;
    const char* accept;
    const char* cancel;
  } cases[] = {
      {ScriptDialogKind::Confirm, "de", "_OK", "_Abbrechen"},
      {ScriptDialogKind::Confirm, "en-US", "_OK", "_Cancel"},
      {ScriptDialogKind::Prompt, "ES", "_Aceptar", "_Cancelar"},
      {ScriptDialogKind::Prompt, "", "_OK", "_Abbrechen"},
      {ScriptDialogKind::Confirm, "fr", "_OK", "_Abbrechen"},
      {ScriptDialogKind::Alert, "es", "_Aceptar", ""},
      {ScriptDialogKind::LeavePage, "en", "_Leave", "_Stay"},
  };
  for (const auto& c : cases) {
    auto texts = script_dialog_texts(c.kind, c.language);
    EXPECT_EQ(texts.accept, c.accept) << c.language;
    EXPECT_EQ(texts.cancel, c.cancel) << c.language;
  }
  EXPECT_EQ(script_dialog_texts(ScriptDialogKind::LeavePage, "de").fallback_message, "Diese Seite verlassen?");
  EXPECT_EQ(script_dialog_texts(ScriptDialogKind::Confirm, "de").fallback_message, "");
}

TEST(ScriptDialog, OnlyTheBridgeWithThisRunsKeyReportsTheLanguage) {
  const std::string key = "0123abcd";
  EXPECT_EQ(language_report("0123abcd:en", key), "en");
  EXPECT_EQ(language_report("0123abcd:es-ES", key), "es");
  // Once the key matches, a missing or unknown language is still a report and yields German.
  EXPECT_EQ(language_report("0123abcd:", key), "de");
  EXPECT_EQ(language_report("0123abcd:xx", key), "de");
  // A wrong key, a missing colon or a missing key gives no value, not the German default.
  EXPECT_FALSE(language_report("ffffffff:en", key));
  EXPECT_FALSE(language_report("0123abcd", key));
  EXPECT_FALSE(language_report("0123abcden", key));
  EXPECT_FALSE(language_report(":en", ""));
  EXPECT_FALSE(language_report("en", key));
}
