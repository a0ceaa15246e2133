// A message opened from a link, shown over the pane with the message it answers.
import { useCallback, useEffect, useRef, useState } from "react";
import { RichMessageText } from "../../chat/RichMessageText";
import { useLocale } from "../../i18n/locale";
import { displayText, workspacePath } from "../ids";
import type { WorkspaceMessage } from "../types";
import { useWorkspaces } from "../WorkspaceProvider";
import { formatMessageTime, MessageAttachments, teamMemberName } from "./messageParts";
import { ModalDialog } from "./ModalDialog";

export const linkedMessageUnavailableText = "Die verlinkte Nachricht ist nicht verfügbar.";

export interface WorkspaceLinkedMessageProps {
  workspaceId: string;
  channelId: string;
  messageId: string;
  onClose: () => void;
}

export function WorkspaceLinkedMessage({ workspaceId, channelId, messageId, onClose }: WorkspaceLinkedMessageProps) {
  const { t, languageTag } = useLocale();
  const { bootstrap, workspaceRequest } = useWorkspaces();
  const [state, setState] = useState<{ loading: boolean; error: string; message: WorkspaceMessage | null; parent: WorkspaceMessage | null }>({
    loading: true,
    error: "",
    message: null,
    parent: null,
  });
  const [open, setOpen] = useState(true);
  const seq = useRef(0);
  const requestRef = useRef(workspaceRequest);
  requestRef.current = workspaceRequest;

  const read = useCallback(
    async (id: string) => {
      const answer = await requestRef.current<WorkspaceMessage>(
        "GET",
        `${workspacePath(workspaceId)}/channels/${encodeURIComponent(channelId)}/messages/${encodeURIComponent(id)}`,
      );
      if (!answer || answer.workspaceId !== workspaceId || answer.channelId !== channelId || answer.messageId !== id)
        throw new Error(linkedMessageUnavailableText);
      return answer;
    },
    [workspaceId, channelId],
  );

  const load = useCallback(async () => {
    const mine = ++seq.current;
    setState({ loading: true, error: "", message: null, parent: null });
    try {
      const message = await read(messageId);
      const parent = message.parentMessageId ? await read(message.parentMessageId) : null;
      if (mine === seq.current) setState({ loading: false, error: "", message, parent });
    } catch (failure) {
      if (mine === seq.current) setState({ loading: false, error: displayText(failure), message: null, parent: null });
    }
  }, [read, messageId]);

  useEffect(() => {
    void load();
    return () => {
      seq.current += 1;
    };
  }, [load]);

  if (!open) return null;
  const close = () => {
    setOpen(false);
    onClose();
  };

  const show = (message: WorkspaceMessage) => {
    return (
      <article className="workspace-message" data-message-id={message.messageId} data-deleted={message.isDeleted || undefined}>
        <div className="workspace-message-meta">
          <strong>{teamMemberName(bootstrap?.members, message.senderMembershipId, t)}</strong>{" "}
          <time dateTime={message.createdAtUtc}>{formatMessageTime(message.createdAtUtc, languageTag)}</time>
        </div>
        {message.isDeleted ? (
          <p className="workspace-message-deleted">{t("Diese Nachricht wurde gelöscht.", "This message was deleted.", "Este mensaje se eliminó.")}</p>
        ) : (
          <>
            <RichMessageText text={message.text} />
            <MessageAttachments message={message} request={workspaceRequest} workspaceId={workspaceId} />
          </>
        )}
      </article>
    );
  };

  const title = t("Verlinkte Nachricht", "Linked message", "Mensaje enlazado");
  return (
    <ModalDialog label={title} onCancel={close} className="workspace-linked-message">
      <header className="workspace-modal-header">
        <h2>{title}</h2>
        <button type="button" className="workspace-icon-button" onClick={close} aria-label={t("Schließen", "Close", "Cerrar")}>
          ×
        </button>
      </header>
      {state.loading && <p className="workspace-muted">{t("Nachricht wird geladen …", "Loading message …", "Cargando mensaje …")}</p>}
      {state.error && (
        <div className="workspace-inline-error" role="alert">
          <p>{state.error}</p>
          <button type="button" onClick={() => void load()}>
            {t("Erneut versuchen", "Try again", "Reintentar")}
          </button>
        </div>
      )}
      {state.parent && (
        <section role="group" aria-label={t("Antwort auf", "Reply to", "Respuesta a")} className="workspace-linked-parent">
          <h3>{t("Antwort auf", "Reply to", "Respuesta a")}</h3>
          {show(state.parent)}
        </section>
      )}
      {state.message && show(state.message)}
      <footer className="workspace-modal-actions">
        <button type="button" className="primary" onClick={close}>
          {t("Zum Gespräch", "Go to the conversation", "Ir a la conversación")}
        </button>
      </footer>
    </ModalDialog>
  );
}
