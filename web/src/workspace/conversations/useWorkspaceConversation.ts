// The data side of one open conversation: its messages with polling, paging and merging, the draft,
// sending through the outbox, and pinning.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { startVisiblePolling } from "../../chat/polling";
import { pairRequestId } from "../../chat/requestId";
import { uniqueAttachmentIds } from "../channels/offlineStore";
import { randomRequestId } from "../ids";
import { subscribeWorkspaceRealtimeCatchUp } from "../realtime";
import type { WorkspaceMessage, WorkspaceRequest } from "../types";
import {
  conversationPageSize,
  mergeConversationMessages,
  readPage,
  type ConversationDraft,
  type ConversationDrafts,
} from "./conversations";
import { outboxSentEvent, useOutboxSnapshot, type OutboxCommand, type OutboxSentDetail } from "./outbox";

export const conversationPollMs = 3000;

export interface UseWorkspaceConversationOptions {
  path: string;
  workspaceId: string;
  conversationId: string;
  request: WorkspaceRequest;
  drafts: ConversationDrafts;
  canSend: boolean;
  /** Reports the channel id of each "message.created" event of the workspace. */
  subscribe: (workspaceId: string, listener: (channelId: string) => void) => () => void;
}

export interface WorkspaceConversationState {
  messages: WorkspaceMessage[];
  draft: ConversationDraft;
  setDraft: (update: (draft: ConversationDraft) => ConversationDraft) => void;
  loading: boolean;
  loadingOlder: boolean;
  nextCursor: string | null;
  loadOlder: () => Promise<void>;
  sending: boolean;
  send: () => Promise<void>;
  pendingMessages: OutboxCommand[];
  retryPending: (clientRequestId: string) => Promise<void>;
  discardPending: (clientRequestId: string) => Promise<void>;
  error: unknown;
  refresh: () => Promise<void>;
  mutate: (message: WorkspaceMessage, action: "pin") => Promise<void>;
  scrollRequest: number;
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((value, index) => value === b[index]);
}

