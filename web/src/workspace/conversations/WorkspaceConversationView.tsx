// One open direct or group chat: header, messages with date dividers, queued messages and the composer.
import { useLocalDay } from "../../ui/useLocalDay";
import { ChevronLeft, Paperclip, Pin, Send, Smile } from "lucide-react";
import { memo, useCallback, useEffect, useId, useMemo, useRef, useState } from "react";
import { ChatComposer } from "../../chat/ChatComposer";
import { DictationButton } from "../../chat/DictationButton";
import { applyFormatToDraft, FormattingToolbar } from "../../chat/FormattingToolbar";
import { RichMessageText } from "../../chat/RichMessageText";
import { cutText, draftFromRefusedText } from "../../chat/textLimit";
import { useDictation } from "../../chat/useDictation";
import { useScrollAnchor } from "../../chat/useScrollAnchor";
import { useMessageListKeys } from "../../ui/useMessageListKeys";
import { useDismissable } from "../../ui/useDismissable";
import { useLocale } from "../../i18n/locale";
import { Avatar } from "../../ui/Avatar";
import { useWorkspaceWindow } from "../windowing";
import { maxAttachments, maxMessageText, uniqueAttachmentIds } from "../channels/offlineStore";
import type { WorkspaceFileRecord } from "../channels/paneMemory";
import { uploadWorkspaceMediaBatch } from "../channels/uploadWorkspaceMedia";
import { WorkspaceAttachmentCard, type WorkspaceMessageAttachment } from "../channels/WorkspaceAttachmentCard";
import { WorkspaceReactions } from "../channels/WorkspaceReactions";
import { displayText, workspacePath } from "../ids";
import { workspacePanels } from "../panels";
import { useReadMarker } from "../readState";
import { subscribeWorkspaceRealtime } from "../realtime";
import type { WorkspaceMessage } from "../types";
import { useWorkspaces } from "../WorkspaceProvider";
import { dateDividerAt, messageClock, participantsOf, type ConversationDrafts, type WorkspaceConversation } from "./conversations";
import { outboxErrorText, type OutboxCommand } from "./outbox";
import { useWorkspaceConversation } from "./useWorkspaceConversation";
import "./conversations.css";

export const conversationEmoji = ["😀", "😊", "👍", "❤️", "🎉", "👋", "✅", "🙏"] as const;
const typingDelayMs = 450;

export interface WorkspaceConversationViewProps {
  conversation: WorkspaceConversation;
  path: string;
  title: string;
  currentMembershipId: string;
  drafts: ConversationDrafts;
  canSend: boolean;
  files: readonly WorkspaceFileRecord[];
  onFilesAdded: (files: WorkspaceFileRecord[]) => void;
  memberName: (membershipId: string) => string;
  attachmentUrl: (fileId: string) => Promise<string>;
  onBack: () => void;
  online: boolean;
  typingText: string;
}

const subscribeCreated = (workspaceId: string, listener: (channelId: string) => void) =>
  subscribeWorkspaceRealtime(workspaceId, (event) => {
    if (event.type === "message.created" && event.channelId) listener(event.channelId);
  });

