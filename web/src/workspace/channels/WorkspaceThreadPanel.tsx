// One message of a channel with its replies: paging back, staying current, read position, and replies
// sent through the channel outbox with the ones still waiting listed under them.
import { X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { RichMessageText } from "../../chat/RichMessageText";
import { useScrollAnchor } from "../../chat/useScrollAnchor";
import { useLocale } from "../../i18n/locale";
import { useMessageListKeys } from "../../ui/useMessageListKeys";
import { displayText, workspacePath } from "../ids";
import { useReadMarker } from "../readState";
import { subscribeWorkspaceRealtime } from "../realtime";
import type { WorkspaceMessage } from "../types";
import { useWorkspaces } from "../WorkspaceProvider";
import { formatMessageTime, MessageAttachments, QueuedMessageRow, teamMemberName } from "./messageParts";
import { draftFromRefusedText } from "../../chat/textLimit";
import { maxMessageText } from "./offlineStore";
import { draftKeptText } from "./queueFailure";
import { canReplyInThread, channelReactionRights, loadReplyPages, threadReplies } from "./rules";
import { WorkspaceReactions } from "./WorkspaceReactions";
import { useWorkspaceWindow } from "../windowing";

export interface WorkspaceThreadPanelProps {
  parent: WorkspaceMessage;
  onClose: () => void;
}

const threadRefreshMs = 30_000;
const pageSize = 50;

export function WorkspaceThreadPanel(props: WorkspaceThreadPanelProps) {
  const { bootstrap } = useWorkspaces();
  const key = [props.parent.workspaceId, bootstrap?.currentMembership.membershipId ?? "", props.parent.channelId, props.parent.messageId].join("\n");
  return <ThreadPanel key={key} {...props} />;
}

function ThreadPanel({ parent, onClose }: WorkspaceThreadPanelProps) {
  const { t, languageTag } = useLocale();
  const { bootstrap, activeChannel, workspaceRequest, sendMessage, outbox, retryMessage, discardMessage } = useWorkspaces();
  const [items, setItems] = useState<WorkspaceMessage[]>([]);
  const [nextCursor, setNextCursor] = useState<string | null>(null);
  const [pages, setPages] = useState(1);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [draft, setDraft] = useState("");
  const [sending, setSending] = useState(false);
  const [sendError, setSendError] = useState("");
  const closeButton = useRef<HTMLButtonElement>(null);
  const seq = useRef(0);
  const alive = useRef(true);
  const pagesRef = useRef(pages);
  pagesRef.current = pages;
  const requestRef = useRef(workspaceRequest);
  requestRef.current = workspaceRequest;

  const membershipId = bootstrap?.currentMembership.membershipId ?? "";
  const channelPath = `${workspacePath(parent.workspaceId)}/channels/${encodeURIComponent(parent.channelId)}`;
  const repliesPath = `${channelPath}/messages/${encodeURIComponent(parent.messageId)}/replies?limit=${pageSize}`;

  useEffect(() => {
    alive.current = true;
    closeButton.current?.focus();
    return () => {
      alive.current = false;
      seq.current += 1;
    };
  }, []);

  // Every shown page again (opening, the timer, realtime, coming online), or, with `after`, the next
  // page alone after the replies shown: a long thread's older pages cost one request each.
  const load = useCallback(
    async (pageCount = pagesRef.current, after?: { items: WorkspaceMessage[]; cursor: string }) => {
      const mine = ++seq.current;
      setLoading(true);
      try {
        const result = await loadReplyPages<WorkspaceMessage>(
          (cursor) => requestRef.current("GET", cursor === null ? repliesPath : `${repliesPath}&cursor=${encodeURIComponent(cursor)}`),
          after ? 1 : pageCount,
          after,
        );
        if (!alive.current || mine !== seq.current) return;
        setItems(result.items);
        setNextCursor(result.nextCursor);
        if (pageCount !== pagesRef.current) setPages(pageCount);
        setError("");
      } catch (failure) {
        if (alive.current && mine === seq.current) setError(displayText(failure));
      } finally {
        if (alive.current && mine === seq.current) setLoading(false);
      }
    },
    [repliesPath],
  );

  const queued = outbox.filter(
    (row) => row.workspaceId === parent.workspaceId && row.channelId === parent.channelId && row.parentMessageId === parent.messageId,
  );
  const queuedKey = queued.map((row) => `${row.clientRequestId}:${row.status}`).join(",");

  // At opening and whenever this thread's queued rows change.
  useEffect(() => {
    void load();
  }, [load, queuedKey]);

  useEffect(() => {
    const timer = window.setInterval(() => void load(), threadRefreshMs);
    const online = () => void load();
    window.addEventListener("online", online);
    const unsubscribe = subscribeWorkspaceRealtime(parent.workspaceId, (event) => {
      if (event.channelId === parent.channelId) void load();
    });
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("online", online);
      unsubscribe();
    };
  }, [load, parent.workspaceId, parent.channelId]);

  const replies = useMemo(() => threadReplies(items, parent), [items, parent]);
  const listed = useMemo(() => [replies, queuedKey], [replies, queuedKey]);
  const { scroll, onScroll } = useScrollAnchor<HTMLElement>(listed, parent.messageId);
  const replyKeys = useMemo(() => replies.map((reply) => reply.messageId), [replies]);
  const rows = useWorkspaceWindow({ keys: replyKeys, estimate: 84 });
  const replyList = useRef<HTMLOListElement | null>(null);
  useMessageListKeys({ list: replyList, item: "article[data-message-id]", composer: () => replyField.current });
  const rowsContainer = rows.container;
  const setReplyList = useCallback(
    (element: HTMLOListElement | null) => {
      replyList.current = element;
      rowsContainer(element);
    },
    [rowsContainer],
  );
  const readError = useReadMarker(channelPath, parent.workspaceId, parent.channelId, membershipId, replies, scroll, workspaceRequest);
  const mayReply = canReplyInThread(parent, activeChannel, bootstrap);
  const rights = activeChannel ? channelReactionRights(activeChannel, bootstrap) : { allowAdd: false, allowRemove: false };

  const nameOf = (membership: string) => teamMemberName(bootstrap?.members, membership, t);
  const deletedText = t("Nachricht gelöscht", "Message deleted", "Mensaje eliminado");

  // A parked reply goes back into the empty reply field to be changed and sent as a new one.
  const replyField = useRef<HTMLTextAreaElement>(null);
  const editQueued = async (clientRequestId: string) => {
    const entry = queued.find((row) => row.clientRequestId === clientRequestId);
    if (!entry || draft.trim() !== "") return;
    setDraft(draftFromRefusedText(entry.text, maxMessageText));
    await discardMessage(clientRequestId);
    replyField.current?.focus();
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const text = draft.trim();
    if (!text || sending || !mayReply) return;
    setSending(true);
    setSendError("");
    try {
      await sendMessage(text, parent.messageId);
      if (!alive.current) return;
      setDraft("");
      void load();
    } catch (failure) {
      if (alive.current) setSendError(draftKeptText(failure, t) ?? displayText(failure));
    } finally {
      if (alive.current) setSending(false);
    }
  };

  return (
    <aside
      className="workspace-thread"
      ref={scroll}
      onScroll={onScroll}
      aria-label={t("Thread", "Thread", "Hilo")}
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        event.stopPropagation();
        onClose();
      }}
    >
      <header className="workspace-thread-header">
        <h2>{t("Thread", "Thread", "Hilo")}</h2>
        <button ref={closeButton} type="button" className="workspace-icon-button" onClick={onClose} aria-label={t("Thread schließen", "Close thread", "Cerrar hilo")} title={t("Thread schließen", "Close thread", "Cerrar hilo")}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      <article className="workspace-message workspace-thread-parent" data-message-id={parent.messageId} data-deleted={parent.isDeleted || undefined}>
        <div className="workspace-message-meta">
          <strong>{nameOf(parent.senderMembershipId)}</strong> <time dateTime={parent.createdAtUtc}>{formatMessageTime(parent.createdAtUtc, languageTag)}</time>
        </div>
        {parent.isDeleted ? <p className="workspace-message-deleted">{deletedText}</p> : <RichMessageText text={parent.text} />}
      </article>
      <ol
        className="workspace-thread-replies"
        ref={setReplyList}
        style={rows.style}
      >
        {replies.slice(rows.start, rows.end).map((reply) => (
          <li key={reply.messageId} data-window-key={reply.messageId} ref={rows.measure}>
            <article className="workspace-message" data-message-id={reply.messageId} data-deleted={reply.isDeleted || undefined}>
              <div className="workspace-message-meta">
                <strong>{nameOf(reply.senderMembershipId)}</strong> <time dateTime={reply.createdAtUtc}>{formatMessageTime(reply.createdAtUtc, languageTag)}</time>
              </div>
              {reply.isDeleted ? <p className="workspace-message-deleted">{deletedText}</p> : <RichMessageText text={reply.text} />}
              <MessageAttachments message={reply} request={workspaceRequest} workspaceId={parent.workspaceId} />
              {!reply.isDeleted && <WorkspaceReactions message={reply} allowAdd={rights.allowAdd} allowRemove={rights.allowRemove} />}
            </article>
          </li>
        ))}
      </ol>
      {queued.length > 0 && (
        <ol className="workspace-thread-replies">
          {queued.map((row) => (
            <QueuedMessageRow
              key={row.clientRequestId}
              row={row}
              conflictLabel={t("Nicht gesendet", "Not sent", "No enviado")}
              t={t}
              onRetry={retryMessage}
              onDiscard={discardMessage}
              onEdit={editQueued}
              editDisabled={!mayReply || sending || draft.trim() !== ""}
            />
          ))}
        </ol>
      )}
      {loading && replies.length === 0 && <p className="workspace-muted">{t("Antworten werden geladen …", "Loading replies …", "Cargando respuestas …")}</p>}
      {!loading && !error && replies.length === 0 && queued.length === 0 && (
        <p className="workspace-muted">{t("Noch keine Antworten. Halte die Diskussion hier zusammen.", "No replies yet. Keep the discussion together here.", "Aún no hay respuestas. Mantén la conversación aquí.")}</p>
      )}
      {nextCursor && (
        <button type="button" className="workspace-thread-older" disabled={loading} onClick={() => void load(pages + 1, { items, cursor: nextCursor })}>
          {t("Ältere Antworten laden", "Load older replies", "Cargar respuestas anteriores")}
        </button>
      )}
      {error && (
        <div className="workspace-inline-error" role="alert">
          <p>{error}</p>
          <button type="button" onClick={() => void load()}>
            {t("Erneut laden", "Reload", "Volver a cargar")}
          </button>
        </div>
      )}
      {readError && (
        <p className="workspace-status-line">
          {t("Lesestand konnte nicht synchronisiert werden. Er wird erneut abgeglichen.", "Read status could not be synchronised. It will be reconciled again.", "No se pudo sincronizar el estado de lectura. Se volverá a conciliar.")}
        </p>
      )}
      {mayReply ? (
        <form className="workspace-thread-form" onSubmit={submit}>
          <textarea
            ref={replyField}
            value={draft}
            maxLength={maxMessageText}
            disabled={sending}
            placeholder={t("Im Thread antworten", "Reply in thread", "Responder en el hilo")}
            aria-label={t("Im Thread antworten", "Reply in thread", "Responder en el hilo")}
            onChange={(event) => setDraft(event.target.value)}
          />
          <button type="submit" className="primary" disabled={sending || !draft.trim()}>
            {t("Antwort senden", "Send reply", "Enviar respuesta")}
          </button>
          {sendError && <p className="workspace-inline-error" role="alert">{sendError}</p>}
        </form>
      ) : (
        <p className="workspace-muted">{t("Antworten sind in diesem Thread nicht erlaubt.", "Replies are not allowed in this thread.", "No se permiten respuestas en este hilo.")}</p>
      )}
    </aside>
  );
}
