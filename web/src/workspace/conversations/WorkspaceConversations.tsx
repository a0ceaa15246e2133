// The chats area of a workspace: the rail with people and conversations, the new-chat dialog, and the
// open conversation. It keeps the area's own bootstrap and list, drains the outbox while the user may
// send, and follows conversation links.
import { MessageSquarePlus } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocale } from "../../i18n/locale";
import { Avatar } from "../../ui/Avatar";
import type { WorkspaceAreaProps } from "../areaProps";
import { fileAddressLoader, UnreadBadge } from "../channels/messageParts";
import type { TypingEntry, WorkspaceFileRecord } from "../channels/paneMemory";
import { unreadBadge } from "../channels/rules";
import { WorkspaceLinkedMessage } from "../channels/WorkspaceLinkedMessage";
import { displayText, workspacePath } from "../ids";
import { memberNameByMembership, memberNameByUser } from "../members";
import { useUnreadCounts } from "../readState";
import { useWorkspaceWindow } from "../windowing";
import { useRetryRequestIds } from "../requestIds";
import { subscribeWorkspaceRealtime } from "../realtime";
import type { WorkspaceBootstrap, WorkspaceChannel } from "../types";
import { useWorkspaces } from "../WorkspaceProvider";
import {
  buildChatRows,
  chatRowTitle,
  collectAllPages,
  conversationFromChannel,
  conversationPageSize,
  conversationTitle,
  conversationUnavailableText,
  createConversationDrafts,
  filterChatRows,
  participantsOf,
  readPage,
  sendingRoles,
  sessionInactiveText,
  type ChatRow,
  type WorkspaceConversation,
} from "./conversations";
import { NewConversationDialog, type NewConversationChoice } from "./NewConversationDialog";
import { useOutboxDelivery } from "./outbox";
import { WorkspaceConversationView } from "./WorkspaceConversationView";
import "../channels/channels.css";
import "./conversations.css";

const areaLoadMs = 30_000;
const typingReadMs = 3000;

function putConversation(list: readonly WorkspaceConversation[], conversation: WorkspaceConversation): WorkspaceConversation[] {
  return [conversation, ...list.filter((c) => c.conversationId !== conversation.conversationId)];
}

function isConversation(value: unknown): value is WorkspaceConversation {
  const record = value as WorkspaceConversation | null;
  return !!record && typeof record === "object" && typeof record.conversationId === "string" && typeof record.workspaceId === "string";
}

function typingItems(answer: unknown): TypingEntry[] {
  const items = readPage<TypingEntry>(answer).items;
  return items.filter((entry) => entry && typeof entry.userId === "string");
}

const subscribeCreated = (workspaceId: string, listener: (channelId: string) => void) =>
  subscribeWorkspaceRealtime(workspaceId, (event) => {
    if (event.type === "message.created" && event.channelId) listener(event.channelId);
  });

