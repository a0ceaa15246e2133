// The eight formatting buttons above a composer.
import { Bold, Braces, Code, Italic, List, ListOrdered, Quote, Strikethrough, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import "../ui/chat.css";
import type { Translate } from "../i18n/locale";
import { applyMarkupFormat, type MarkupFormat } from "./markup";

const buttons: ReadonlyArray<readonly [MarkupFormat, [string, string, string], LucideIcon]> = [
  ["bold", ["Fett", "Bold", "Negrita"], Bold],
  ["italic", ["Kursiv", "Italic", "Cursiva"], Italic],
  ["strike", ["Durchgestrichen", "Strikethrough", "Tachado"], Strikethrough],
  ["inlineCode", ["Code", "Code", "Código"], Code],
  ["bulletList", ["Aufzählung", "Bulleted list", "Lista con viñetas"], List],
  ["numberedList", ["Nummerierte Liste", "Numbered list", "Lista numerada"], ListOrdered],
  ["quote", ["Zitat", "Quote", "Cita"], Quote],
  ["codeBlock", ["Codeblock", "Code block", "Bloque de código"], Braces],
];

export interface FormattingToolbarProps {
  disabled?: boolean;
  onFormat: (format: MarkupFormat) => void;
  translate?: Translate;
  after?: ReactNode;
}

export function FormattingToolbar({ disabled = false, onFormat, translate, after }: FormattingToolbarProps) {
  const t: Translate = translate ?? ((de) => de);
  return (
    <div className="message-formatting-toolbar" role="toolbar" aria-label={t("Nachricht formatieren", "Format message", "Dar formato al mensaje")}>
      {buttons.map(([format, [de, en, es], Icon]) => {
        const label = t(de, en, es);
        return (
          <button
            key={format}
            type="button"
            title={label}
            aria-label={label}
            disabled={disabled}
            onClick={() => onFormat(format)}
          >
            <Icon size={16} aria-hidden="true" />
          </button>
        );
      })}
      {after}
    </div>
  );
}

/**
 * The composer rule for a format button: apply it to the field's selection (the end of the draft when
 * there is no field), store the new draft and select the result in the field on the next frame.
 */
export function applyFormatToDraft(
  field: HTMLTextAreaElement | null,
  draft: string,
  format: MarkupFormat,
  setDraft: (value: string) => void,
  limit?: number,
): void {
  const start = field ? field.selectionStart : draft.length;
  const end = field ? field.selectionEnd : draft.length;
  const edit = applyMarkupFormat(draft, start, end, format, limit);
  setDraft(edit.value);
  requestAnimationFrame(() => {
    if (!field) return;
    field.focus();
    field.setSelectionRange(edit.selectionStart, edit.selectionEnd);
  });
}
