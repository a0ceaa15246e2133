// Upload completions that have not been confirmed yet, kept across restarts so that they finish later.
import { isObjectVersionId } from "./files";

export const fileCompletionsKey = "quorin.workspace.file-completions.v1";
const maxEntries = 100;
const maxAgeMs = 604_800_000;

export interface FileCompletionEntry {
  userId: string;
  workspaceId: string;
  fileId: string;
  versionId: string;
  objectVersionId: string;
  clientRequestId: string;
  createdAtUtc: string;
}

const shortText = (value: unknown): value is string => typeof value === "string" && value.length >= 1 && value.length <= 256;

function isEntry(value: unknown, now: number): value is FileCompletionEntry {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const entry = value as Record<string, unknown>;
  if (
    !shortText(entry.userId) ||
    !shortText(entry.workspaceId) ||
    !shortText(entry.fileId) ||
    !shortText(entry.versionId) ||
    !shortText(entry.clientRequestId) ||
    !isObjectVersionId(entry.objectVersionId) ||
    typeof entry.createdAtUtc !== "string"
  )
    return false;
  const created = Date.parse(entry.createdAtUtc);
  return Number.isFinite(created) && created >= now - maxAgeMs;
}

const sameFile = (a: FileCompletionEntry, b: FileCompletionEntry) =>
  a.userId === b.userId && a.workspaceId === b.workspaceId && a.fileId === b.fileId && a.versionId === b.versionId;

/** The valid entries, the newest 100; an unreadable journal is empty. */
export function readFileCompletions(storage: Storage = window.localStorage, now: number = Date.now()): FileCompletionEntry[] {
  let raw: string | null;
  try {
    raw = storage.getItem(fileCompletionsKey);
  } catch {
    return [];
  }
  if (raw === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((entry): entry is FileCompletionEntry => isEntry(entry, now)).slice(-maxEntries);
}

function write(storage: Storage, entries: FileCompletionEntry[]) {
  storage.setItem(fileCompletionsKey, JSON.stringify(entries.slice(-maxEntries)));
}

/** The user's entries of the workspace in stored order; the pruned journal is written back. */
export function pendingFileCompletions(
  userId: string,
  workspaceId: string,
  storage: Storage = window.localStorage,
  now: number = Date.now(),
): FileCompletionEntry[] {
  const entries = readFileCompletions(storage, now);
  write(storage, entries);
  return entries.filter((entry) => entry.userId === userId && entry.workspaceId === workspaceId);
}

export function recordFileCompletion(entry: FileCompletionEntry, storage: Storage = window.localStorage, now: number = Date.now()): void {
  const entries = readFileCompletions(storage, now).filter((held) => !sameFile(held, entry));
  entries.push(entry);
  write(storage, entries);
}

export function forgetFileCompletion(entry: FileCompletionEntry, storage: Storage = window.localStorage, now: number = Date.now()): void {
  write(
    storage,
    readFileCompletions(storage, now).filter((held) => !sameFile(held, entry)),
  );
}
