// Per-user local storage of channel messages that still wait for the server, and of the newest messages
// of every opened channel, shown when the network fails.
import { mergeIntoSorted } from "../../chat/mergeSorted";
import { cutText } from "../../chat/textLimit";
import { outboxBackoffMs } from "../outboxOrder";

export { outboxBackoffMs };

export interface WorkspaceOutboxEntry {
  clientRequestId: string;
  workspaceId: string;
  channelId: string;
  text: string;
  parentMessageId: string | null;
  /** Missing on rows written before the field existed. */
  senderMembershipId?: string;
  attachmentFileIds: string[];
  createdAtUtc: string;
  attempts: number;
  status: "queued" | "conflict";
  lastError: string;
  nextAttemptAt?: number;
}

export type WorkspaceOutboxDraft = Pick<
  WorkspaceOutboxEntry,
  "clientRequestId" | "workspaceId" | "channelId" | "text" | "parentMessageId" | "createdAtUtc"
> & { senderMembershipId?: string; attachmentFileIds?: string[] };

/** The fields of a channel message the store relies on; the rest is kept as the server sent it. */
export interface CachedChannelMessage {
  messageId: string;
  version?: number;
  createdAtUtc: string;
  updatedAtUtc?: string;
  [key: string]: unknown;
}

export class WorkspaceOutboxFullError extends Error {
  constructor() {
    super("workspace_outbox_full");
    this.name = "WorkspaceOutboxFullError";
  }
}

/** A text longer than a row may hold is not queued; the composer keeps it. */
export class WorkspaceMessageTooLongError extends Error {
  constructor() {
    super("workspace_message_too_long");
    this.name = "WorkspaceMessageTooLongError";
  }
}

export const offlineKeyPrefix = "quorin.workspace.offline.v1:";
export const maxOutboxRows = 200;
export const maxAttachments = 10;
export const maxMessageText = 8000;
export const maxStoredError = 500;
export const maxCachedMessages = 100;
export const maxCacheAgeMs = 2_592_000_000;
export const outboxFlushMs = 3000;
export const staleRowText = "409: Ältere gespeicherte Nachricht bitte prüfen und ausdrücklich erneut versuchen.";

/** Unique ids in first-seen order, the first ten kept. */
export function uniqueAttachmentIds(ids: readonly string[] | undefined): string[] {
  return [...new Set(ids ?? [])].slice(0, maxAttachments);
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error === undefined || error === null) return "";
  return String(error);
}

/** Statuses a retry cannot cure. */
export const conflictStatuses: ReadonlySet<number> = new Set([400, 403, 404, 409, 410, 422]);
const conflictWords = ["forbidden", "ungültig", "nicht erlaubt", "wurde geändert"];
const statusPrefix = /^\[workspace-http-status:(\d{3})\] /;

/** The HTTP status of a workspace failure, read only from the sender's prefix at the start of its text. */
export function workspaceHttpStatus(error: unknown): number | null {
  const prefixed = statusPrefix.exec(errorMessage(error));
  return prefixed ? Number(prefixed[1]) : null;
}

/**
 * The shell refused the call itself (a body it cannot read, an argument of the wrong shape): the same
 * request fails the same way every time.
 */
export function isRefusedCall(error: unknown): boolean {
  const text = errorMessage(error);
  return text === "invalid call" || text.startsWith("invalid args `");
}

/**
 * A failure that retrying cannot cure. The HTTP status counts only from the sender's prefix at the start
 * of the text; digits elsewhere (a wait of "404 Sekunden") never do. The server's words for invalid,
 * forbidden or changed data park the row whatever the status.
 */
export function isOutboxConflict(error: unknown): boolean {
  const text = errorMessage(error);
  const status = workspaceHttpStatus(text);
  if (status !== null && conflictStatuses.has(status)) return true;
  if (text.startsWith(staleRowText) || isRefusedCall(text)) return true;
  const lower = text.toLowerCase();
  return conflictWords.some((word) => lower.includes(word));
}

function isText(value: unknown): value is string {
  return typeof value === "string";
}