export function WorkspaceConversations(props: WorkspaceAreaProps) {
  const { t } = useLocale();
  const store = useWorkspaces();
  const { workspaceRequest } = store;
  const workspaceId = props.workspaceId;
  const base = workspacePath(workspaceId);

  const [bootstrap, setBootstrap] = useState<WorkspaceBootstrap | null>(store.bootstrap);
  const [conversations, setConversations] = useState<WorkspaceConversation[]>([]);
  const [usable, setUsable] = useState(true);
  const [loadError, setLoadError] = useState("");
  const [actionError, setActionError] = useState("");
  const [busy, setBusy] = useState(false);
  const [open, setOpen] = useState<WorkspaceConversation | null>(null);
  const [search, setSearch] = useState("");
  const [dialogOpen, setDialogOpen] = useState(false);
  const [files, setFiles] = useState<WorkspaceFileRecord[]>([]);
  const [typing, setTyping] = useState<TypingEntry[]>([]);
  const [linkedTargetId, setLinkedTargetId] = useState<string | null>(null);
  const alive = useRef(true);
  const loadRunning = useRef(false);
  const starting = useRef(false);
  // A chat started again after a lost answer repeats its request id.
  const createIds = useRetryRequestIds();
  const requestRef = useRef(workspaceRequest);
  requestRef.current = workspaceRequest;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const ownBootstrap = bootstrap && bootstrap.workspace?.workspaceId === workspaceId ? bootstrap : null;
  const me = ownBootstrap?.currentMembership;
  const members = useMemo(() => ownBootstrap?.members ?? [], [ownBootstrap]);
  const ownId = me?.membershipId ?? "";
  const ownerUser = me?.userId ?? "";
  const drafts = useMemo(
    () => createConversationDrafts(ownerUser && ownId ? { userId: ownerUser, workspaceId, membershipId: ownId } : null),
    [ownerUser, ownId, workspaceId],
  );
  const canSend = !!drafts.outbox && usable && sendingRoles.has(String(me?.role ?? ""));
  useOutboxDelivery(drafts.outbox, `${base}/conversations`, workspaceRequest, canSend);

  // The area's load: bootstrap and every page of the list together, at once, every 30 s and on focus.
  const load = useCallback(async () => {
    if (loadRunning.current) return;
    loadRunning.current = true;
    try {
      const [fresh, list] = await Promise.all([
        requestRef.current<WorkspaceBootstrap>("GET", `${base}/bootstrap`),
        collectAllPages((cursor) =>
          requestRef
            .current("GET", `${base}/conversations?limit=${conversationPageSize}${cursor === null ? "" : `&cursor=${encodeURIComponent(cursor)}`}`)
            .then((answer) => readPage<WorkspaceConversation>(answer, "conversationId")),
        ),
      ]);
      if (fresh?.workspace?.workspaceId !== workspaceId || fresh.currentMembership?.status !== "active") throw new Error(sessionInactiveText);
      if (!alive.current) return;
      setBootstrap(fresh);
      setConversations(list.filter(isConversation));
      setUsable(true);
      setLoadError("");
    } catch (failure) {
      if (!alive.current) return;
      setUsable(false);
      setLoadError(displayText(failure));
    } finally {
      loadRunning.current = false;
    }
  }, [base, workspaceId]);

  useEffect(() => {
    void load();
    const timer = window.setInterval(() => void load(), areaLoadMs);
    const onFocus = () => void load();
    window.addEventListener("focus", onFocus);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [load]);

  // The choices for attachments, once per mount.
  useEffect(() => {
    setBusy(true);
    requestRef
      .current("GET", `${base}/files?limit=100`)
      .then((answer) => {
        if (alive.current) setFiles(readPage<WorkspaceFileRecord>(answer).items.filter((f) => f && typeof f.fileId === "string"));
      })
      .catch((failure) => {
        if (alive.current) setActionError(displayText(failure));
      })
      .finally(() => {
        if (alive.current) setBusy(false);
      });
  }, [base]);

  const openId = open?.conversationId ?? "";
  // The open conversation's typing list: at once, every 3 s and on its "typing.changed" events.
  useEffect(() => {
    setTyping([]);
    if (!openId) return;
    let live = true;
    const read = () =>
      requestRef
        .current("GET", `${base}/activity/channels/${encodeURIComponent(openId)}/typing`)
        .then((answer) => live && setTyping(typingItems(answer)))
        .catch(() => live && setTyping([]));
    void read();
    const timer = window.setInterval(read, typingReadMs);
    const unsubscribe = subscribeWorkspaceRealtime(workspaceId, (event) => {
      if (event.type === "typing.changed" && event.channelId === openId) void read();
    });
    return () => {
      live = false;
      window.clearInterval(timer);
      unsubscribe();
    };
  }, [base, workspaceId, openId]);

  // A conversation target of this workspace: read the channel again whenever the target changes.
  const target = props.conversationTarget;
  const targetId = target?.id ?? "";
  const targetEntity = target && target.workspaceId === workspaceId ? (target.workspaceEntityId ?? "") : "";
  useEffect(() => {
    if (!targetId || !targetEntity) return;
    let current = true;
    setActionError("");
    requestRef
      .current<WorkspaceChannel>("GET", `${base}/channels/${encodeURIComponent(targetEntity)}`)
      .then((answer) => {
        if (!current) return;
        if (!answer || answer.workspaceId !== workspaceId || answer.channelId !== targetEntity || (answer.kind !== "direct" && answer.kind !== "group"))
          throw new Error(conversationUnavailableText);
        setOpen(conversationFromChannel(answer));
        setLinkedTargetId(targetId);
      })
      .catch((failure) => {
        if (current) setActionError(displayText(failure));
      });
    return () => {
      current = false;
    };
  }, [base, workspaceId, targetId, targetEntity]);

  const mayStart = canSend;
  const rows = buildChatRows(members, conversations, workspaceId, ownId, mayStart);
  const titleOf = (row: ChatRow) => chatRowTitle(row, members, ownId);
  const shownRows = filterChatRows(rows, titleOf, search);
  const rowKeyText = shownRows.map((row) => row.key).join("\n");
  const rowKeys = useMemo(() => (rowKeyText ? rowKeyText.split("\n") : []), [rowKeyText]);
  const rail = useWorkspaceWindow({ keys: rowKeys, estimate: 52, startAt: "start", query: search });
  const railRows = shownRows.slice(rail.start, rail.end);
  // Unread counts are asked for the rows in view only.
  const inViewIds = railRows.flatMap((row) => (row.conversation ? [row.conversation.conversationId] : []));
  const unread = useUnreadCounts(`${base}/conversations`, workspaceId, ownId, inViewIds, workspaceRequest, subscribeCreated);

  // The open record follows the list when the list knows it.
  const openConversation = open ? (conversations.find((c) => c.conversationId === open.conversationId) ?? open) : null;

  const create = async (choice: NewConversationChoice): Promise<boolean> => {
    setBusy(true);
    setActionError("");
    try {
      const body = { kind: choice.kind, name: choice.name, participantMembershipIds: choice.participantMembershipIds };
      const answer = await createIds.send([workspaceId, body], (clientRequestId) =>
        workspaceRequest<WorkspaceConversation>("POST", `${base}/conversations`, { ...body, clientRequestId }),
      );
      if (!isConversation(answer)) throw new Error(conversationUnavailableText);
      if (!alive.current) return false;
      setConversations((list) => putConversation(list, answer));
      setOpen(answer);
      return true;
    } catch (failure) {
      if (alive.current) setActionError(displayText(failure));
      return false;
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const choose = async (row: ChatRow) => {
    setActionError("");
    if (row.conversation) {
      setOpen(row.conversation);
      return;
    }
    if (!row.member || !canSend || busy || starting.current) return;
    starting.current = true;
    try {
      await create({ kind: "direct", name: null, participantMembershipIds: [row.member.membershipId] });
    } finally {
      starting.current = false;
    }
  };

  const presence = props.presence;
  const online =
    !!openConversation &&
    participantsOf(openConversation).some(
      (id) => id !== ownId && presence.some((entry) => entry.membershipId === id && entry.availability === "online"),
    );
  const typingText = typing
    .filter((entry) => entry.userId !== me?.userId && entry.membershipId !== ownId)
    .map((entry) => memberNameByUser(members, entry.userId))
    .join(", ");
  const attachmentUrl = useMemo(() => fileAddressLoader(workspaceRequest, store.activeWorkspace?.workspaceId), [workspaceRequest, store.activeWorkspace]);
  const memberName = useCallback((membershipId: string) => memberNameByMembership(members, membershipId), [members]);
  const addFiles = useCallback(
    (added: WorkspaceFileRecord[]) =>
      setFiles((list) => [...added, ...list.filter((file) => !added.some((a) => a.fileId === file.fileId))]),
    [],
  );

  const linked =
    openConversation && target && target.id === linkedTargetId && target.messageId && target.workspaceEntityId === openConversation.conversationId
      ? target
      : null;
  const errorLine = actionError || loadError;

  return (
    <div className="conversations-host">
      <div className="conversations" data-narrow-view={openConversation ? "conversation" : "rail"}>
        <aside className="conversations-rail" aria-label={t("Unterhaltungen", "Conversations", "Conversaciones")}>
          <div className="conversations-rail-header">
            <h2>{t("Chats", "Chats", "Chats")}</h2>
            <button type="button" className="primary" disabled={!canSend || busy} onClick={() => setDialogOpen(true)}>
              <MessageSquarePlus size={15} aria-hidden="true" /> {t("Neue Unterhaltung", "New conversation", "Nueva conversación")}
            </button>
          </div>
          <input
            type="search"
            className="workspace-directory-search"
            aria-label={t("Unterhaltungen durchsuchen", "Search conversations", "Buscar conversaciones")}
            placeholder={t("Unterhaltungen durchsuchen", "Search conversations", "Buscar conversaciones")}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          <ul className="conversations-rows" ref={rail.container} style={rail.style}>
            {railRows.map((row) => {
              const title = titleOf(row);
              const conversationId = row.conversation?.conversationId;
              const badge = conversationId ? unreadBadge(unread, conversationId) : null;
              const groupSize = row.conversation?.kind === "group" ? new Set(participantsOf(row.conversation)).size : 0;
              return (
                <li key={row.key} data-window-key={row.key} ref={rail.measure}>
                  <button
                    type="button"
                    className="conversations-row"
                    data-row-key={row.key}
                    disabled={busy}
                    aria-current={conversationId && conversationId === openConversation?.conversationId ? "page" : undefined}
                    onClick={() => void choose(row)}
                  >
                    <Avatar name={title} size="small" />
                    <span className="conversations-row-text">
                      <span className="conversations-row-title">{title}</span>
                      <span className="conversations-row-line">
                        {groupSize ? `${groupSize} ${t("Teilnehmer", "participants", "participantes")}` : t("Nachricht schreiben", "Write a message", "Escribir un mensaje")}
                      </span>
                    </span>
                    {badge && <UnreadBadge count={badge.count} t={t} />}
                  </button>
                </li>
              );
            })}
          </ul>
        </aside>
        <section className="conversations-pane">
          {linked && (
            <WorkspaceLinkedMessage
              key={linked.id}
              workspaceId={workspaceId}
              channelId={linked.workspaceEntityId as string}
              messageId={linked.messageId as string}
              onClose={props.onLinkedMessageClosed}
            />
          )}
          {errorLine && (
            <p className="workspace-inline-error conversations-error" role="alert">
              {errorLine}
            </p>
          )}
          {openConversation ? (
            <WorkspaceConversationView
              key={`${openConversation.conversationId}\n${drafts.outbox?.scope ?? ""}`}
              conversation={openConversation}
              path={`${base}/conversations/${encodeURIComponent(openConversation.conversationId)}`}
              title={conversationTitle(openConversation, members, ownId)}
              currentMembershipId={ownId}
              drafts={drafts}
              canSend={canSend}
              files={files}
              onFilesAdded={addFiles}
              memberName={memberName}
              attachmentUrl={attachmentUrl}
              onBack={() => setOpen(null)}
              online={online}
              typingText={typingText}
            />
          ) : (
            <div className="workspace-channel-empty">
              <h2>{t("Chat auswählen oder starten", "Choose or start a chat", "Elige o inicia un chat")}</h2>
              <p>{t("Wähle eine Person aus, um eine Nachricht zu schreiben.", "Choose a person to write a message to.", "Elige a una persona para escribirle un mensaje.")}</p>
            </div>
          )}
        </section>
      </div>
      {dialogOpen && (
        <NewConversationDialog
          members={members}
          currentMembershipId={ownId}
          busy={busy}
          error={actionError}
          onCreate={async (choice) => {
            const done = await create(choice);
            if (done) setDialogOpen(false);
            return done;
          }}
          onClose={() => setDialogOpen(false)}
        />
      )}
    </div>
  );
}
