// The open conversation: header with search and calls, the message list, and the composer.
import { ChevronLeft, MessagesSquare, Phone, Reply, RotateCcw, Search, Trash2, Video, X, PanelRightClose, PanelRightOpen } from "lucide-react";
import { memo, useEffect, useMemo, useRef, type MutableRefObject } from "react";
import type { MessengerMessage } from "../api/client";
import { formatDay } from "../api/format";
import { useLocalDay } from "../ui/useLocalDay";
import { RichMessageText } from "../chat/RichMessageText";
import { useScrollAnchor } from "../chat/useScrollAnchor";
import { useLocale } from "../i18n/locale";
import { Avatar } from "../ui/Avatar";
import { IconButton } from "../ui/IconButton";
import { useMessageListKeys } from "../ui/useMessageListKeys";
import { useWindowedList } from "../ui/useWindowedList";
import { MessageMediaView } from "./media/MessageMediaView";
import { MessageComposer, type MessageComposerProps } from "./MessageComposer";
import { messageElement, replySenderLabel, type ViewerIdentity } from "./messages";

export function NoConversation({ loading, error }: { loading: boolean; error: string }) {
  const { t } = useLocale();
  return (
    <div className="conversation-empty">
      <MessagesSquare size={40} aria-hidden="true" />
      <h2>
        {loading
          ? t("Unterhaltungen werden geladen …", "Loading conversations …", "Cargando conversaciones …")
          : t("Noch keine Unterhaltung", "No conversation yet", "Todavía no hay conversaciones")}
      </h2>
      {error ? <p role="alert">{error}</p> : null}
    </div>
  );
}

export function TypingIndicator() {
  const { t } = useLocale();
  return (
    <div className="typing-indicator" data-direction="incoming" role="status" aria-label={t("Schreibt gerade …", "Typing …", "Escribiendo …")}>
      <span className="typing-indicator__bubble" aria-hidden="true">
        <span />
        <span />
        <span />
      </span>
    </div>
  );
}

const reactionEmoji = ["❤️", "👍", "😂"];

export interface MessageHandlers {
  onReply: (message: MessengerMessage) => void;
  onReact: (message: MessengerMessage, emoji: string) => void;
  onEdit: (message: MessengerMessage) => void;
  onDelete: (message: MessengerMessage, forEveryone: boolean) => void;
  onBuy: (message: MessengerMessage, mediaId: string | undefined) => void;
  onRetry: (clientMessageId: string) => void;
  onDiscard: (clientMessageId: string) => void;
}

interface MessageArticleProps extends MessageHandlers {
  message: MessengerMessage;
  viewer: ViewerIdentity;
  onShowQuoted: (messageId: string) => void;
}

