// Direct and group chat messages wait in IndexedDB until the server has them, one outbox per user,
// workspace and membership, so a message written offline survives reloads and keeps its request id.
import { openDB, type DBSchema, type IDBPDatabase } from "idb";
import { useEffect, useRef, useSyncExternalStore } from "react";
import { startVisiblePolling } from "../../chat/polling";
import { conflictStatuses, errorMessage, isRefusedCall, workspaceHttpStatus } from "../channels/offlineStore";
import { isBackoffOver, outboxBackoffMs, walkInWrittenOrder } from "../outboxOrder";
import type { WorkspaceMessage, WorkspaceRequest } from "../types";

export const outboxDatabaseName = "quorin.workspace.conversation.outbox.v1";
export const outboxWakeEvent = "quorin:workspace-outbox-wake";
export const outboxSentEvent = "quorin:workspace-outbox-sent";
export const outboxCapacity = 200;
export const outboxDeliveryMs = 3000;

export const scopeRequiredText = "workspace_outbox_scope_required";
export const outboxFullText = "workspace_outbox_full";
export const commandChangedText = "workspace_outbox_command_changed";
export const storageUnavailableText = "workspace_outbox_storage_unavailable";

export interface OutboxOwner {
  userId: string;
  workspaceId: string;
  membershipId: string;
}

export interface OutboxBody {
  text: string;
  parentMessageId: string | null;
  attachmentFileIds: string[];
}

export interface OutboxCommand {
  key: string;
  scope: string;
  conversationId: string;
  clientRequestId: string;
  body: OutboxBody;
  createdAtUtc: string;
  status: "queued" | "conflict";
  attempts: number;
  nextAttemptAt: number;
  /** Place in the scope's written order; absent on rows stored before it existed, which come first. */
  sequence?: number;
}

export interface OutboxSnapshot {
  items: readonly OutboxCommand[];
  error: unknown;
}

export interface OutboxSentDetail {
  scope: string;
  conversationId: string;
  message: WorkspaceMessage;
}

interface OutboxSchema extends DBSchema {
  commands: { key: string; value: OutboxCommand; indexes: { scope: string } };
}

type Database = IDBPDatabase<OutboxSchema>;
type Mutation = { put?: OutboxCommand | OutboxCommand[]; remove?: string } | void;

export const emptyOutboxSnapshot: OutboxSnapshot = Object.freeze({ items: Object.freeze([]) as readonly OutboxCommand[], error: null });

function storageFailure(): Error {
  return new Error(storageUnavailableText);
}

function blank(value: unknown): boolean {
  return typeof value !== "string" || value.trim() === "";
}

function sequenceOf(row: OutboxCommand): number {
  return typeof row.sequence === "number" && Number.isFinite(row.sequence) ? row.sequence : 0;
}

/** Written order: the stored sequence; rows without one by their staging time, then by key. */
function snapshotOrder(a: OutboxCommand, b: OutboxCommand): number {
  if (sequenceOf(a) !== sequenceOf(b)) return sequenceOf(a) - sequenceOf(b);
  if (a.createdAtUtc !== b.createdAtUtc) return a.createdAtUtc < b.createdAtUtc ? -1 : 1;
  return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
}

function bodyOf(body: OutboxBody): OutboxBody {
  return { text: body.text, parentMessageId: body.parentMessageId ?? null, attachmentFileIds: [...(body.attachmentFileIds ?? [])] };
}

export interface OutboxOptions {
  /** Milliseconds since the epoch; the tests give a clock of their own. */
  now?: () => number;
}

export class WorkspaceConversationOutbox {
  readonly scope: string;
  readonly owner: Readonly<OutboxOwner>;
  private databasePromise: Promise<Database> | null = null;
  private snapshot: OutboxSnapshot = emptyOutboxSnapshot;
  private readonly listeners = new Set<() => void>();
  readonly now: () => number;

