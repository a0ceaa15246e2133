// Why a channel composer's message was not queued; the composer keeps its draft in every case.
import type { Translate } from "../../i18n/locale";
import { maxMessageText } from "./offlineStore";

const named = (failure: unknown, name: string) => (failure as Error | null)?.name === name;

/** The composer's text for a known refusal of the outbox, or null for any other failure. */
export function draftKeptText(failure: unknown, t: Translate): string | null {
  if (named(failure, "WorkspaceOutboxFullError"))
    return t("Die Offline-Warteschlange ist voll. Dein Entwurf bleibt erhalten.", "The offline queue is full. Your draft is kept.", "La cola sin conexión está llena. Tu borrador se conserva.");
  if (named(failure, "WorkspaceMessageTooLongError"))
    return t(
      `Die Nachricht ist länger als ${maxMessageText} Zeichen und wurde nicht gesendet. Dein Entwurf bleibt erhalten.`,
      `The message is longer than ${maxMessageText} characters and was not sent. Your draft is kept.`,
      `El mensaje supera los ${maxMessageText} caracteres y no se envió. Tu borrador se conserva.`,
    );
  return null;
}