function MessageArticle({ message, viewer, onShowQuoted, ...on }: MessageArticleProps) {
  const { t } = useLocale();
  const local = message.id.startsWith("local-");
  const reactions = message.reactions.filter((r): r is string => typeof r === "string" && r !== "");
  const reply = message.replyTo;
  return (
    <article className="message" data-direction={message.direction} data-message-id={message.id} tabIndex={-1}>
      <div className="message__bubble">
        {reply ? (
          <button type="button" className="message__reply" onClick={() => reply.messageId && onShowQuoted(reply.messageId)}>
            <Reply size={14} aria-hidden="true" />
            <span>
              <strong>{replySenderLabel(reply, viewer)}</strong>
              <span>{reply.body || t("Mediennachricht", "Media message", "Mensaje multimedia")}</span>
            </span>
          </button>
        ) : null}
        {message.media.map((media, index) => (
          <MessageMediaView key={media.id ?? index} message={message} media={media} onBuy={on.onBuy} />
        ))}
        {message.isDeleted ? (
          <p className="message__deleted">{t("Nachricht wurde gelöscht.", "Message was deleted.", "El mensaje se eliminó.")}</p>
        ) : message.body ? (
          <RichMessageText text={message.body} />
        ) : null}
        {reactions.length > 0 ? (
          <div className="message__reactions">
            {reactions.map((emoji) => (
              <button key={emoji} type="button" onClick={() => on.onReact(message, emoji)}>
                {emoji}
              </button>
            ))}
          </div>
        ) : null}
        <small className="message__time">
          {message.timestamp}
          {message.isEdited ? ` · ${t("bearbeitet", "edited", "editado")}` : ""}
        </small>
      </div>
      {local ? null : (
        <div className="message__actions" role="group" aria-label={t("Nachrichtenaktionen", "Message actions", "Acciones del mensaje")}>
          <button
            type="button"
            title={t("Antworten", "Reply", "Responder")}
            aria-label={t("Auf Nachricht antworten", "Reply to message", "Responder al mensaje")}
            onClick={() => on.onReply(message)}
          >
            <Reply size={14} aria-hidden="true" />
          </button>
          {reactionEmoji.map((emoji) => {
            const label = t(`Mit ${emoji} reagieren`, `React with ${emoji}`, `Reaccionar con ${emoji}`);
            return (
              <button key={emoji} type="button" title={label} aria-label={label} onClick={() => on.onReact(message, emoji)}>
                {emoji}
              </button>
            );
          })}
          {message.canEdit ? (
            <button
              type="button"
              title={t("Bearbeiten", "Edit", "Editar")}
              aria-label={t("Nachricht bearbeiten", "Edit message", "Editar mensaje")}
              onClick={() => on.onEdit(message)}
            >
              ✎
            </button>
          ) : null}
          <button
            type="button"
            title={t("Für mich löschen", "Delete for me", "Eliminar para mí")}
            aria-label={t("Nachricht für mich löschen", "Delete message for me", "Eliminar mensaje para mí")}
            onClick={() => on.onDelete(message, false)}
          >
            <Trash2 size={14} aria-hidden="true" />
          </button>
          {message.canDeleteForEveryone ? (
            <button
              type="button"
              title={t("Für alle löschen", "Delete for everyone", "Eliminar para todos")}
              aria-label={t("Nachricht für alle löschen", "Delete message for everyone", "Eliminar mensaje para todos")}
              onClick={() => on.onDelete(message, true)}
            >
              {t("Alle", "All", "Todos")}
            </button>
          ) : null}
        </div>
      )}
      {message.deliveryStatus === "sending" ? (
        <small className="message__status">{t("Wird gesendet …", "Sending …", "Enviando …")}</small>
      ) : null}
      {message.deliveryStatus === "failed" && message.clientMessageId ? (
        <div className="message__failed" role="alert">
          <span>{message.deliveryError || t("Senden fehlgeschlagen", "Sending failed", "Error al enviar")}</span>
          <button type="button" className="text-button" onClick={() => on.onRetry(message.clientMessageId as string)}>
            <RotateCcw size={13} aria-hidden="true" /> {t("Wiederholen", "Retry", "Reintentar")}
          </button>
          <button type="button" className="text-button" onClick={() => on.onDiscard(message.clientMessageId as string)}>
            {t("Verwerfen", "Discard", "Descartar")}
          </button>
        </div>
      ) : null}
    </article>
  );
}

interface MessageRowProps {
  message: MessengerMessage;
  /** The day divider shown before the message, or "". */
  divider: string;
  viewer: ViewerIdentity;
  handlers: MessageHandlers & { onShowQuoted: (messageId: string) => void };
  measure: (element: HTMLElement | null) => void;
}

// One row of the list; renders again only when its own message, divider or viewer changes.
const MessageRow = memo(function MessageRow({ message, divider, viewer, handlers, measure }: MessageRowProps) {
  return (
    <div className="message-list__row" data-window-key={message.id} ref={measure}>
      {divider ? <div className="message-list__divider">{divider}</div> : null}
      <MessageArticle message={message} viewer={viewer} {...handlers} />
    </div>
  );
});

// Height of a message row before it was measured.
const rowEstimatePx = 76;