export function useWorkspaceConversation(options: UseWorkspaceConversationOptions): WorkspaceConversationState {
  const { path, workspaceId, conversationId, drafts, canSend, subscribe } = options;
  const requestRef = useRef(options.request);
  requestRef.current = options.request;
  const subscribeRef = useRef(subscribe);
  subscribeRef.current = subscribe;
  const { store, outbox } = drafts;

  const [messages, setMessages] = useState<WorkspaceMessage[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [nextCursor, setNextCursor] = useState<string | null>(null);
  const [readError, setReadError] = useState<unknown>(null);
  const [scrollRequest, setScrollRequest] = useState(0);

  const alive = useRef(true);
  const generation = useRef(0);
  const reading = useRef(false);
  const firstKept = useRef(false);
  const olderRunning = useRef(false);
  const cursorRef = useRef<string | null>(null);
  cursorRef.current = nextCursor;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const draft = useSyncExternalStore(
    store.subscribe,
    () => store.get(conversationId),
    () => store.get(conversationId),
  );
  const setDraft = useCallback(
    (update: (draft: ConversationDraft) => ConversationDraft) => store.set(conversationId, update(store.get(conversationId))),
    [store, conversationId],
  );

  const messagesPath = `${path}/messages`;

  const refresh = useCallback(async () => {
    if (reading.current) return;
    reading.current = true;
    const started = generation.current;
    try {
      const page = readPage<WorkspaceMessage>(await requestRef.current("GET", `${messagesPath}?limit=${conversationPageSize}`), "messageId");
      if (!alive.current || generation.current !== started) return;
      setMessages((current) => mergeConversationMessages(current, page.items));
      if (!firstKept.current) {
        firstKept.current = true;
        setNextCursor(page.nextCursor);
        setScrollRequest((n) => n + 1);
      }
      setReadError(null);
    } catch (failure) {
      if (alive.current) setReadError(failure);
    } finally {
      reading.current = false;
      if (alive.current) setLoading(false);
    }
  }, [messagesPath]);

  useEffect(() => {
    const stopPolling = startVisiblePolling(refresh, conversationPollMs);
    const unsubscribe = subscribeRef.current(workspaceId, (channelId) => {
      if (channelId === conversationId) void refresh();
    });
    // A reconnect attempt of a realtime channel that is down reads the newest page as well.
    const stopCatchUps = subscribeWorkspaceRealtimeCatchUp(workspaceId, () => void refresh());
    return () => {
      stopPolling();
      unsubscribe();
      stopCatchUps();
    };
  }, [refresh, workspaceId, conversationId]);

  useEffect(() => {
    if (!outbox) return;
    // Queued rows show even where nothing delivers them (a guest, an unusable session).
    void outbox.refresh().catch(() => undefined);
    const onSent = (event: Event) => {
      const detail = (event as CustomEvent<OutboxSentDetail>).detail;
      if (!detail || detail.scope !== outbox.scope || detail.conversationId !== conversationId || !detail.message) return;
      generation.current += 1;
      setMessages((current) => mergeConversationMessages(current, [detail.message]));
      setScrollRequest((n) => n + 1);
    };
    window.addEventListener(outboxSentEvent, onSent);
    return () => window.removeEventListener(outboxSentEvent, onSent);
  }, [outbox, conversationId]);

  const loadOlder = useCallback(async () => {
    const cursor = cursorRef.current;
    if (!cursor || olderRunning.current) return;
    olderRunning.current = true;
    setLoadingOlder(true);
    try {
      const page = readPage<WorkspaceMessage>(
        await requestRef.current("GET", `${messagesPath}?limit=${conversationPageSize}&cursor=${encodeURIComponent(cursor)}`),
        "messageId",
      );
      if (!alive.current) return;
      setMessages((current) => mergeConversationMessages(current, page.items));
      setNextCursor(page.nextCursor === cursor ? null : page.nextCursor);
    } catch (failure) {
      if (alive.current) setReadError(failure);
    } finally {
      olderRunning.current = false;
      if (alive.current) setLoadingOlder(false);
    }
  }, [messagesPath]);

  const send = useCallback(async () => {
    const started = store.get(conversationId);
    const text = started.text.trim();
    const attachmentFileIds = uniqueAttachmentIds(started.attachmentFileIds);
    if (!canSend || !outbox || started.sending || (!text && attachmentFileIds.length === 0)) return;
    setReadError(null);
    generation.current += 1;
    const body = { text, parentMessageId: started.reply?.messageId ?? null, attachmentFileIds };
    const pending = pairRequestId(JSON.stringify(body), started.pendingSend);
    const update = (change: (d: ConversationDraft) => ConversationDraft) => store.set(conversationId, change(store.get(conversationId)));
    update((d) => ({ ...d, sending: true, sendError: null, pendingSend: pending }));
    try {
      await outbox.stage(conversationId, body, pending.requestId);
      update((d) => {
        const unchanged = d.text === started.text && d.reply === started.reply && sameList(d.attachmentFileIds, started.attachmentFileIds);
        // The staged message is confirmed: the next send is a new command either way.
        return unchanged ? { ...d, text: "", reply: null, attachmentFileIds: [], pendingSend: null } : { ...d, pendingSend: null };
      });
    } catch (failure) {
      update((d) => ({ ...d, sendError: failure }));
    } finally {
      update((d) => ({ ...d, sending: false }));
    }
  }, [store, conversationId, canSend, outbox]);

  const snapshot = useOutboxSnapshot(outbox);
  const pendingMessages = useMemo(
    () => snapshot.items.filter((row) => row.conversationId === conversationId),
    [snapshot, conversationId],
  );

  const retryPending = useCallback(
    async (clientRequestId: string) => {
      if (!outbox) return;
      await outbox.retry(clientRequestId).catch((failure) => setDraft((d) => ({ ...d, sendError: failure })));
    },
    [outbox, setDraft],
  );
  const discardPending = useCallback(
    async (clientRequestId: string) => {
      if (!outbox) return;
      await outbox.remove(clientRequestId).catch((failure) => setDraft((d) => ({ ...d, sendError: failure })));
    },
    [outbox, setDraft],
  );

  const mutate = useCallback(
    async (message: WorkspaceMessage, action: "pin") => {
      if (action !== "pin" || !canSend || message.isDeleted) return;
      generation.current += 1;
      try {
        const answer = await requestRef.current<WorkspaceMessage>(
          "PUT",
          `${messagesPath}/${encodeURIComponent(message.messageId)}/pin`,
          { clientRequestId: randomRequestId() },
        );
        if (!alive.current) return;
        if (answer && typeof answer.messageId === "string") setMessages((current) => mergeConversationMessages(current, [answer]));
      } catch (failure) {
        if (alive.current) setReadError(failure);
      }
    },
    [canSend, messagesPath],
  );

  const error = draft.sendError || snapshot.error || readError || null;
  return {
    messages,
    draft,
    setDraft,
    loading,
    loadingOlder,
    nextCursor,
    loadOlder,
    sending: !!draft.sending,
    send,
    pendingMessages,
    retryPending,
    discardPending,
    error,
    refresh,
    mutate,
    scrollRequest,
  };
}
