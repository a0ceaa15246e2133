// The last context of each user, kept in local storage so that the next start reopens it.
import { isWorkspaceIdentifier } from "./ids";

export const workspaceContextKeyPrefix = "quorin.desktop.workspace-context.v1";

export type StoredContext = { context: "personal" } | { context: "workspace"; workspaceId: string };

export function workspaceContextKey(userId: string): string {
  return `${workspaceContextKeyPrefix}.${encodeURIComponent(userId)}`;
}

function readRaw(storage: Storage, userId: string): string | null {
  try {
    const own = storage.getItem(workspaceContextKey(userId));
    return own ?? storage.getItem(workspaceContextKeyPrefix);
  } catch {
    return null;
  }
}

/** The user's stored context, or null when there is none that counts. */
export function readWorkspaceContext(userId: string, storage: Storage = window.localStorage): StoredContext | null {
  const raw = readRaw(storage, userId);
  if (raw === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  if (record.version !== 1 || record.userId !== userId) return null;
  if (record.context === "personal") return { context: "personal" };
  if (record.context === "workspace" && isWorkspaceIdentifier(record.workspaceId))
    return { context: "workspace", workspaceId: record.workspaceId };
  return null;
}

/** Writes under the user's own key; storage failures are ignored. */
export function writeWorkspaceContext(userId: string, context: StoredContext, storage: Storage = window.localStorage): void {
  const record =
    context.context === "workspace"
      ? { version: 1, userId, context: "workspace", workspaceId: context.workspaceId }
      : { version: 1, userId, context: "personal" };
  try {
    storage.setItem(workspaceContextKey(userId), JSON.stringify(record));
  } catch {
    // a full or refused storage only loses the memory of the last context
  }
}
