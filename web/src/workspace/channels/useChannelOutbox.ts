// The channel outbox flow of the workspace context store: a message is stored first, then delivered at
// once when online; a flush every 3 s delivers what is due; lasting rejections park the row as a conflict.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { startVisiblePolling } from "../../chat/polling";
import { displayText } from "../ids";
import { listReaders } from "../../api/readers";
import { hasId } from "../../api/records";
import { isBackoffOver, walkInWrittenOrder } from "../outboxOrder";
import { nextCursorOf } from "../paging";
import {
  maxMessageText,
  WorkspaceMessageTooLongError,
  cachedAfterMerge,
  mergeChannelMessages,
  mergeShownChannelMessages,
  outboxFlushMs,
  staleRowText,
  uniqueAttachmentIds,
  WorkspaceOfflineStore,
  type CachedChannelMessage,
  type WorkspaceOutboxEntry,
} from "./offlineStore";

export const notReadyText = "Workspace offline storage is not ready.";
export const recordFailedText = "Der gespeicherte Sendeauftrag konnte nicht aktualisiert werden.";

export type OutboxRequest = (method: "GET" | "POST" | "PUT" | "DELETE" | "PATCH", path: string, body?: unknown) => Promise<unknown>;

export interface ChannelOutboxInput<M extends CachedChannelMessage> {
  userId: string | null | undefined;
  activeWorkspaceId: string | null | undefined;
  activeChannelId: string | null | undefined;
  bootstrap: { workspace: { workspaceId: string }; currentMembership: { membershipId: string; userId: string } } | null | undefined;
  request: OutboxRequest;
  /** Applies an update to the shown messages of the open channel and returns nothing. */
  setMessages: (update: (previous: M[]) => M[]) => void;
  /** The shown messages as they are now (for the cache write after a delivery). */
  messages: readonly M[];
  setError: (text: string) => void;
}

export interface ChannelOutbox {
  offlineStore: WorkspaceOfflineStore | null;
  outbox: WorkspaceOutboxEntry[];
  sendMessage: (text: string, parentMessageId?: string | null, attachmentFileIds?: readonly string[]) => Promise<void>;
  retryMessage: (clientRequestId: string) => Promise<void>;
  discardMessage: (clientRequestId: string) => Promise<void>;
}

export function channelMessagesPath(workspaceId: string, channelId: string): string {
  return `/api/workspaces/v1/${encodeURIComponent(workspaceId)}/channels/${encodeURIComponent(channelId)}/messages`;
}

/** Messages of one channel, replies included, go out in the order written. */
function channelTarget(row: WorkspaceOutboxEntry): string {
  return JSON.stringify([row.workspaceId, row.channelId]);
}

// Rows whose POST is under way, by user and request id: one send in flight per row, whichever
// flush, retry or store instance reaches it.
const sendingRows = new Set<string>();

function makeStore(userId: string | null | undefined): WorkspaceOfflineStore | null {
  if (!userId || !userId.trim()) return null;
  return new WorkspaceOfflineStore(userId);
}