  constructor(owner: OutboxOwner, options: OutboxOptions = {}) {
    if (!owner || blank(owner.userId) || blank(owner.workspaceId) || blank(owner.membershipId)) throw new Error(scopeRequiredText);
    this.owner = Object.freeze({ userId: owner.userId, workspaceId: owner.workspaceId, membershipId: owner.membershipId });
    this.scope = JSON.stringify([owner.userId, owner.workspaceId, owner.membershipId]);
    this.now = options.now ?? Date.now;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): OutboxSnapshot => this.snapshot;

  private publish(snapshot: OutboxSnapshot) {
    this.snapshot = snapshot;
    for (const listener of [...this.listeners]) listener();
  }

  private database(): Promise<Database> {
    if (this.databasePromise) return this.databasePromise;
    if (typeof indexedDB === "undefined" || !indexedDB) return Promise.reject(storageFailure());
    const opening = new Promise<Database>((resolve, reject) => {
      let blocked = false;
      openDB<OutboxSchema>(outboxDatabaseName, 1, {
        upgrade(db) {
          const store = db.createObjectStore("commands", { keyPath: "key" });
          store.createIndex("scope", "scope", { unique: false });
        },
        blocked() {
          blocked = true;
          reject(storageFailure());
        },
        blocking: () => {
          // Another connection wants a newer version: give way.
          void opening.then((db) => db.close(), () => undefined);
          if (this.databasePromise === opening) this.databasePromise = null;
        },
        terminated: () => {
          if (this.databasePromise === opening) this.databasePromise = null;
        },
      }).then(
        (db) => {
          if (blocked) db.close();
          else resolve(db);
        },
        () => reject(storageFailure()),
      );
    });
    this.databasePromise = opening;
    opening.catch(() => {
      if (this.databasePromise === opening) this.databasePromise = null;
    });
    return opening;
  }

  /** The scope's rows in snapshot order, published with no error; a failure keeps the items and shows it. */
  async refresh(): Promise<OutboxCommand[]> {
    try {
      const db = await this.database();
      let rows: OutboxCommand[];
      try {
        rows = await db.getAllFromIndex("commands", "scope", this.scope);
      } catch {
        throw storageFailure();
      }
      rows.sort(snapshotOrder);
      this.publish({ items: rows, error: null });
      return rows;
    } catch (failure) {
      this.publish({ items: this.snapshot.items, error: failure });
      throw failure;
    }
  }

  /** One read-write transaction: the scope's rows go to the mutator, its answer is written in the same one. */
  private async change(mutator: (rows: OutboxCommand[]) => Mutation): Promise<void> {
    const db = await this.database();
    const refused: { error?: unknown } = {};
    try {
      const tx = db.transaction("commands", "readwrite");
      const rows = await tx.store.index("scope").getAll(this.scope);
      let mutation: Mutation;
      try {
        mutation = mutator(rows);
      } catch (failure) {
        refused.error = failure;
        tx.abort();
        await tx.done.catch(() => undefined);
        throw failure;
      }
      const writes: Promise<unknown>[] = [tx.done];
      for (const row of mutation?.put === undefined ? [] : [mutation.put].flat()) writes.push(tx.store.put(row));
      if (mutation?.remove !== undefined) writes.push(tx.store.delete(mutation.remove));
      await Promise.all(writes);
    } catch (failure) {
      if ("error" in refused) throw refused.error;
      throw storageFailure();
    }
    await this.refresh().catch(() => undefined);
  }

  private wake() {
    window.dispatchEvent(new CustomEvent(outboxWakeEvent, { detail: this.scope }));
  }