export function WorkspaceConversationView(props: WorkspaceConversationViewProps) {
  // Day dividers and message times follow the local day and time zone.
  const localDay = useLocalDay();
  const { conversation, path, title, currentMembershipId, drafts, canSend, files, memberName } = props;
  const { t, languageTag } = useLocale();
  const { activeWorkspace, bootstrap, workspaceRequest } = useWorkspaces();
  const workspaceId = activeWorkspace?.workspaceId ?? "";
  const conversationId = conversation.conversationId;
  const chat = useWorkspaceConversation({
    path,
    workspaceId,
    conversationId,
    request: workspaceRequest,
    drafts,
    canSend,
    subscribe: subscribeCreated,
  });
  const { draft, setDraft, sending, messages } = chat;
  const [menu, setMenu] = useState<"none" | "files" | "emoji">("none");
  const menuPanel = useRef<HTMLDivElement>(null);
  const filesButton = useRef<HTMLButtonElement>(null);
  const emojiButton = useRef<HTMLButtonElement>(null);
  const menuOpener = useRef<HTMLButtonElement | null>(null);
  useDismissable({ open: menu !== "none", onClose: () => setMenu("none"), inside: [menuPanel, filesButton, emojiButton], opener: menuOpener, closeOn: conversationId });
  const [uploading, setUploading] = useState(false);
  const [uploadError, setUploadError] = useState<unknown>(null);
  const uploadingRef = useRef(false);
  const input = useRef<HTMLTextAreaElement>(null);
  const hintId = useId();
  const group = conversation.kind === "group";
  const attached = uniqueAttachmentIds(draft.attachmentFileIds);

  const setText = useCallback((text: string) => setDraft((d) => ({ ...d, text })), [setDraft]);
  const dictation = useDictation(
    setText,
    draft.text,
    languageTag,
    maxMessageText,
    JSON.stringify([workspaceId, currentMembershipId, conversationId]),
    canSend && !sending,
  );
  const { scroll, onScroll } = useScrollAnchor<HTMLOListElement>(messages, `${conversationId}:${chat.scrollRequest}`);
  useMessageListKeys({
    list: scroll,
    item: "li[data-window-key]",
    composer: () => scroll.current?.parentElement?.querySelector<HTMLElement>("[data-quorin-chat-composer] textarea"),
  });
  const readStateError = useReadMarker(path, conversation.workspaceId, conversationId, currentMembershipId, messages, scroll, workspaceRequest);

  // The typing signal follows the draft 450 ms after its last change.
  const typing = draft.text.trim() !== "";
  useEffect(() => {
    const timer = window.setTimeout(() => {
      void workspaceRequest("PUT", `${workspacePath(workspaceId)}/activity/channels/${encodeURIComponent(conversationId)}/typing`, {
        isTyping: typing,
      }).catch(() => undefined);
    }, typingDelayMs);
    return () => window.clearTimeout(timer);
    // The text itself restarts the wait, not only the flag.
  }, [draft.text, typing, workspaceId, conversationId, workspaceRequest]);

  const pasteMedia = async (pasted: File[]) => {
    if (!activeWorkspace || !bootstrap || uploadingRef.current) return;
    const batch = pasted.slice(0, Math.max(0, maxAttachments - attached.length));
    if (batch.length === 0) return;
    uploadingRef.current = true;
    setUploading(true);
    setUploadError(null);
    try {
      await uploadWorkspaceMediaBatch(batch, { workspaceId, userId: bootstrap.currentMembership.userId, request: workspaceRequest }, (record) => {
        props.onFilesAdded([record]);
        setDraft((d) => ({ ...d, attachmentFileIds: uniqueAttachmentIds([...d.attachmentFileIds, record.fileId]) }));
      });
    } catch (failure) {
      setUploadError(failure);
    } finally {
      uploadingRef.current = false;
      setUploading(false);
    }
  };

  const addEmoji = (emoji: string) => {
    setDraft((d) => ({ ...d, text: cutText(d.text + emoji, maxMessageText) }));
    input.current?.focus();
  };

  const toggleFile = (fileId: string, on: boolean) =>
    setDraft((d) => {
      const ids = uniqueAttachmentIds(d.attachmentFileIds);
      if (!on) return { ...d, attachmentFileIds: ids.filter((id) => id !== fileId) };
      if (ids.includes(fileId) || ids.length >= maxAttachments) return d;
      return { ...d, attachmentFileIds: [...ids, fileId] };
    });

  const submit = () => {
    dictation.stop();
    void chat.send();
  };

  // A refused row goes back into the empty draft to be changed and sent anew (a new command).
  const editPending = async (entry: OutboxCommand) => {
    const parentId = entry.body.parentMessageId;
    const reply = parentId ? (messages.find((m) => m.messageId === parentId) ?? null) : null;
    setDraft((d) => ({
      ...d,
      text: draftFromRefusedText(entry.body.text, maxMessageText),
      reply,
      attachmentFileIds: uniqueAttachmentIds(entry.body.attachmentFileIds),
      pendingSend: null,
    }));
    await chat.discardPending(entry.clientRequestId);
    input.current?.focus();
  };

  const startReply = (message: WorkspaceMessage) => {
    setDraft((d) => ({ ...d, reply: message }));
    input.current?.focus();
  };

  // The quoted message of a rendered reply, looked for from the reply backwards (a reply follows what it
  // quotes) and kept until the list changes: no index of the whole list per page.
  const parentAt = useMemo(() => {
    const found = new Map<string, WorkspaceMessage | undefined>();
    return (index: number): WorkspaceMessage | undefined => {
      const id = messages[index].parentMessageId;
      if (!id) return undefined;
      if (!found.has(id)) {
        let parent: WorkspaceMessage | undefined;
        for (let i = index - 1; i >= 0 && !parent; i -= 1) if (messages[i].messageId === id) parent = messages[i];
        for (let i = index + 1; i < messages.length && !parent; i += 1) if (messages[i].messageId === id) parent = messages[i];
        found.set(id, parent);
      }
      return found.get(id);
    };
  }, [messages]);
  const keys = useMemo(() => messages.map((m) => m.messageId), [messages]);
  const rows = useWorkspaceWindow({ keys, estimate: 84 });
  // Stable handlers, so that a row renders again only when its own message changes.
  const actions = useRef({ reply: startReply, pin: (m: WorkspaceMessage) => void chat.mutate(m, "pin") });
  actions.current = { reply: startReply, pin: (m: WorkspaceMessage) => void chat.mutate(m, "pin") };
  const onReply = useCallback((m: WorkspaceMessage) => actions.current.reply(m), []);
  const onPin = useCallback((m: WorkspaceMessage) => actions.current.pin(m), []);
  const shownError = uploadError ?? chat.error;
  const errorLine = shownError ? (outboxErrorText(shownError, languageTag) ?? displayText(shownError)) : "";
  const fileName = (fileId: string) => files.find((f) => f.fileId === fileId)?.name || t("Datei", "File", "Archivo");
  const hasContent = draft.text.trim() !== "" || attached.length > 0;
  const NotificationDialog = workspacePanels.conversationNotificationDialog;
  const participants = new Set(participantsOf(conversation)).size;
  const subtitle = group
    ? `${participants} ${t("Teilnehmer", "participants", "participantes")}`
    : props.online
      ? "Online"
      : t("Direktchat", "Direct chat", "Chat directo");
  const messageLabel = t("Nachricht schreiben", "Write a message", "Escribir un mensaje");

  const pending = chat.pendingMessages;
  return (
    <section className="conversations-view" aria-label={title}>
      <header className="conversation-header">
        <button type="button" className="workspace-icon-button conversation-back" aria-label={t("Zurück zu Unterhaltungen", "Back to conversations", "Volver a las conversaciones")} onClick={props.onBack}>
          <ChevronLeft size={18} aria-hidden="true" />
        </button>
        <Avatar name={title} size="small" presence={props.online ? "online" : undefined} />
        <div className="conversation-titles">
          <h2>{title}</h2>
          <p>{subtitle}</p>
        </div>
        {NotificationDialog && (
          <NotificationDialog key={`${workspaceId}\n${currentMembershipId}\n${conversationId}`} channelId={conversationId} name={title} />
        )}
      </header>
      <ol className="conversation-messages" aria-label={t("Nachrichten", "Messages", "Mensajes")} ref={scroll} onScroll={onScroll}>
        {chat.nextCursor && (
          <li className="conversation-older">
            <button type="button" disabled={chat.loadingOlder} onClick={() => void chat.loadOlder()}>
              {t("Ältere Nachrichten laden", "Load older messages", "Cargar mensajes anteriores")}
            </button>
          </li>
        )}
        {chat.loading ? (
          <li className="workspace-muted">{t("Nachrichten werden geladen …", "Loading messages …", "Cargando mensajes …")}</li>
        ) : messages.length === 0 ? (
          <li className="workspace-muted">{t("Schreibe die erste Nachricht.", "Write the first message.", "Escribe el primer mensaje.")}</li>
        ) : null}
        <li className="conversation-rows-holder">
          <ol className="conversation-rows" ref={rows.container} style={rows.style}>
        {messages.slice(rows.start, rows.end).map((message, offset) => {
          const index = rows.start + offset;
          return (
            <ConversationMessageRow
              key={message.messageId}
              message={message}
              parent={parentAt(index)}
              divider={dateDividerAt(messages, index, languageTag)}
              localDay={localDay}
              outgoing={message.senderMembershipId === currentMembershipId}
              group={group}
              canSend={canSend}
              conversationId={conversationId}
              languageTag={languageTag}
              memberName={memberName}
              attachmentUrl={props.attachmentUrl}
              onReply={onReply}
              onPin={onPin}
              measure={rows.measure}
            />
          );
        })}
          </ol>
        </li>
      </ol>
      <div className="conversation-composer">
        {readStateError && (
          <p className="workspace-status-line">
            {t(
              "Lesestand konnte nicht synchronisiert werden. Erneuter Versuch erfolgt automatisch.",
              "Read status could not be synchronised. It will be retried automatically.",
              "No se pudo sincronizar el estado de lectura. Se reintentará automáticamente.",
            )}
          </p>
        )}
        {pending.length > 0 && (
          <details className="conversation-pending" open>
            <summary>
              {pending.length} {t("ausstehende Nachrichten", "pending messages", "mensajes pendientes")}
            </summary>
            <ul>
              {pending.map((entry) => (
                <li key={entry.key} className="conversation-pending-row" aria-label={t("Ausstehende Nachricht", "Pending message", "Mensaje pendiente")} data-status={entry.status}>
                  <p className="conversation-pending-text">{entry.body.text}</p>
                  {entry.body.attachmentFileIds.length > 0 && (
                    <p className="workspace-muted">
                      {entry.body.attachmentFileIds.length} {t("Anhänge", "attachments", "adjuntos")}
                    </p>
                  )}
                  <p className="conversation-pending-state">
                    {entry.status === "conflict"
                      ? t("Senden abgelehnt. Bitte prüfen.", "Sending was refused. Please check.", "Envío rechazado. Revísalo.")
                      : t("Lokal gespeichert. Wird automatisch gesendet.", "Saved locally. It will be sent automatically.", "Guardado localmente. Se enviará automáticamente.")}
                  </p>
                  <div className="workspace-queued-actions">
                    <button type="button" disabled={!canSend} onClick={() => void chat.retryPending(entry.clientRequestId)}>
                      {t("Erneut versuchen", "Try again", "Reintentar")}
                    </button>
                    {entry.status === "conflict" && (
                      <button type="button" disabled={!canSend || sending || hasContent} onClick={() => void editPending(entry)}>
                        {t("Bearbeiten", "Edit", "Editar")}
                      </button>
                    )}
                    <button type="button" onClick={() => void chat.discardPending(entry.clientRequestId)}>
                      {t("Nicht erneut senden", "Do not send again", "No volver a enviar")}
                    </button>
                  </div>
                </li>
              ))}
            </ul>
          </details>
        )}
        {errorLine && (
          <div className="workspace-inline-error" role="alert">
            <p>{errorLine}</p>
            <button
              type="button"
              onClick={() => {
                setUploadError(null);
                void chat.refresh();
              }}
            >
              {t("Erneut laden", "Reload", "Volver a cargar")}
            </button>
          </div>
        )}
        {props.typingText && <p className="workspace-typing">{`${props.typingText} ${t("schreibt …", "is typing …", "está escribiendo …")}`}</p>}
        {draft.reply && (
          <div className="conversation-reply">
            <blockquote className="conversation-quote">
              <strong>{memberName(draft.reply.senderMembershipId)}</strong>
              <span>{draft.reply.text}</span>
            </blockquote>
            <button type="button" disabled={sending} onClick={() => setDraft((d) => ({ ...d, reply: null }))}>
              {t("Antwort abbrechen", "Cancel reply", "Cancelar respuesta")}
            </button>
          </div>
        )}
        {menu === "files" && (
          <div ref={menuPanel} className="conversation-menu" role="group" aria-label={t("Workspace-Dateien", "Workspace files", "Archivos del workspace")}>
            {files.length === 0 ? (
              <p className="workspace-muted">{t("Keine Workspace-Dateien vorhanden.", "No workspace files yet.", "No hay archivos del workspace.")}</p>
            ) : (
              files.map((file) => {
                const on = attached.includes(file.fileId);
                return (
                  <label key={file.fileId} className="workspace-check">
                    <input
                      type="checkbox"
                      checked={on}
                      disabled={sending || (!on && attached.length >= maxAttachments)}
                      onChange={(event) => toggleFile(file.fileId, event.target.checked)}
                    />
                    {file.name || t("Datei", "File", "Archivo")}
                  </label>
                );
              })
            )}
          </div>
        )}
        {menu === "emoji" && (
          <div ref={menuPanel} className="conversation-menu conversation-emoji" role="group" aria-label="Emoji">
            {conversationEmoji.map((emoji) => (
              <button key={emoji} type="button" disabled={sending} onClick={() => addEmoji(emoji)}>
                {emoji}
              </button>
            ))}
          </div>
        )}
        {attached.length > 0 && (
          <ul className="workspace-attachment-chips">
            {attached.map((id) => (
              <li key={id}>
                {fileName(id)}
                <button type="button" disabled={sending} aria-label={t("Anhang entfernen", "Remove attachment", "Quitar adjunto")} onClick={() => toggleFile(id, false)}>
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        <FormattingToolbar
          disabled={!canSend || sending || uploading}
          translate={t}
          onFormat={(format) => applyFormatToDraft(input.current, draft.text, format, setText, maxMessageText)}
        />
        <ChatComposer
          className="workspace-composer-form conversation-form"
          value={draft.text}
          onValueChange={setText}
          onSend={submit}
          canSubmit={hasContent}
          disabled={!canSend}
          busy={sending || uploading}
          maxLength={maxMessageText}
          inputRef={input}
          inputProps={{
            placeholder: messageLabel,
            "aria-label": messageLabel,
            "aria-describedby": hintId,
            onInput: (event) => {
              const field = event.currentTarget;
              field.style.height = "auto";
              field.style.height = `${Math.min(field.scrollHeight, 110)}px`;
            },
          }}
          onPasteMedia={(pasted) => void pasteMedia(pasted)}
          beforeInput={
            <button
              ref={filesButton}
              type="button"
              className="workspace-icon-button"
              aria-label={t("Datei anhängen", "Attach file", "Adjuntar archivo")}
              aria-expanded={menu === "files"}
              disabled={!canSend}
              onClick={(event) => {
                menuOpener.current = event.currentTarget;
                setMenu((m) => (m === "files" ? "none" : "files"));
              }}
            >
              <Paperclip size={16} aria-hidden="true" />
            </button>
          }
        >
          <button
            ref={emojiButton}
            type="button"
            className="workspace-icon-button"
            aria-label="Emoji"
            aria-expanded={menu === "emoji"}
            disabled={!canSend}
            onClick={(event) => {
              menuOpener.current = event.currentTarget;
              setMenu((m) => (m === "emoji" ? "none" : "emoji"));
            }}
          >
            <Smile size={16} aria-hidden="true" />
          </button>
          <DictationButton
            dictation={dictation}
            disabled={!canSend || sending}
            labels={{
              start: t("Diktat", "Dictation", "Dictado"),
              unavailable: t("Diktat nicht verfügbar", "Dictation unavailable", "Dictado no disponible"),
            }}
          />
          <button type="submit" className="primary" disabled={!canSend || sending || uploading || !hasContent}>
            <Send size={15} aria-hidden="true" /> {sending ? t("Wird gesendet …", "Sending …", "Enviando …") : t("Senden", "Send", "Enviar")}
          </button>
        </ChatComposer>
        <p className="conversation-hint" id={hintId}>{t("Bilder und Videos mit Strg+V einfügen", "Paste pictures and videos with Ctrl+V", "Pega imágenes y vídeos con Ctrl+V")}</p>
        {dictation.error && (
          <p className="workspace-inline-error" role="alert">
            {dictation.error}
          </p>
        )}
      </div>
    </section>
  );
}

interface ConversationMessageRowProps {
  message: WorkspaceMessage;
  parent: WorkspaceMessage | undefined;
  divider: string;
  /** The local day and zone: rows show their times again when it changes. */
  localDay: string;
  outgoing: boolean;
  group: boolean;
  canSend: boolean;
  conversationId: string;
  languageTag: string;
  memberName: (membershipId: string) => string;
  attachmentUrl: (fileId: string) => Promise<string>;
  onReply: (message: WorkspaceMessage) => void;
  onPin: (message: WorkspaceMessage) => void;
  measure: (element: HTMLElement | null) => void;
}

const ConversationMessageRow = memo(function ConversationMessageRow(props: ConversationMessageRowProps) {
  const { message, parent, divider, outgoing, group, canSend, memberName } = props;
  const { t } = useLocale();
  const clock = messageClock(message.createdAtUtc, props.languageTag);
  const attachments = (Array.isArray(message.attachments) ? message.attachments : []) as WorkspaceMessageAttachment[];
  return (
    <li className="conversation-message-row" data-window-key={message.messageId} ref={props.measure}>
      {divider && (
        <div className="conversation-date-divider" role="separator">
          <span>{divider}</span>
        </div>
      )}
      <div className="conversation-message" data-direction={outgoing ? "outgoing" : "incoming"}>
        <article className="conversation-bubble" data-message-id={message.messageId} data-deleted={message.isDeleted ? "true" : "false"}>
          {group && !outgoing && <strong className="conversation-sender">{memberName(message.senderMembershipId)}</strong>}
          {parent && (
            <blockquote className="conversation-quote">
              <strong>{memberName(parent.senderMembershipId)}</strong>
              <span>{parent.isDeleted ? t("Nachricht gelöscht", "Message deleted", "Mensaje eliminado") : parent.text}</span>
            </blockquote>
          )}
          {message.isDeleted ? (
            <p className="workspace-message-deleted">{t("Nachricht gelöscht", "Message deleted", "Mensaje eliminado")}</p>
          ) : (
            <>
              <RichMessageText text={message.text} />
              {attachments.length > 0 && (
                <div className="workspace-attachments">
                  {attachments.map((attachment) => (
                    <WorkspaceAttachmentCard key={attachment.fileId} attachment={attachment} loadUrl={props.attachmentUrl} />
                  ))}
                </div>
              )}
            </>
          )}
          <p className="conversation-time">
            <time dateTime={message.createdAtUtc}>{message.isPinned ? `📌 ${clock}` : clock}</time>
          </p>
        </article>
        {!message.isDeleted && (
          <div className="conversation-message-tools">
            {canSend && (
              <div className="workspace-message-actions" role="group" aria-label={t("Nachrichtenaktionen", "Message actions", "Acciones del mensaje")}>
                <button type="button" onClick={() => props.onReply(message)}>
                  {t("Antworten", "Reply", "Responder")}
                </button>
                <button type="button" disabled={message.isPinned} onClick={() => props.onPin(message)}>
                  <Pin size={13} aria-hidden="true" /> {t("Anheften", "Pin", "Fijar")}
                </button>
              </div>
            )}
            <WorkspaceReactions message={message} resourceId={props.conversationId} scope="conversations" allowAdd={canSend} allowRemove={canSend} />
          </div>
        )}
      </div>
    </li>
  );
});
