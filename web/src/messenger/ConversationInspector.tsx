// The inspector of the open conversation: profile, notes, shared media and the conversation actions.
import { ArrowLeft } from "lucide-react";
import { useState } from "react";
import type { ConversationSummary, MessengerMessage } from "../api/client";
import { useLocale } from "../i18n/locale";
import { Avatar } from "../ui/Avatar";
import { IconButton } from "../ui/IconButton";
import { SharedMediaPanel } from "./media/SharedMediaPanel";

export type ConversationAction = "archive" | "mute" | "block" | "report" | "delete";

export interface ConversationInspectorProps {
  conversation: ConversationSummary;
  messages: readonly MessengerMessage[];
  ready: boolean;
  loadingOlder: boolean;
  messageError: string;
  more: boolean;
  error: string;
  notice: string;
  onClose: () => void;
  onLoadMedia: () => void;
  onBuy: (message: MessengerMessage, mediaId: string | undefined) => void;
  onAction: (action: ConversationAction) => void;
}

export function ConversationInspector(props: ConversationInspectorProps) {
  const { conversation: c } = props;
  const { t } = useLocale();
  const [notes, setNotes] = useState("");
  return (
    <div className="conversation-inspector">
      <header className="conversation-inspector__header">
        <IconButton label={t("Informationen schließen", "Close details", "Cerrar información")} onClick={props.onClose}>
          <ArrowLeft size={16} aria-hidden="true" />
        </IconButton>
        <h2>{t("Unterhaltung", "Conversation", "Conversación")}</h2>
      </header>
      <section className="conversation-inspector__profile">
        <Avatar name={c.displayName} src={c.avatarUrl} presence={c.presence} size="large" />
        <strong>{c.displayName}</strong>
        <small>{t("Quorin-Kontakt", "Quorin contact", "Contacto de Quorin")}</small>
      </section>
      <section className="conversation-inspector__notes">
        <h3>{t("Notizen", "Notes", "Notas")}</h3>
        <textarea
          aria-label={t("Notizen zur Unterhaltung", "Notes on the conversation", "Notas sobre la conversación")}
          rows={3}
          value={notes}
          onChange={(event) => setNotes(event.target.value)}
        />
      </section>
      <SharedMediaPanel
        conversationId={c.id}
        messages={props.messages}
        ready={props.ready}
        loading={props.loadingOlder}
        error={props.messageError}
        actionError={props.error}
        notice={props.notice}
        hasMore={props.more}
        onLoadMore={props.onLoadMedia}
        onBuy={props.onBuy}
      />
      <section className="conversation-inspector__actions">
        {props.notice ? <p className="notice notice--success" role="status">{props.notice}</p> : null}
        {props.error ? <p className="notice notice--error" role="alert">{props.error}</p> : null}
        <button type="button" className="secondary-button" onClick={() => props.onAction("archive")}>
          {c.archived
            ? t("Aus Archiv wiederherstellen", "Restore from archive", "Restaurar del archivo")
            : t("Unterhaltung archivieren", "Archive conversation", "Archivar conversación")}
        </button>
        <button type="button" className="secondary-button" onClick={() => props.onAction("mute")}>
          {c.muted
            ? t("Benachrichtigungen aktivieren", "Turn notifications on", "Activar notificaciones")
            : t("Benachrichtigungen stummschalten", "Mute notifications", "Silenciar notificaciones")}
        </button>
        <button type="button" className="secondary-button" onClick={() => props.onAction("block")}>
          {c.blocked ? t("Kontakt entsperren", "Unblock contact", "Desbloquear contacto") : t("Kontakt blockieren", "Block contact", "Bloquear contacto")}
        </button>
        <button type="button" className="secondary-button" onClick={() => props.onAction("report")}>
          {t("Unterhaltung melden", "Report conversation", "Denunciar conversación")}
        </button>
        <button type="button" className="secondary-button secondary-button--danger" onClick={() => props.onAction("delete")}>
          {t("Unterhaltung löschen", "Delete conversation", "Eliminar conversación")}
        </button>
      </section>
    </div>
  );
}