  async stage(conversationId: string, body: OutboxBody, clientRequestId?: string): Promise<OutboxCommand> {
    const id = clientRequestId ?? crypto.randomUUID();
    const row: OutboxCommand = {
      key: JSON.stringify([this.scope, id]),
      scope: this.scope,
      conversationId,
      clientRequestId: id,
      body: bodyOf(body),
      createdAtUtc: new Date(this.now()).toISOString(),
      status: "queued",
      attempts: 0,
      nextAttemptAt: 0,
    };
    const bodyText = JSON.stringify(row.body);
    await this.change((rows) => {
      const held = rows.find((r) => r.clientRequestId === id);
      if (held) {
        if (held.conversationId !== conversationId || JSON.stringify(held.body) !== bodyText) throw new Error(commandChangedText);
        return;
      }
      if (rows.length >= outboxCapacity) throw new Error(outboxFullText);
      row.sequence = rows.reduce((last, r) => Math.max(last, sequenceOf(r)), 0) + 1;
      return { put: row };
    });
    this.wake();
    return row;
  }

  async remove(clientRequestId: string): Promise<void> {
    await this.change((rows) => {
      const held = rows.find((r) => r.clientRequestId === clientRequestId);
      return held ? { remove: held.key } : undefined;
    });
  }

  /** Records a failed delivery: back-off for a passing failure, a conflict for a permanent one. */
  async failed(clientRequestId: string, permanent: boolean): Promise<void> {
    const now = this.now();
    await this.change((rows) => {
      const held = rows.find((r) => r.clientRequestId === clientRequestId);
      if (!held) return;
      return {
        put: {
          ...held,
          attempts: held.attempts + 1,
          status: permanent ? "conflict" : "queued",
          nextAttemptAt: now + outboxBackoffMs(held.attempts),
        },
      };
    });
  }

  async retry(clientRequestId: string): Promise<void> {
    await this.change((rows) => {
      const held = rows.find((r) => r.clientRequestId === clientRequestId);
      return held ? { put: { ...held, status: "queued", nextAttemptAt: 0 } } : undefined;
    });
    this.wake();
  }

  /** Queued rows are due at once again: the network came back. */
  async clearBackoff(): Promise<void> {
    await this.change((rows) => {
      const waiting = rows.filter((r) => r.status === "queued" && r.nextAttemptAt !== 0);
      return waiting.length ? { put: waiting.map((r) => ({ ...r, nextAttemptAt: 0 })) } : undefined;
    });
  }

  /** Forgets the connection; the next operation opens a new one. */
  close(): void {
    const pending = this.databasePromise;
    this.databasePromise = null;
    void pending?.then((db) => db.close(), () => undefined);
  }
}

/**
 * A rejection that no retry can cure: a numeric status or the sender's leading status prefix, or the
 * shell's refusal of the call itself.
 */
export function isPermanentRejection(error: unknown): boolean {
  const status = (error as { status?: unknown } | null)?.status;
  if (typeof status === "number" && conflictStatuses.has(status)) return true;
  if (isRefusedCall(error)) return true;
  const prefixed = workspaceHttpStatus(error);
  return prefixed !== null && conflictStatuses.has(prefixed);
}

const outboxTexts = {
  de: ["Die Offline-Warteschlange ist voll. Dein Entwurf bleibt erhalten.", "Nachricht konnte nicht lokal gespeichert werden. Dein Entwurf bleibt erhalten."],
  en: ["The offline queue is full. Your draft has been kept.", "The message could not be saved locally. Your draft has been kept."],
  es: ["La cola sin conexión está llena. Tu borrador se ha conservado.", "No se pudo guardar el mensaje localmente. Tu borrador se ha conservado."],
} as const;

/** The user text of an outbox failure, or null for any other failure (shown as it comes). */
export function outboxErrorText(error: unknown, languageTag: string): string | null {
  const message = errorMessage(error);
  if (!message.startsWith("workspace_outbox_")) return null;
  const tag = (languageTag ?? "").toLowerCase();
  const [full, other] = tag.startsWith("de") ? outboxTexts.de : tag.startsWith("es") ? outboxTexts.es : outboxTexts.en;
  return message === outboxFullText ? full : other;
}

export function useOutboxSnapshot(outbox: WorkspaceConversationOutbox | null | undefined): OutboxSnapshot {
  return useSyncExternalStore(
    outbox ? outbox.subscribe : noSubscription,
    outbox ? outbox.getSnapshot : emptySnapshot,
    outbox ? outbox.getSnapshot : emptySnapshot,
  );
}