export function useChannelOutbox<M extends CachedChannelMessage>(input: ChannelOutboxInput<M>): ChannelOutbox {
  const userKey = (input.userId ?? "").trim();
  const store = useMemo(() => makeStore(userKey), [userKey]);
  const [published, setPublished] = useState<{ store: WorkspaceOfflineStore | null; rows: WorkspaceOutboxEntry[] }>(() => ({
    store,
    rows: store?.listOutbox() ?? [],
  }));
  const outbox = published.store === store ? published.rows : (store?.listOutbox() ?? []);

  const latest = useRef(input);
  latest.current = input;
  const storeRef = useRef(store);
  storeRef.current = store;
  const flushing = useRef(false);

  const publish = useCallback((owner: WorkspaceOfflineStore, rows: WorkspaceOutboxEntry[]) => {
    if (storeRef.current === owner) setPublished({ store: owner, rows });
  }, []);

  const deliver = useCallback(
    async (owner: WorkspaceOfflineStore, row: WorkspaceOutboxEntry) => {
      if (!row.senderMembershipId) throw new Error(staleRowText);
      const created = (await latest.current.request("POST", channelMessagesPath(row.workspaceId, row.channelId), {
        text: row.text,
        parentMessageId: row.parentMessageId ?? null,
        clientRequestId: row.clientRequestId,
        attachmentFileIds: row.attachmentFileIds,
        expectedMembershipId: row.senderMembershipId,
      })) as M;
      publish(owner, owner.remove(row.clientRequestId));
      const now = latest.current;
      if (
        !row.parentMessageId &&
        storeRef.current === owner &&
        now.activeWorkspaceId === row.workspaceId &&
        now.activeChannelId === row.channelId &&
        hasId(created, "messageId")
      ) {
        const cached = cachedAfterMerge(now.messages, [created]);
        now.setMessages((previous) => mergeShownChannelMessages(previous, [created]));
        try {
          owner.saveMessages(row.workspaceId, row.channelId, cached);
        } catch {
          // the cache is a convenience; the message itself is delivered
        }
      }
    },
    [publish],
  );

  /**
   * One delivery attempt; a failure is recorded on the row, never thrown. Tells whether the row went,
   * was parked for the user, or still waits (a passing failure, or a send of it already in flight).
   */
  const attempt = useCallback(
    async (owner: WorkspaceOfflineStore, row: WorkspaceOutboxEntry): Promise<"sent" | "parked" | "waits"> => {
      const key = JSON.stringify([owner.userId, row.clientRequestId]);
      if (sendingRows.has(key)) return "waits";
      sendingRows.add(key);
      try {
        await deliver(owner, row);
        return "sent";
      } catch (error) {
        try {
          const rows = owner.markFailed(row.clientRequestId, error);
          publish(owner, rows);
          return rows.find((r) => r.clientRequestId === row.clientRequestId)?.status === "conflict" ? "parked" : "waits";
        } catch {
          if (storeRef.current === owner) latest.current.setError(recordFailedText);
          return "waits";
        }
      } finally {
        sendingRows.delete(key);
      }
    },
    [deliver, publish],
  );

  // Set by the running flush: delivers what is due, in order.
  const flushNow = useRef<(() => void) | null>(null);

  /** Sends a row at once unless an earlier row of its channel still waits; then the flush keeps the order. */
  const sendInOrder = useCallback(
    async (owner: WorkspaceOfflineStore, rows: readonly WorkspaceOutboxEntry[], row: WorkspaceOutboxEntry) => {
      if (!navigator.onLine) return;
      const place = rows.findIndex((r) => r.clientRequestId === row.clientRequestId);
      const target = channelTarget(row);
      if (rows.slice(0, Math.max(place, 0)).some((r) => r.status === "queued" && channelTarget(r) === target)) flushNow.current?.();
      else await attempt(owner, row);
    },
    [attempt],
  );

  // The store, and a bootstrap whose current membership is the store's user.
  const ready = useCallback(() => {
    const { bootstrap } = latest.current;
    const owner = storeRef.current;
    if (!owner || !bootstrap || (bootstrap.currentMembership.userId ?? "").trim() !== owner.userId) return null;
    return { owner, bootstrap };
  }, []);

  const sendMessage = useCallback(
    async (text: string, parentMessageId?: string | null, attachmentFileIds: readonly string[] = []) => {
      const context = ready();
      const { activeWorkspaceId, activeChannelId } = latest.current;
      if (!context || !activeWorkspaceId || !activeChannelId) throw new Error(notReadyText);
      const trimmed = (text ?? "").trim();
      const files = uniqueAttachmentIds([...attachmentFileIds]);
      if (trimmed.length > maxMessageText) throw new WorkspaceMessageTooLongError();
      if (!trimmed && files.length === 0) return;
      const row = context.owner.stage({
        clientRequestId: crypto.randomUUID(),
        workspaceId: activeWorkspaceId,
        channelId: activeChannelId,
        text: trimmed,
        parentMessageId: parentMessageId ?? null,
        senderMembershipId: context.bootstrap.currentMembership.membershipId,
        attachmentFileIds: files,
        createdAtUtc: new Date().toISOString(),
      });
      const rows = context.owner.listOutbox();
      publish(context.owner, rows);
      void sendInOrder(context.owner, rows, row);
    },
    [sendInOrder, publish, ready],
  );

  const retryMessage = useCallback(
    async (clientRequestId: string) => {
      const context = ready();
      const workspaceId = latest.current.activeWorkspaceId;
      if (!context || !workspaceId || context.bootstrap.workspace.workspaceId !== workspaceId) return;
      const row = context.owner.listOutbox().find((r) => r.clientRequestId === clientRequestId);
      if (!row || row.workspaceId !== workspaceId) return;
      const rows = context.owner.retry(clientRequestId, context.bootstrap.currentMembership.membershipId);
      publish(context.owner, rows);
      const fresh = rows.find((r) => r.clientRequestId === clientRequestId);
      if (fresh) await sendInOrder(context.owner, rows, fresh);
    },
    [sendInOrder, publish, ready],
  );

  const discardMessage = useCallback(
    async (clientRequestId: string) => {
      const owner = storeRef.current;
      if (owner) publish(owner, owner.remove(clientRequestId));
    },
    [publish],
  );

  // The periodic flush belongs to one store, workspace and channel; a replaced flush stops between rows.
  const workspaceId = input.activeWorkspaceId ?? null;
  const channelId = input.activeChannelId ?? null;
  useEffect(() => {
    if (!store || !workspaceId) return;
    let current = true;
    const isCurrent = () => current;
    const flush = async () => {
      if (flushing.current || !navigator.onLine) return;
      flushing.current = true;
      try {
        await walkInWrittenOrder(store.listOutbox(), channelTarget, async (listed) => {
          if (!isCurrent() || !navigator.onLine) return "stop";
          // The row as it is now: one discarded, parked or sent while an earlier send was awaited is left.
          const row = store.listOutbox().find((r) => r.clientRequestId === listed.clientRequestId);
          if (!row || row.workspaceId !== workspaceId || row.status === "conflict") return "next";
          if (!isBackoffOver(row.nextAttemptAt, Date.now())) return "hold";
          return (await attempt(store, row)) === "waits" ? "hold" : "next";
        });
      } finally {
        flushing.current = false;
      }
    };
    // Back-offs end when the network returns; the poller's own "online" run follows this one.
    const online = () => publish(store, store.clearBackoff());
    window.addEventListener("online", online);
    const stop = startVisiblePolling(flush, outboxFlushMs);
    flushNow.current = () => void flush();
    return () => {
      current = false;
      flushNow.current = null;
      window.removeEventListener("online", online);
      stop();
    };
  }, [store, workspaceId, channelId, attempt, publish]);

  return { offlineStore: store, outbox, sendMessage, retryMessage, discardMessage };
}

