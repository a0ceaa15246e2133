// Messages that have not reached the service yet, kept per user in local storage until sent or discarded.
import type { MessageMedia, MessengerMessage } from "../api/client";
import { formatClockTime } from "../api/format";

export interface OutboxEntry {
  clientMessageId: string;
  conversationId: string;
  body: string;
  createdAtUtc: string;
  status: "sending" | "failed";
  error?: string;
  imageIds: string[];
  memoIds: string[];
  libraryItemIds: string[];
  media: MessageMedia[];
  replyToMessageId?: string;
}

export function outboxStorageKey(userId: string | undefined): string {
  return `quorin.desktop.outbox.v1:${userId || "anonymous"}`;
}

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];

/** The stored entries that can still be sent; every one of them counts as failed now. */
export function readPersonalOutbox(key: string): OutboxEntry[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(window.localStorage.getItem(key) ?? "null");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const entries: OutboxEntry[] = [];
  for (const raw of parsed) {
    if (!raw || typeof raw !== "object") continue;
    const record = raw as Record<string, unknown>;
    const clientMessageId = typeof record.clientMessageId === "string" ? record.clientMessageId : "";
    const conversationId = typeof record.conversationId === "string" ? record.conversationId : "";
    const body = typeof record.body === "string" ? record.body : "";
    const media = Array.isArray(record.media) ? (record.media.filter((m) => m && typeof m === "object") as MessageMedia[]) : [];
    if (!clientMessageId || !conversationId || (!body && media.length === 0)) continue;
    const entry: OutboxEntry = {
      clientMessageId,
      conversationId,
      body,
      createdAtUtc: typeof record.createdAtUtc === "string" ? record.createdAtUtc : "",
      status: "failed",
      imageIds: texts(record.imageIds),
      memoIds: texts(record.memoIds),
      libraryItemIds: texts(record.libraryItemIds),
      media,
    };
    if (typeof record.error === "string") entry.error = record.error;
    if (typeof record.replyToMessageId === "string" && record.replyToMessageId) entry.replyToMessageId = record.replyToMessageId;
    entries.push(entry);
  }
  return entries;
}

export function writePersonalOutbox(key: string, entries: readonly OutboxEntry[]): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(entries));
  } catch {
    // A full or refused storage keeps the entries in memory for this screen's life.
  }
}

/** How a send ended: delivered, or failed with the failure's text. */
export type SendOutcome = { sent: true } | { sent: false; error: string };

/** A change of the outbox that applies alike to the stored records and to a screen's entries. */
export type OutboxChange = <T extends { clientMessageId?: unknown; conversationId?: unknown }>(entries: readonly T[]) => T[];

/** The outbox after a send ended: a delivered entry goes, a failed one stays to be retried with its text. */
export const settleOutboxEntry =
  (clientMessageId: string, outcome: SendOutcome): OutboxChange =>
  (entries) =>
    outcome.sent
      ? entries.filter((e) => e.clientMessageId !== clientMessageId)
      : entries.map((e) => (e.clientMessageId === clientMessageId ? { ...e, status: "failed", error: outcome.error } : e));

const storedChangeListeners = new Map<string, Set<(change: OutboxChange) => void>>();

/** Calls back with every change made to the list stored under the key by a screen that has ended. */
export function onStoredOutboxChange(key: string, listener: (change: OutboxChange) => void): () => void {
  const listeners = storedChangeListeners.get(key) ?? new Set();
  storedChangeListeners.set(key, listeners);
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) storedChangeListeners.delete(key);
  };
}

/**
 * Changes the list stored under the key for a request that finished after its screen ended or began to
 * show another user: only the stored records are changed, so what a newer screen wrote stays, and a
 * screen that shows the key now takes the same change.
 */
export function changeStoredOutbox(key: string, change: OutboxChange): void {
  let stored: unknown;
  try {
    stored = JSON.parse(window.localStorage.getItem(key) ?? "null");
  } catch {
    stored = null;
  }
  if (Array.isArray(stored)) {
    const records = stored.filter((raw): raw is Record<string, unknown> => !!raw && typeof raw === "object");
    try {
      window.localStorage.setItem(key, JSON.stringify(change(records)));
    } catch {
      // a refused storage keeps the stored entry; it reads as failed and can be sent again
    }
  }
  for (const listener of [...(storedChangeListeners.get(key) ?? [])]) listener(change);
}

/** Puts an entry at the end, replacing one with the same client message id. */
export function putOutboxEntry(entries: readonly OutboxEntry[], entry: OutboxEntry): OutboxEntry[] {
  return [...entries.filter((e) => e.clientMessageId !== entry.clientMessageId), entry];
}

export function outboxEntryToMessage(entry: OutboxEntry): MessengerMessage {
  const message: MessengerMessage = {
    id: `local-${entry.clientMessageId}`,
    clientMessageId: entry.clientMessageId,
    conversationId: entry.conversationId,
    direction: "outgoing",
    body: entry.body,
    timestamp: formatClockTime(entry.createdAtUtc),
    sentAtUtc: entry.createdAtUtc,
    deliveryStatus: entry.status,
    reactions: [],
    media: entry.media,
  };
  if (entry.error !== undefined) message.deliveryError = entry.error;
  return message;
}
