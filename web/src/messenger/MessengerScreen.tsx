// The personal messenger: conversations, the open conversation with its composer, and the inspector.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useMobileApiClient, type ConversationSummary, type MessengerMessage, type Page } from "../api/client";
import { takeResumedSession } from "../shell/binding";
import { invoke } from "../shell/shell";
import { CallOverlay, type CallOverlayProps } from "../calls";
import { useDraft } from "../chat/drafts";
import { startVisiblePolling } from "../chat/polling";
import { useLocale } from "../i18n/locale";
import type { NavigationRequest } from "../links/navigation";
import { useDesktopAuth } from "../signin/DesktopAuthProvider";
import { SurfaceLayout, useInspectorOpen } from "../ui/panes";
import type { ComposerAttachment } from "./attachments";
import { callOfferConversation, callOfferMode, callOfferProfiles, delegatedCallProfile, findCallOffer, isInactiveCallOffer } from "./callLinks";
import { ConversationInspector, type ConversationAction } from "./ConversationInspector";
import { ConversationList, type ConversationFilter } from "./ConversationList";
import { ConversationView, NoConversation } from "./ConversationView";
import {
  isDiscontinuousPage,
  mergeConversations,
  mergeMessages,
  withNewestPage,
  reconcileRuns,
  type FetchedRun,
  messageElement,
  messageMatches,
  olderPageAfter,
  pageNumber,
  messagesInView,
  readViewRuns,
  type MessagesInView,
} from "./messages";
import { NewConversationDialog } from "./NewConversationDialog";
import {
  changeStoredOutbox,
  onStoredOutboxChange,
  outboxEntryToMessage,
  outboxStorageKey,
  putOutboxEntry,
  readPersonalOutbox,
  settleOutboxEntry,
  writePersonalOutbox,
  type OutboxChange,
  type OutboxEntry,
  type SendOutcome,
} from "./outbox";
import { usePersonalRealtime, usePersonalTypingPresence, subscribePersonalRealtime } from "./realtime";
import { sharedMediaItems } from "./media/sharedMedia";
import { useComposerAttachments } from "./useComposerAttachments";
import { errorMessage } from "./useVoiceMemoRecorder";
import "./messenger.css";

export interface MessengerScreenProps {
  navigationRequest: NavigationRequest | null;
  onNavigationHandled: (id: string) => void;
}

const conversationPageSize = 30;
const messagePageSize = 50;
const listReloadMs = 10_000;
const pollMs = 4000;
const reconcileEvery = 15;
const realtimeWindowMs = 150;
const linkSearchPages = 20;

export const sendFailedText = "Nachricht konnte nicht gesendet werden. Sie bleibt zum Wiederholen gespeichert.";
export const messagesFailedText = "Nachrichten konnten nicht geladen werden. Bitte erneut versuchen.";
export const olderFailedText = "Ältere Nachrichten konnten nicht geladen werden. Bitte erneut versuchen.";
export const conversationGoneText = "Die verknüpfte Unterhaltung ist nicht mehr verfügbar.";
export const messageGoneText = "Die verknüpfte Nachricht ist nicht mehr verfügbar.";
export const callInactiveText = "Dieser Anruf ist nicht mehr aktiv.";
const noProfileText = "Für diesen Kontakt ist kein Nachrichtenprofil verfügbar.";

interface PagingState {
  nextPage: number;
  busy: boolean;
  reconcile: boolean;
  revision: number;
  latestPageIds: string[] | null;
  /** The page (1 = newest) each loaded message was last read from. */
  pageOf: Map<string, number>;
}

const freshPaging = (): PagingState => ({ nextPage: 1, busy: false, reconcile: false, revision: 0, latestPageIds: null, pageOf: new Map() });

function rememberPage(state: PagingState, page: Page<MessengerMessage>, number: number): void {
  for (const message of page.items) state.pageOf.set(message.id, number);
}

type CallRequest = Omit<CallOverlayProps, "onClose"> & { source: "header" | "link"; key: string };

const noAttachments: ComposerAttachment[] = [];
const noReply: MessengerMessage | null = null;

/** A reference that holds the value of the latest render. */
function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

const pageIds = (items: readonly MessengerMessage[]) => items.map((m) => m.id);
const visible = () => document.visibilityState === "visible";