/** The row check of the stored outbox: anything else is dropped at the next write. */
export function readOutboxRow(value: unknown): WorkspaceOutboxEntry | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const row = value as Record<string, unknown>;
  if (!isText(row.clientRequestId) || !isText(row.workspaceId) || !isText(row.channelId) || !isText(row.text)) return null;
  if (row.text.length > maxMessageText) return null;
  if (row.attachmentFileIds !== undefined && !Array.isArray(row.attachmentFileIds)) return null;
  const attachmentFileIds = (row.attachmentFileIds as unknown[] | undefined) ?? [];
  if (row.text.trim() === "" && attachmentFileIds.length === 0) return null;
  return { ...(row as unknown as WorkspaceOutboxEntry), attachmentFileIds: attachmentFileIds as string[] };
}

function newer(candidate: CachedChannelMessage, kept: CachedChannelMessage): boolean {
  const a = typeof candidate.version === "number" ? candidate.version : 0;
  const b = typeof kept.version === "number" ? kept.version : 0;
  if (a !== b) return a > b;
  return (candidate.updatedAtUtc ?? "") > (kept.updatedAtUtc ?? "");
}

/** Newest first; messages of the same time by id, so that every merge gives them the same order. */
export function newestMessageFirst(a: CachedChannelMessage, b: CachedChannelMessage): number {
  if (a.createdAtUtc !== b.createdAtUtc) return a.createdAtUtc > b.createdAtUtc ? -1 : 1;
  return a.messageId === b.messageId ? 0 : a.messageId > b.messageId ? -1 : 1;
}

/** One copy per message (the higher version, then the later change; a tie keeps the first), newest first, `limit` of them. */
export function mergeChannelMessages<T extends CachedChannelMessage>(first: readonly T[], second: readonly T[], limit = maxCachedMessages): T[] {
  const kept = new Map<string, T>();
  for (const item of [...first, ...second]) {
    const current = kept.get(item.messageId);
    if (!current || newer(item, current)) kept.set(item.messageId, item);
  }
  return [...kept.values()].sort(newestMessageFirst).slice(0, limit);
}

/**
 * What the cache keeps of a shown list (newest first) with new messages merged in: only the shown list's
 * newest `maxCachedMessages` can be among the newest after the merge, so the rest is never sorted.
 */
export function cachedAfterMerge<T extends CachedChannelMessage>(shown: readonly T[], incoming: readonly T[]): T[] {
  return mergeChannelMessages(shown.slice(0, maxCachedMessages), incoming);
}

/** The shown list of a channel with a page merged in: every message kept, only the page sorted. */
export function mergeShownChannelMessages<T extends CachedChannelMessage>(shown: readonly T[], page: readonly T[]): T[] {
  return mergeIntoSorted(shown, page, {
    id: (m) => m.messageId,
    replaces: newer,
    compare: newestMessageFirst,
    fallback: (list, incoming) => mergeChannelMessages(list, incoming, Infinity),
  });
}

export interface OfflineStoreOptions {
  storage?: Storage;
  now?: () => number;
}

export class WorkspaceOfflineStore {
  readonly userId: string;
  private readonly storage: Storage;
  private readonly now: () => number;
  private readonly prefix: string;

  constructor(userId: string, options: OfflineStoreOptions = {}) {
    const trimmed = (userId ?? "").trim();
    if (!trimmed) throw new Error("A user-bound offline store requires a user identifier.");
    this.userId = trimmed;
    this.storage = options.storage ?? window.localStorage;
    this.now = options.now ?? Date.now;
    this.prefix = offlineKeyPrefix + encodeURIComponent(trimmed);
  }

  get outboxKey(): string {
    return `${this.prefix}:outbox`;
  }

  messagesKey(workspaceId: string, channelId: string): string {
    return `${this.prefix}:messages:${encodeURIComponent(workspaceId)}:${encodeURIComponent(channelId)}`;
  }

  listOutbox(): WorkspaceOutboxEntry[] {
    let parsed: unknown;
    try {
      const text = this.storage.getItem(this.outboxKey);
      if (!text) return [];
      parsed = JSON.parse(text);
    } catch {
      return [];
    }
    if (!Array.isArray(parsed)) return [];
    return parsed.map(readOutboxRow).filter((row): row is WorkspaceOutboxEntry => row !== null);
  }