export interface ConversationViewProps extends MessageHandlers, MessageComposerProps {
  messages: MessengerMessage[];
  more: boolean;
  loadingOlder: boolean;
  peerTyping: boolean;
  search: { open: boolean; query: string };
  onSearch: (search: { open: boolean; query: string }) => void;
  inspectorOpen: boolean;
  onToggleInspector: () => void;
  /** Back to the conversation list where the narrow layout shows one pane at a time. */
  onBack: () => void;
  onCall: (mode: "audio" | "audio-video") => void;
  onLoadOlder: () => void;
  listRef: MutableRefObject<HTMLDivElement | null>;
  /** Set to a function that renders a message's row, so that its element can be found and scrolled to. */
  revealRef?: MutableRefObject<((messageId: string) => void) | null>;
  /** The screen's error, shown here while the inspector (its usual place) is closed. */
  error: string;
}

export function ConversationView(props: ConversationViewProps) {
  const { conversation, messages, viewer, search } = props;
  const { t, languageTag } = useLocale();
  const today = t("Heute", "Today", "Hoy");
  // Day dividers and "Heute" follow the local day and time zone.
  useLocalDay();
  const { scroll, onScroll } = useScrollAnchor<HTMLDivElement>(messages, conversation.id);
  const keys = useMemo(() => messages.map((m) => m.id), [messages]);
  const windowed = useWindowedList({ keys, estimate: rowEstimatePx });
  const searchField = useRef<HTMLInputElement>(null);
  useMessageListKeys({
    list: scroll,
    item: "article[data-message-id]",
    composer: () => scroll.current?.closest(".conversation-view")?.querySelector<HTMLElement>("[data-quorin-chat-composer] textarea"),
  });
  const viewerUserId = viewer.userId;
  const viewerPseudo = viewer.pseudo;
  const shownViewer = useMemo(() => ({ userId: viewerUserId, pseudo: viewerPseudo }), [viewerUserId, viewerPseudo]);
  // The rows get handlers that stay the same across renders and call the latest props.
  const latest = useRef(props);
  latest.current = props;
  const handlers = useMemo(
    () => ({
      onReply: (m: MessengerMessage) => latest.current.onReply(m),
      onReact: (m: MessengerMessage, emoji: string) => latest.current.onReact(m, emoji),
      onEdit: (m: MessengerMessage) => latest.current.onEdit(m),
      onDelete: (m: MessengerMessage, forEveryone: boolean) => latest.current.onDelete(m, forEveryone),
      onBuy: (m: MessengerMessage, mediaId: string | undefined) => latest.current.onBuy(m, mediaId),
      onRetry: (id: string) => latest.current.onRetry(id),
      onDiscard: (id: string) => latest.current.onDiscard(id),
      onShowQuoted: (messageId: string) => {
        reveal.current(messageId);
        messageElement(scroll.current, messageId)?.scrollIntoView?.({ behavior: "smooth", block: "center" });
      },
    }),
    [scroll],
  );
  // Renders a message's row; where that moved the list, the anchor takes the new position at once.
  const reveal = useRef((messageId: string) => {
    windowedReveal.current(messageId);
    onScroll();
  });
  const windowedReveal = useRef(windowed.reveal);
  windowedReveal.current = windowed.reveal;
  if (props.revealRef) props.revealRef.current = reveal.current;

  useEffect(() => {
    if (search.open) searchField.current?.focus();
  }, [search.open]);

  const setList = (element: HTMLDivElement | null) => {
    scroll.current = element;
    props.listRef.current = element;
  };

  // One divider before the first message of each local day: the day of the nearest earlier message with one.
  const dayOf = (message: MessengerMessage) => formatDay(message.sentAtUtc, languageTag, today);
  const dayBefore = (index: number) => {
    for (let i = index - 1; i >= 0; i -= 1) {
      const day = dayOf(messages[i]);
      if (day) return day;
    }
    return "";
  };
  let shownDay = dayBefore(windowed.start);

  const searchLabel = t("Nachrichten durchsuchen", "Search messages", "Buscar mensajes");
  return (
    <div className="conversation-view">
      <header className="conversation-view__header">
        <IconButton
          className="surface-back"
          label={t("Zurück zu Unterhaltungen", "Back to conversations", "Volver a las conversaciones")}
          onClick={props.onBack}
        >
          <ChevronLeft size={18} aria-hidden="true" />
        </IconButton>
        <Avatar name={conversation.displayName} src={conversation.avatarUrl} presence={conversation.presence} />
        <div className="conversation-view__title">
          <h1>{conversation.displayName}</h1>
          <small>
            {conversation.presence === "online" ? "Online" : t("Zuletzt kürzlich aktiv", "Recently active", "Activo recientemente")}
          </small>
        </div>
        <IconButton
          label={searchLabel}
          variant={search.open ? "bordered" : "ghost"}
          onClick={() => props.onSearch({ open: !search.open, query: "" })}
        >
          <Search size={17} aria-hidden="true" />
        </IconButton>
        <IconButton label={t("Anrufen", "Call", "Llamar")} disabled={!conversation.supportsAudioCalls} onClick={() => props.onCall("audio")}>
          <Phone size={17} aria-hidden="true" />
        </IconButton>
        <IconButton
          label={t("Videoanruf", "Video call", "Videollamada")}
          disabled={!conversation.supportsVideoCalls}
          onClick={() => props.onCall("audio-video")}
        >
          <Video size={17} aria-hidden="true" />
        </IconButton>
        <IconButton
          label={
            props.inspectorOpen
              ? t("Informationen ausblenden", "Hide details", "Ocultar información")
              : t("Informationen einblenden", "Show details", "Mostrar información")
          }
          variant={props.inspectorOpen ? "bordered" : "ghost"}
          onClick={props.onToggleInspector}
        >
          {props.inspectorOpen ? <PanelRightClose size={17} aria-hidden="true" /> : <PanelRightOpen size={17} aria-hidden="true" />}
        </IconButton>
      </header>
      {search.open ? (
        <div className="conversation-view__search">
          <input
            ref={searchField}
            type="search"
            placeholder={t("In dieser Unterhaltung suchen", "Search this conversation", "Buscar en esta conversación")}
            aria-label={t("In Nachrichten suchen", "Search in messages", "Buscar en los mensajes")}
            value={search.query}
            onChange={(event) => props.onSearch({ open: true, query: event.target.value })}
          />
          <IconButton label={t("Suche schließen", "Close search", "Cerrar búsqueda")} onClick={() => props.onSearch({ open: false, query: "" })}>
            <X size={16} aria-hidden="true" />
          </IconButton>
        </div>
      ) : null}
      <div className="message-list" ref={setList} onScroll={onScroll} aria-live="polite">
        {props.more ? (
          <button type="button" className="text-button message-list__older" disabled={props.loadingOlder} onClick={props.onLoadOlder}>
            {props.loadingOlder
              ? t("Nachrichten werden geladen …", "Loading messages …", "Cargando mensajes …")
              : t("Ältere Nachrichten laden", "Load older messages", "Cargar mensajes anteriores")}
          </button>
        ) : null}
        <div className="message-list__rows" ref={windowed.container} style={windowed.style}>
          {messages.slice(windowed.start, windowed.end).map((message) => {
            const day = dayOf(message);
            const divider = day !== "" && day !== shownDay;
            if (divider) shownDay = day;
            return (
              <MessageRow
                key={message.id}
                message={message}
                divider={divider ? day : ""}
                viewer={shownViewer}
                handlers={handlers}
                measure={windowed.measure}
              />
            );
          })}
        </div>
        {props.peerTyping && !conversation.blocked && !search.open ? <TypingIndicator /> : null}
      </div>
      {props.error && !props.inspectorOpen ? (
        <p className="conversation-view__error" role="alert">
          {props.error}
        </p>
      ) : null}
      <MessageComposer
        conversation={conversation}
        viewer={viewer}
        draft={props.draft}
        onDraft={props.onDraft}
        attachments={props.attachments}
        replyTarget={props.replyTarget}
        onClearReply={props.onClearReply}
        sending={props.sending}
        controls={props.controls}
        onSend={props.onSend}
      />
    </div>
  );
}