const noSubscription = () => () => undefined;
const emptySnapshot = () => emptyOutboxSnapshot;

// Rows whose POST is under way, by key: a delivery restarted while a send is in flight (sending
// switched off and on, the area mounted anew) leaves that row to the send already running.
const sendingRows = new Set<string>();

/**
 * Drains the outbox while all arguments are given: one row at a time in written order, each read again
 * right before it is sent; a row that waits holds the later rows of its conversation, a parked one does
 * not. Passes run through the visible poller and on a wake event of this scope.
 */
export function useOutboxDelivery(
  outbox: WorkspaceConversationOutbox | null | undefined,
  conversationsPath: string,
  request: WorkspaceRequest,
  enabled: boolean,
): void {
  const requestRef = useRef(request);
  requestRef.current = request;
  useEffect(() => {
    if (!outbox || !conversationsPath || !enabled) return;
    let stopped = false;
    let running = false;
    let backoffEnded = false;

    /** Whether the row went, was parked for the user, or still waits (a passing failure, a send in flight). */
    const deliver = async (row: OutboxCommand): Promise<"sent" | "parked" | "waits"> => {
      if (sendingRows.has(row.key)) return "waits";
      sendingRows.add(row.key);
      let message: WorkspaceMessage;
      try {
        message = await requestRef.current<WorkspaceMessage>(
          "POST",
          `${conversationsPath}/${encodeURIComponent(row.conversationId)}/messages`,
          { ...row.body, clientRequestId: row.clientRequestId, expectedMembershipId: outbox.owner.membershipId },
        );
      } catch (failure) {
        const permanent = isPermanentRejection(failure);
        try {
          await outbox.failed(row.clientRequestId, permanent);
        } finally {
          sendingRows.delete(row.key);
        }
        return permanent ? "parked" : "waits";
      }
      try {
        await outbox.remove(row.clientRequestId);
      } finally {
        sendingRows.delete(row.key);
      }
      if (!stopped) {
        const detail: OutboxSentDetail = { scope: outbox.scope, conversationId: row.conversationId, message };
        window.dispatchEvent(new CustomEvent(outboxSentEvent, { detail }));
      }
      return "sent";
    };

    const pass = async () => {
      if (stopped || running) return;
      running = true;
      try {
        if (backoffEnded) {
          backoffEnded = false;
          await outbox.clearBackoff();
        }
        const rows = await outbox.refresh();
        if (!navigator.onLine) return;
        await walkInWrittenOrder(rows, (row) => row.conversationId, async (row) => {
          if (stopped) return "stop";
          if (row.status !== "queued") return "next";
          if (!isBackoffOver(row.nextAttemptAt, outbox.now())) return "hold";
          const current = (await outbox.refresh()).find((r) => r.key === row.key);
          if (stopped || !navigator.onLine) return "stop";
          if (!current || current.status !== "queued") return "next";
          if (!isBackoffOver(current.nextAttemptAt, outbox.now())) return "hold";
          return (await deliver(current)) === "waits" ? "hold" : "next";
        });
      } catch {
        // the snapshot shows read failures; the next pass tries again
      } finally {
        running = false;
      }
    };

    void outbox.refresh().catch(() => undefined);
    // Back-offs end when the network returns; the poller's "online" pass, which follows, clears them.
    const online = () => {
      backoffEnded = true;
    };
    window.addEventListener("online", online);
    const stopPolling = startVisiblePolling(pass, outboxDeliveryMs);
    const wake = (event: Event) => {
      if ((event as CustomEvent).detail === outbox.scope && navigator.onLine) void pass();
    };
    window.addEventListener(outboxWakeEvent, wake);
    return () => {
      stopped = true;
      stopPolling();
      window.removeEventListener("online", online);
      window.removeEventListener(outboxWakeEvent, wake);
      outbox.close();
    };
  }, [outbox, conversationsPath, request, enabled]);
}