  private write(rows: WorkspaceOutboxEntry[]): WorkspaceOutboxEntry[] {
    this.storage.setItem(this.outboxKey, JSON.stringify(rows));
    return rows;
  }

  stage(entry: WorkspaceOutboxDraft): WorkspaceOutboxEntry {
    const rows = this.listOutbox();
    const others = rows.filter((row) => row.clientRequestId !== entry.clientRequestId);
    if (rows.length >= maxOutboxRows && others.length === rows.length) throw new WorkspaceOutboxFullError();
    const row: WorkspaceOutboxEntry = {
      ...entry,
      attachmentFileIds: uniqueAttachmentIds(entry.attachmentFileIds),
      attempts: 0,
      status: "queued",
      lastError: "",
    };
    delete row.nextAttemptAt;
    this.write([...others, row]);
    return row;
  }

  markFailed(clientRequestId: string, error?: unknown): WorkspaceOutboxEntry[] {
    const text = error === undefined || error === null ? "Versand fehlgeschlagen." : errorMessage(error);
    const conflict = isOutboxConflict(error);
    return this.write(
      this.listOutbox().map((row) => {
        if (row.clientRequestId !== clientRequestId) return row;
        const attempts = Number.isInteger(row.attempts) && row.attempts > 0 ? row.attempts : 0;
        return {
          ...row,
          attempts: attempts + 1,
          nextAttemptAt: this.now() + outboxBackoffMs(attempts),
          status: conflict ? "conflict" : "queued",
          lastError: cutText(text, maxStoredError),
        };
      }),
    );
  }

  retry(clientRequestId: string, membershipId: string): WorkspaceOutboxEntry[] {
    return this.write(
      this.listOutbox().map((row) =>
        row.clientRequestId === clientRequestId
          ? { ...row, senderMembershipId: row.senderMembershipId || membershipId, nextAttemptAt: 0, status: "queued", lastError: "" }
          : row,
      ),
    );
  }

  /** Queued rows are due at once again (the network came back); the stored list when nothing waited. */
  clearBackoff(): WorkspaceOutboxEntry[] {
    const rows = this.listOutbox();
    if (!rows.some((row) => row.status === "queued" && row.nextAttemptAt)) return rows;
    return this.write(rows.map((row) => (row.status === "queued" && row.nextAttemptAt ? { ...row, nextAttemptAt: 0 } : row)));
  }

  remove(clientRequestId: string): WorkspaceOutboxEntry[] {
    return this.write(this.listOutbox().filter((row) => row.clientRequestId !== clientRequestId));
  }

  saveMessages<T extends CachedChannelMessage>(workspaceId: string, channelId: string, messages: readonly T[]): void {
    const record = { savedAtUtc: new Date(this.now()).toISOString(), items: mergeChannelMessages([], messages) };
    this.storage.setItem(this.messagesKey(workspaceId, channelId), JSON.stringify(record));
  }

  loadMessages<T extends CachedChannelMessage = CachedChannelMessage>(workspaceId: string, channelId: string): T[] {
    const key = this.messagesKey(workspaceId, channelId);
    let record: unknown;
    try {
      const text = this.storage.getItem(key);
      record = text === null ? null : JSON.parse(text);
    } catch {
      return [];
    }
    const items = (record as { items?: unknown } | null)?.items;
    const saved = Date.parse(String((record as { savedAtUtc?: unknown } | null)?.savedAtUtc ?? ""));
    // A record without a readable age counts as expired.
    if (!Array.isArray(items) || !Number.isFinite(saved) || this.now() - saved > maxCacheAgeMs) {
      try {
        this.storage.removeItem(key);
      } catch {
        // the next read tries again
      }
      return [];
    }
    const readable = items.filter(
      (item): item is T => !!item && typeof item === "object" && typeof (item as T).messageId === "string",
    );
    return mergeChannelMessages([], readable);
  }
}