export function MessengerScreen({ navigationRequest, onNavigationHandled }: MessengerScreenProps) {
  const client = useMobileApiClient();
  const { t, languageTag } = useLocale();
  const { session, delegations } = useDesktopAuth();
  const userId = session?.userId ?? "";

  const [conversations, setConversations] = useState<ConversationSummary[]>([]);
  const [selectedId, setSelectedId] = useState("");
  const [filter, setFilter] = useState<ConversationFilter>("all");
  const [conversationPages, setConversationPages] = useState(1);
  const [moreConversations, setMoreConversations] = useState(false);
  const [conversationsLoading, setConversationsLoading] = useState(true);
  const [messages, setMessages] = useState<MessengerMessage[]>([]);
  const [moreMessages, setMoreMessages] = useState(false);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [messageError, setMessageError] = useState("");
  // The conversation whose newest page has been applied ("messages ready" for it).
  const [readyFor, setReadyFor] = useState("");
  const [error, setError] = useState("");
  const listError = useRef("");
  const [notice, setNotice] = useState("");
  const [conversationQuery, setConversationQuery] = useState("");
  const [search, setSearch] = useState<{ open: boolean; query: string }>({ open: false, query: "" });
  const [inspectorOpen, setInspectorOpen] = useInspectorOpen();
  // Where one pane shows at a time: the conversation once one was chosen, else the list.
  const [narrowConversation, setNarrowConversation] = useState(false);
  const [callRequest, setCallRequest] = useState<CallRequest | null>(null);
  const [dialog, setDialog] = useState<{ open: boolean; initialQrValue: string }>({ open: false, initialQrValue: "" });
  const [sending, setSending] = useState(false);
  const outboxKey = outboxStorageKey(userId);
  const [outboxState, setOutboxState] = useState(() => ({ key: outboxKey, entries: readPersonalOutbox(outboxKey) }));
  const outbox = outboxState.key === outboxKey ? outboxState.entries : readPersonalOutbox(outboxKey);

  const [draft, setDraft] = useDraft<string>(userId, selectedId, "");
  const [attachments, setAttachments] = useDraft<ComposerAttachment[]>(userId, selectedId, noAttachments);
  const [replyTarget, setReplyTarget] = useDraft<MessengerMessage | null>(userId, selectedId, noReply);

  // What the asynchronous steps check when they resume.
  const alive = useRef(true);
  const userRef = useLatest(userId);
  const selectedRef = useLatest(selectedId);
  const filterRef = useLatest(filter);
  const conversationsRef = useLatest(conversations);
  const messagesRef = useLatest(messages);
  const pagesRef = useLatest(conversationPages);
  const outboxRef = useLatest(outbox);
  const paging = useRef<PagingState>(freshPaging());
  const highestPage = useRef(1);
  const loadGeneration = useRef(0);
  const sendingRef = useRef(false);
  const markedRead = useRef(new Set<string>());
  const knownIncoming = useRef(new Set<string>());
  const seenConversations = useRef(new Set<string>());
  const takenUp = useRef(new Set<string>());
  const searchStarted = useRef(new Set<string>());
  const conversationTried = useRef(new Set<string>());
  const scrolledTo = useRef(new Set<string>());
  const listElement = useRef<HTMLDivElement | null>(null);
  const revealMessage = useRef<((messageId: string) => void) | null>(null);
  const tRef = useLatest(t);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  usePersonalRealtime(true, userId);

  const selected = conversations.find((c) => c.id === selectedId);
  const messagesReady = !!selectedId && readyFor === selectedId;
  const peerTyping = usePersonalTypingPresence(!!selected, selectedId, draft);

  // Outbox: read once per storage key, written after every change.
  useEffect(() => {
    setOutboxState((current) => (current.key === outboxKey ? current : { key: outboxKey, entries: readPersonalOutbox(outboxKey) }));
  }, [outboxKey]);

  const changeOutbox = useCallback(
    (change: (entries: OutboxEntry[]) => OutboxEntry[]) => {
      const next = change(outboxRef.current);
      outboxRef.current = next;
      writePersonalOutbox(outboxKey, next);
      setOutboxState({ key: outboxKey, entries: next });
    },
    [outboxKey],
  );

  // What a request of an ended screen changed in the stored outbox, this screen changes too.
  useEffect(() => onStoredOutboxChange(outboxKey, (change) => changeOutbox(change)), [outboxKey, changeOutbox]);

  /**
   * A change for a request that finished: while this screen still shows the user it started for, its
   * own outbox; otherwise the list stored under that user's key.
   */
  const changeOutboxOf = useCallback(
    (user: string | undefined, change: OutboxChange) => {
      if (alive.current && userRef.current === user) changeOutbox(change);
      else changeStoredOutbox(outboxStorageKey(user), change);
    },
    [changeOutbox],
  );

  // Entries that the service already lists were delivered: their local copies go.
  useEffect(() => {
    if (outbox.length === 0) return;
    const listed = new Set(messages.map((m) => m.clientMessageId).filter((id): id is string => !!id));
    if (listed.size > 0 && outbox.some((e) => listed.has(e.clientMessageId)))
      changeOutbox((entries) => entries.filter((e) => !listed.has(e.clientMessageId)));
  }, [messages, outbox, changeOutbox]);

  // ---- Conversations ----

  const loadConversations = useCallback(
    async (pages = 1) => {
      const user = userRef.current;
      const generation = ++loadGeneration.current;
      const listFilter = filterRef.current;
      const items: ConversationSummary[] = [];
      let lastPage = 1;
      let hasMore = false;
      for (let page = 1; page <= Math.max(1, pages); page += 1) {
        const result = await client.listConversationPage(listFilter, page, conversationPageSize);
        items.push(...result.items);
        lastPage = pageNumber(result, page);
        hasMore = result.hasMore;
        if (!result.hasMore) break;
      }
      if (!alive.current || userRef.current !== user || generation !== loadGeneration.current) return;
      setConversations(items);
      setConversationPages(lastPage);
      setMoreConversations(hasMore);
      const current = selectedRef.current;
      const keep = items.some((c) => c.id === current) ? current : (items[0]?.id ?? "");
      selectedRef.current = keep;
      setSelectedId(keep);
      // A list that loads again takes back only its own failure, not one a link or an action showed since.
      const listFailure = listError.current;
      listError.current = "";
      setError((shown) => (shown === listFailure ? "" : shown));
    },
    [client],
  );

  // All loaded pages again: after an action on a conversation.
  const reloadConversations = useCallback(() => loadConversations(pagesRef.current), [loadConversations]);

  /**
   * The periodic, realtime and rail refresh: the newest page only, whatever number of pages is loaded.
   * With one page loaded it replaces the list; with more, its conversations replace the head of the
   * list and the rest keep their place. One at a time.
   */
  const refreshing = useRef(false);
  const refreshConversations = useCallback(async () => {
    if (refreshing.current) return;
    if (pagesRef.current <= 1) {
      refreshing.current = true;
      try {
        await loadConversations(1);
      } finally {
        refreshing.current = false;
      }
      return;
    }
    const user = userRef.current;
    const generation = ++loadGeneration.current;
    const listFilter = filterRef.current;
    refreshing.current = true;
    try {
      const result = await client.listConversationPage(listFilter, 1, conversationPageSize);
      if (!alive.current || userRef.current !== user || generation !== loadGeneration.current) return;
      setConversations((list) => withNewestPage(list, result.items));
    } finally {
      refreshing.current = false;
    }
  }, [client, loadConversations]);

  useEffect(() => {
    let current = true;
    setConversationsLoading(true);
    setConversationPages(1);
    pagesRef.current = 1;
    loadConversations(1)
      .catch((failure) => {
        if (!current || !alive.current) return;
        listError.current = errorMessage(failure);
        setError(listError.current);
      })
      .finally(() => {
        if (current && alive.current) setConversationsLoading(false);
      });
    return () => {
      current = false;
    };
  }, [filter, userId, loadConversations]);

  useEffect(() => {
    const timer = window.setInterval(() => {
      if (visible()) refreshConversations().catch(() => undefined);
    }, listReloadMs);
    return () => window.clearInterval(timer);
  }, [refreshConversations]);

  const loadMoreConversations = useCallback(async () => {
    const user = userRef.current;
    const listFilter = filterRef.current;
    const page = pagesRef.current + 1;
    try {
      const result = await client.listConversationPage(listFilter, page, conversationPageSize);
      if (!alive.current || userRef.current !== user || filterRef.current !== listFilter) return;
      // A reload under way started before this page: its shorter list must not replace this one.
      loadGeneration.current += 1;
      setConversations((list) => mergeConversations(list, result.items));
      setConversationPages(pageNumber(result, page));
      setMoreConversations(result.hasMore);
    } catch (failure) {
      if (alive.current) setError(errorMessage(failure));
    }
  }, [client]);

  // ---- Messages of the open conversation ----

  const markAndNotify = useCallback(
    (conversationId: string, items: readonly MessengerMessage[]) => {
      const incoming = items.filter((m) => m.direction === "incoming");
      if (!seenConversations.current.has(conversationId)) {
        seenConversations.current.add(conversationId);
        for (const m of incoming) knownIncoming.current.add(m.id);
      } else if (!visible()) {
        if (typeof Notification !== "undefined" && Notification.permission === "granted") {
          const name = conversationsRef.current.find((c) => c.id === conversationId)?.displayName || "Quorin";
          for (const m of incoming) {
            if (knownIncoming.current.has(m.id)) continue;
            knownIncoming.current.add(m.id);
            try {
              new Notification(name, {
                body: tRef.current("Du hast eine neue Nachricht erhalten.", "You have received a new message.", "Has recibido un mensaje nuevo."),
              });
            } catch {
              // a refused notification changes nothing
            }
          }
        }
      } else {
        for (const m of incoming) knownIncoming.current.add(m.id);
      }
      if (!visible()) return;
      const unread = incoming.filter((m) => !markedRead.current.has(m.id));
      for (const m of unread) {
        markedRead.current.add(m.id);
        void client.markMessageRead(m.id).catch(() => undefined);
      }
      if (unread.length > 0)
        setConversations((list) => list.map((c) => (c.id === conversationId ? { ...c, unread: 0 } : c)));
    },
    [client],
  );

  /**
   * The messages in view with the pages they were read from; the newest page alone when none is in
   * view, and null when every row is rendered (no windowing without size observation), so that all
   * loaded pages count as in view.
   */
  const pagesInView = useCallback((): MessagesInView | null => {
    const list = listElement.current;
    if (typeof ResizeObserver === "undefined") return null;
    const newestOnly = { from: 1, to: 1, newest: "", oldest: "" };
    if (!list || list.clientHeight <= 0) return newestOnly;
    const box = list.getBoundingClientRect();
    const ids: string[] = [];
    for (const element of Array.from(list.querySelectorAll<HTMLElement>("[data-message-id]"))) {
      const r = element.getBoundingClientRect();
      if (r.bottom > box.top && r.top < box.bottom && element.dataset.messageId) ids.push(element.dataset.messageId);
    }
    return messagesInView(ids, messagesRef.current, paging.current.pageOf) ?? newestOnly;
  }, []);

  const refresh = useCallback(
    async (asReconcile = false) => {
      const conversationId = selectedRef.current;
      if (!conversationId) return;
      const state = paging.current;
      if (asReconcile) state.reconcile = true;
      if (state.busy) return;
      state.revision += 1;
      const revision = state.revision;
      const reconcile = state.reconcile;
      const user = userRef.current;
      const stillOpen = () => alive.current && selectedRef.current === conversationId && paging.current === state;
      const first = await client.listMessagePage(conversationId, 1, messagePageSize);
      const pages = [first];
      // A reconcile fetches the newest page and the pages in view, not every loaded page.
      const view = reconcile ? pagesInView() : null;
      let runs: FetchedRun[] = [];
      const read: { page: Page<MessengerMessage>; number: number }[] = [{ page: first, number: 1 }];
      if (reconcile && view) {
        // The pages the messages in view were read from; new messages may have moved them since.
        const lastPage = Math.max(highestPage.current, Math.ceil(messagesRef.current.length / messagePageSize)) + 1;
        const fetched = await readViewRuns(first, view, lastPage, (page) =>
          stillOpen() ? client.listMessagePage(conversationId, page, messagePageSize) : Promise.resolve(null),
        );
        if (!fetched) return;
        runs = fetched.runs;
        for (const [number, page] of fetched.pages) read.push({ page, number });
      } else if (reconcile) {
        let last = first;
        for (let page = 2; page <= highestPage.current && last.hasMore; page += 1) {
          if (!stillOpen()) return;
          last = await client.listMessagePage(conversationId, page, messagePageSize);
          pages.push(last);
          read.push({ page: last, number: page });
        }
      }
      if (!stillOpen() || userRef.current !== user || state.busy || state.revision !== revision) return;
      state.reconcile = false;
      for (const { page, number } of read) rememberPage(state, page, number);
      if (reconcile && !view) setMessages(mergeMessages([], pages.flatMap((p) => p.items)));
      else if (reconcile) setMessages((list) => reconcileRuns(list, runs));
      else setMessages((list) => mergeMessages(list, first.items));
      const gap = isDiscontinuousPage(first, state.latestPageIds);
      state.latestPageIds = pageIds(first.items);
      if (state.nextPage === 1 || gap) {
        setMessageError("");
        state.nextPage = olderPageAfter(first);
        highestPage.current = Math.max(highestPage.current, pageNumber(first, 1));
        setMoreMessages(state.nextPage > 0);
      }
      setReadyFor(conversationId);
      markAndNotify(conversationId, first.items);
    },
    [client, markAndNotify, pagesInView],
  );

  useEffect(() => {
    paging.current = freshPaging();
    const state = paging.current;
    highestPage.current = 1;
    setMoreMessages(false);
    setLoadingOlder(false);
    setMessageError("");
    setMessages([]);
    setReadyFor("");
    if (!selectedId) return;
    refresh(false).catch((failure) => {
      if (!alive.current || paging.current !== state) return;
      setError(errorMessage(failure));
      setMessageError(messagesFailedText);
    });
    return startVisiblePolling((run) => refresh(run % reconcileEvery === 0).catch(() => undefined), pollMs, false);
  }, [selectedId, userId, refresh]);

  // Realtime events: one reload (and at most one reconcile) per window.
  useEffect(() => {
    let timer: number | null = null;
    let concerned = false;
    const unsubscribe = subscribePersonalRealtime((event) => {
      if (event && event.type.startsWith("personal.typing.")) return;
      if (event === null || event.conversationId === selectedRef.current) concerned = true;
      if (timer !== null) return;
      timer = window.setTimeout(() => {
        timer = null;
        const reconcile = concerned;
        concerned = false;
        refreshConversations().catch(() => undefined);
        if (reconcile) refresh(true).catch(() => undefined);
      }, realtimeWindowMs);
    });
    return () => {
      unsubscribe();
      if (timer !== null) window.clearTimeout(timer);
    };
  }, [refreshConversations, refresh]);

  const loadOlder = useCallback(
    async (mediaMode = false) => {
      const state = paging.current;
      const conversationId = selectedRef.current;
      if (state.busy || state.nextPage === 0 || !conversationId) return;
      state.busy = true;
      setLoadingOlder(true);
      setMessageError("");
      let merged = messagesRef.current;
      const target = mediaMode ? sharedMediaItems(merged, conversationId).length + 12 : 0;
      try {
        for (let round = 0; round < (mediaMode ? 5 : 1) && state.nextPage > 0; round += 1) {
          const asked = state.nextPage;
          const page = await client.listMessagePage(conversationId, asked, messagePageSize);
          if (!alive.current || selectedRef.current !== conversationId || paging.current !== state) return;
          // One merge per page: the state takes this merge unless another change came to the list since.
          const base = merged;
          merged = mergeMessages(base, page.items);
          const next = merged;
          setMessages((list) => (list === base ? next : mergeMessages(list, page.items)));
          const number = pageNumber(page, asked);
          rememberPage(state, page, number);
          if (number === 1) state.latestPageIds = pageIds(page.items);
          state.nextPage = olderPageAfter(page);
          highestPage.current = Math.max(highestPage.current, number);
          setMoreMessages(state.nextPage > 0);
          setReadyFor(conversationId);
          if (mediaMode && sharedMediaItems(merged, conversationId).length >= target) break;
        }
      } catch {
        if (paging.current === state) setMessageError(olderFailedText);
      } finally {
        state.busy = false;
        if (paging.current === state && alive.current) setLoadingOlder(false);
      }
    },
    [client],
  );

  // ---- Sending and the outbox ----

  const send = useCallback(
    async (retry?: OutboxEntry) => {
      const conversation = conversationsRef.current.find((c) => c.id === selectedRef.current);
      const conversationId = retry?.conversationId ?? selectedRef.current;
      const body = retry ? retry.body : draft.trim();
      const media = retry ? retry.media : attachments.map((a) => a.media);
      if ((!body && media.length === 0) || sendingRef.current || !conversationId) return;
      const idsOf = (kind: ComposerAttachment["kind"]) => attachments.filter((a) => a.kind === kind).map((a) => a.id);
      const entry: OutboxEntry = {
        clientMessageId: retry?.clientMessageId ?? crypto.randomUUID(),
        conversationId,
        body,
        createdAtUtc: retry?.createdAtUtc ?? new Date().toISOString(),
        status: "sending",
        imageIds: retry ? retry.imageIds : idsOf("image"),
        memoIds: retry ? retry.memoIds : idsOf("memo"),
        libraryItemIds: retry ? retry.libraryItemIds : idsOf("video"),
        media,
      };
      const replyTo = retry ? retry.replyToMessageId : replyTarget?.id;
      if (replyTo) entry.replyToMessageId = replyTo;
      if (!retry) {
        setDraft("");
        setAttachments(noAttachments);
        setReplyTarget(null);
      }
      const user = userRef.current;
      changeOutbox((entries) => putOutboxEntry(entries, entry));
      sendingRef.current = true;
      setSending(true);
      const current = () => alive.current && userRef.current === user;
      try {
        const message = await client.sendMessage({
          conversationId,
          body,
          clientMessageId: entry.clientMessageId,
          producerId: conversation?.producerId,
          imageIds: entry.imageIds,
          memoIds: entry.memoIds,
          libraryItemIds: entry.libraryItemIds,
          replyToMessageId: entry.replyToMessageId,
          optimisticMedia: entry.media,
        });
        changeOutboxOf(user, settleOutboxEntry(entry.clientMessageId, { sent: true }));
        if (!current()) return;
        if (selectedRef.current === conversationId) setMessages((list) => mergeMessages(list, [message]));
        setError("");
      } catch (failure) {
        const outcome: SendOutcome = { sent: false, error: errorMessage(failure) };
        changeOutboxOf(user, settleOutboxEntry(entry.clientMessageId, outcome));
        if (!current()) return;
        setError(sendFailedText);
      } finally {
        sendingRef.current = false;
        if (alive.current) setSending(false);
      }
    },
    [client, draft, attachments, replyTarget, setDraft, setAttachments, setReplyTarget, changeOutbox, changeOutboxOf],
  );

  // Back after the host had ended this user's session: the outbox is sent once, when the conversations
  // are known (a producer's conversation sends as the producer).
  const sendLatest = useLatest(send);
  const resumeChecked = useRef(false);
  useEffect(() => {
    if (conversationsLoading || resumeChecked.current || !userId) return;
    resumeChecked.current = true;
    if (!takeResumedSession(userId)) return;
    void (async () => {
      for (const entry of [...outboxRef.current]) {
        if (!alive.current || userRef.current !== userId) return;
        await sendLatest.current(entry);
      }
    })();
  }, [conversationsLoading, userId, outboxRef, sendLatest, userRef]);

  const discard = useCallback(
    (clientMessageId: string) => changeOutbox((entries) => entries.filter((e) => e.clientMessageId !== clientMessageId)),
    [changeOutbox],
  );

  const composer = useComposerAttachments({ client, conversation: selected, attachments, setAttachments, setError });

  // ---- Message actions ----

  const replaceMessage = (id: string, change: (m: MessengerMessage) => MessengerMessage) =>
    setMessages((list) => list.map((m) => (m.id === id ? change(m) : m)));

  const react = useCallback(
    async (message: MessengerMessage, emoji: string) => {
      const remove = message.reactions.some((r) => r === emoji);
      try {
        const reactions = await client.setMessageReaction(message.id, emoji, remove);
        if (alive.current) replaceMessage(message.id, (m) => ({ ...m, reactions }));
      } catch (failure) {
        if (alive.current) setError(errorMessage(failure));
      }
    },
    [client],
  );

  const edit = useCallback(
    async (message: MessengerMessage) => {
      const answer = window.prompt("Nachricht bearbeiten", message.body ?? "");
      if (answer === null) return;
      const body = answer.trim();
      if (!body || body === message.body) return;
      try {
        await client.editMessage(message.id, body);
        if (alive.current) replaceMessage(message.id, (m) => ({ ...m, body, isEdited: true }));
      } catch (failure) {
        if (alive.current) setError(errorMessage(failure));
      }
    },
    [client],
  );

  const remove = useCallback(
    async (message: MessengerMessage, forEveryone: boolean) => {
      if (!window.confirm(forEveryone ? "Nachricht für alle löschen?" : "Nachricht für dich löschen?")) return;
      try {
        await client.deleteMessage(message.id, forEveryone);
        if (alive.current) setMessages((list) => list.filter((m) => m.id !== message.id));
      } catch (failure) {
        if (alive.current) setError(errorMessage(failure));
      }
    },
    [client],
  );

  const buy = useCallback(
    async (message: MessengerMessage, mediaId: string | undefined) => {
      const conversationId = selectedRef.current;
      const sameConversation = () => alive.current && selectedRef.current === conversationId;
      setError("");
      setNotice("");
      try {
        const answer = (await client.buyMessageMedia(message.id, mediaId ?? "")) ?? {};
        if (!sameConversation()) return;
        setNotice(typeof answer.message === "string" ? answer.message : "");
        if (typeof answer.redirectUrl === "string" && answer.redirectUrl) {
          try {
            await invoke("quorin_open_external_url", { url: answer.redirectUrl });
          } catch (failure) {
            if (sameConversation()) setError(errorMessage(failure));
          }
        }
        const last = highestPage.current + 1;
        for (let page = 1; page <= last; page += 1) {
          const result = await client.listMessagePage(conversationId, page, messagePageSize);
          if (!sameConversation()) return;
          setMessages((list) => mergeMessages(list, result.items));
          if (result.items.some((m) => m.id === message.id) || !result.hasMore) break;
        }
      } catch (failure) {
        if (sameConversation()) setError(errorMessage(failure));
      }
    },
    [client],
  );

  // ---- Conversation actions ----

  const conversationAction = useCallback(
    async (action: ConversationAction) => {
      const conversation = conversationsRef.current.find((c) => c.id === selectedRef.current);
      if (!conversation) return;
      const user = userRef.current;
      setNotice("");
      try {
        let done = "";
        if (action === "archive") {
          await client.setConversationArchived(conversation.id, !conversation.archived);
          done = conversation.archived ? "Unterhaltung wiederhergestellt." : "Unterhaltung archiviert.";
        } else if (action === "mute") {
          if (!conversation.producerId) throw new Error(noProfileText);
          await client.setProducerMuted(conversation.producerId, !conversation.muted);
          done = conversation.muted ? "Benachrichtigungen aktiviert." : "Unterhaltung stummgeschaltet.";
        } else if (action === "block") {
          if (!conversation.producerId) throw new Error(noProfileText);
          await client.setProducerBlocked(conversation.producerId, !conversation.blocked);
          done = conversation.blocked ? "Kontakt entsperrt." : "Kontakt blockiert.";
        } else if (action === "report") {
          const answer = window.prompt("Was möchtest du zu dieser Unterhaltung melden?", "");
          if (answer === null) return;
          await client.reportConversation({
            conversationId: conversation.id,
            producerId: conversation.producerId,
            category: "other",
            details: answer.trim(),
          });
          done = "Meldung wurde sicher übermittelt.";
        } else {
          if (!window.confirm(`Unterhaltung mit ${conversation.displayName} dauerhaft löschen?`)) return;
          await client.deleteConversation(conversation.id);
          changeOutboxOf(user, (entries) => entries.filter((e) => e.conversationId !== conversation.id));
          done = "Unterhaltung gelöscht.";
        }
        if (!alive.current) return;
        setNotice(done);
        await reloadConversations();
      } catch (failure) {
        if (alive.current) setError(errorMessage(failure));
      }
    },
    [client, changeOutboxOf, reloadConversations],
  );

  // ---- Links and calls ----

  const takeUpOffer = useCallback(
    async (request: NavigationRequest) => {
      try {
        const { offer, profile } = await findCallOffer(client, request.offerId as string, callOfferProfiles(delegations));
        if (!alive.current) return;
        if (isInactiveCallOffer(offer)) throw new Error(callInactiveText);
        const conversationId = String(offer?.metadata?.conversationId ?? "");
        const listed = conversationsRef.current.find((c) => c.id === conversationId);
        if (listed) setSelectedId(listed.id);
        const call: CallRequest = {
          source: "link",
          key: request.id,
          conversation: listed ?? callOfferConversation(offer, userRef.current),
          mode: callOfferMode(offer),
          existingOffer: offer,
        };
        if (profile) call.delegatedProducerId = profile;
        setCallRequest(call);
        setError("");
      } catch (failure) {
        if (alive.current) setError(errorMessage(failure));
      }
      if (alive.current) onNavigationHandled(request.id);
    },
    [client, delegations, onNavigationHandled],
  );

  const findLinkedConversation = useCallback(
    async (request: NavigationRequest) => {
      const user = userRef.current;
      try {
        const all = await client.listConversations();
        if (!alive.current || userRef.current !== user) return;
        if (all.some((c) => c.id === request.conversationId)) {
          loadGeneration.current += 1;
          setConversations(all);
          setFilter("all");
          return;
        }
        setError(conversationGoneText);
      } catch (failure) {
        if (!alive.current) return;
        setError(errorMessage(failure));
      }
      onNavigationHandled(request.id);
    },
    [client, onNavigationHandled],
  );

  const searchLinkedMessage = useCallback(
    async (request: NavigationRequest) => {
      const state = paging.current;
      const conversationId = selectedRef.current;
      state.busy = true;
      setLoadingOlder(true);
      const sameState = () => alive.current && selectedRef.current === conversationId && paging.current === state;
      try {
        const items: MessengerMessage[] = [];
        let next = state.nextPage;
        let lastNumber = 0;
        let found = false;
        for (let n = 0; n < linkSearchPages && next > 0; n += 1) {
          const page = await client.listMessagePage(conversationId, next, messagePageSize);
          if (!sameState()) return;
          items.push(...page.items);
          lastNumber = pageNumber(page, next);
          rememberPage(state, page, lastNumber);
          next = olderPageAfter(page);
          if (page.items.some((m) => m.id === request.messageId)) {
            found = true;
            break;
          }
        }
        if (lastNumber > 0) {
          setMessages((list) => mergeMessages(list, items));
          highestPage.current = lastNumber;
          state.nextPage = next;
          setMoreMessages(next > 0);
        }
        if (!found) {
          setError(messageGoneText);
          onNavigationHandled(request.id);
        }
      } catch (failure) {
        if (sameState()) {
          setError(errorMessage(failure));
          onNavigationHandled(request.id);
        }
      } finally {
        state.busy = false;
        if (paging.current === state && alive.current) setLoadingOlder(false);
      }
    },
    [client, onNavigationHandled],
  );

  useEffect(() => {
    const request = navigationRequest;
    if (!request || request.section !== "chats") return;
    const taken = takenUp.current;
    if (request.directoryQrToken) {
      if (taken.has(request.id)) return;
      taken.add(request.id);
      setDialog({ open: true, initialQrValue: request.directoryQrToken });
      onNavigationHandled(request.id);
      return;
    }
    if (request.offerId) {
      if (taken.has(request.id)) return;
      taken.add(request.id);
      void takeUpOffer(request);
      return;
    }
    const conversationId = request.conversationId;
    if (!conversationId) return;
    if (!taken.has(request.id)) {
      if (conversations.some((c) => c.id === conversationId)) {
        taken.add(request.id);
        setFilter("all");
        selectedRef.current = conversationId;
        setSelectedId(conversationId);
        setNarrowConversation(true);
        if (!request.messageId) onNavigationHandled(request.id);
      } else if (!conversationTried.current.has(request.id) && !conversationsLoading) {
        conversationTried.current.add(request.id);
        void findLinkedConversation(request);
      }
      // A message of the conversation already open goes on at once: nothing else may render again.
      if (!taken.has(request.id)) return;
    }
    const messageId = request.messageId;
    if (!messageId || !messagesReady || selectedId !== conversationId || scrolledTo.current.has(request.id)) return;
    if (messages.some((m) => m.id === messageId)) {
      if (search.query) {
        setSearch((s) => ({ ...s, query: "" }));
        return;
      }
      scrolledTo.current.add(request.id);
      requestAnimationFrame(() => {
        revealMessage.current?.(messageId);
        const element = messageElement(listElement.current, messageId);
        element?.scrollIntoView?.({ behavior: "smooth", block: "center" });
        element?.focus({ preventScroll: true });
        onNavigationHandled(request.id);
      });
      return;
    }
    if (paging.current.busy || searchStarted.current.has(request.id)) return;
    searchStarted.current.add(request.id);
    void searchLinkedMessage(request);
  }, [
    navigationRequest,
    conversations,
    conversationsLoading,
    selectedId,
    messages,
    messagesReady,
    loadingOlder,
    search.query,
    onNavigationHandled,
    takeUpOffer,
    findLinkedConversation,
    searchLinkedMessage,
  ]);

  const startCall = useCallback(
    (mode: "audio" | "audio-video") => {
      const conversation = conversationsRef.current.find((c) => c.id === selectedRef.current);
      if (!conversation) return;
      const call: CallRequest = { source: "header", key: crypto.randomUUID(), conversation, mode };
      const profile = delegatedCallProfile(conversation, delegations);
      if (profile) call.delegatedProducerId = profile;
      setCallRequest(call);
    },
    [delegations],
  );

  // ---- What is shown ----

  const shownMessages = useMemo(() => {
    const local = outbox.filter((e) => e.conversationId === selectedId).map(outboxEntryToMessage);
    const merged = mergeMessages(messages, local);
    return search.query.trim() ? merged.filter((m) => messageMatches(m, search.query, languageTag)) : merged;
  }, [messages, outbox, selectedId, search.query, languageTag]);

  const startedConversation = (conversation: ConversationSummary) => {
    setConversations((list) => mergeConversations([conversation], list));
    selectedRef.current = conversation.id;
    setSelectedId(conversation.id);
    setNarrowConversation(true);
  };

  const name = t("Chats", "Chats", "Chats");
  return (
    <div className="messenger-screen" data-testid="screen-chats" aria-label={name}>
      <SurfaceLayout
        layoutId="chats"
        narrowView={selected && narrowConversation ? "main" : "rail"}
        rail={
          <ConversationList
            conversations={conversations}
            selectedId={selectedId}
            filter={filter}
            query={conversationQuery}
            more={moreConversations}
            onNewConversation={() => setDialog({ open: true, initialQrValue: "" })}
            onFilter={setFilter}
            onRefresh={() => void refreshConversations().catch(() => undefined)}
            onQuery={setConversationQuery}
            onSelect={(id) => {
              selectedRef.current = id;
              setSelectedId(id);
              setNarrowConversation(true);
            }}
            onMore={() => void loadMoreConversations()}
          />
        }
        main={
          selected ? (
            <ConversationView
              key={selected.id}
              conversation={selected}
              messages={shownMessages}
              viewer={{ userId, pseudo: session?.pseudo }}
              more={moreMessages}
              loadingOlder={loadingOlder}
              peerTyping={peerTyping}
              search={search}
              onSearch={setSearch}
              inspectorOpen={inspectorOpen}
              onToggleInspector={() => setInspectorOpen(!inspectorOpen)}
              onBack={() => setNarrowConversation(false)}
              onCall={startCall}
              onLoadOlder={() => void loadOlder(false)}
              listRef={listElement}
              revealRef={revealMessage}
              error={error}
              draft={draft}
              onDraft={setDraft}
              attachments={attachments}
              replyTarget={replyTarget}
              onReply={setReplyTarget}
              onClearReply={() => setReplyTarget(null)}
              sending={sending}
              controls={composer}
              onSend={() => void send()}
              onRetry={(clientMessageId) => {
                const entry = outboxRef.current.find((e) => e.clientMessageId === clientMessageId);
                if (entry) void send(entry);
              }}
              onDiscard={discard}
              onReact={(m, emoji) => void react(m, emoji)}
              onEdit={(m) => void edit(m)}
              onDelete={(m, forEveryone) => void remove(m, forEveryone)}
              onBuy={(m, mediaId) => void buy(m, mediaId)}
            />
          ) : (
            <NoConversation loading={conversationsLoading} error={error} />
          )
        }
        inspectorKey={selected?.id}
        inspector={
          selected ? (
            <ConversationInspector
              key={selected.id}
              conversation={selected}
              messages={shownMessages}
              ready={messagesReady}
              loadingOlder={loadingOlder}
              messageError={messageError}
              more={moreMessages}
              error={error}
              notice={notice}
              onClose={() => setInspectorOpen(false)}
              onLoadMedia={() => void loadOlder(true)}
              onBuy={(m, mediaId) => void buy(m, mediaId)}
              onAction={(action) => void conversationAction(action)}
            />
          ) : null
        }
        inspectorOpen={inspectorOpen}
      />
      {dialog.open ? (
        <NewConversationDialog
          initialQrValue={dialog.initialQrValue}
          onClose={() => setDialog({ open: false, initialQrValue: "" })}
          onConversationStarted={startedConversation}
        />
      ) : null}
      {callRequest ? (
        <CallOverlay
          key={callRequest.key}
          conversation={callRequest.conversation}
          mode={callRequest.mode}
          existingOffer={callRequest.existingOffer}
          delegatedProducerId={callRequest.delegatedProducerId}
          onClose={() => setCallRequest(null)}
        />
      ) : null}
    </div>
  );
}