const browserOnline = () => typeof navigator === "undefined" || navigator.onLine !== false;

export const offlineCacheText = "Offline – zwischengespeicherte Nachrichten werden angezeigt.";

/**
 * The message load of an opened channel: the cache at once, then the server's newest 100 merged into it
 * and cached. A failure names the cache when it had messages, else passes the request's text on.
 */
export async function loadChannelMessagesWithCache<M extends CachedChannelMessage>(options: {
  store: WorkspaceOfflineStore | null;
  request: OutboxRequest;
  workspaceId: string;
  channelId: string;
  isCurrent: () => boolean;
  show: (messages: M[]) => void;
  setError: (text: string) => void;
  offlineText?: string;
  /** Whether the network is up; the browser's flag unless told. */
  isOnline?: () => boolean;
  /** Told the first page's cursor of older messages (null on the last page). */
  onCursor?: (cursor: string | null) => void;
}): Promise<void> {
  const { store, workspaceId, channelId } = options;
  const cached = store?.loadMessages<M>(workspaceId, channelId) ?? [];
  options.show(cached);
  try {
    const answer = await options.request("GET", `${channelMessagesPath(workspaceId, channelId)}?limit=100`);
    if (!options.isCurrent()) return;
    const items = listReaders.channelMessages<M>(answer);
    const merged = mergeChannelMessages(cached, items);
    options.show(merged);
    options.onCursor?.(nextCursorOf(answer));
    try {
      store?.saveMessages(workspaceId, channelId, merged);
    } catch {
      // a full storage only costs the offline copy
    }
  } catch (error) {
    if (!options.isCurrent()) return;
    // The cache stands in only while the network is down; online, the failure says what failed.
    const offline = cached.length > 0 && !(options.isOnline ?? browserOnline)();
    options.setError(offline ? (options.offlineText ?? offlineCacheText) : displayText(error) || "Workspace konnte nicht geladen werden.");
  }
}
