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
