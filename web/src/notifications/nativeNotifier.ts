// The desktop notifier's reads and passes: one shared queue of native notification reads, the mapping
// of read-only notification paths onto native reads, and one poller per workspace membership that
// decides which notifications become desktop toasts.
import { workspaceApiBase } from "../config";
import { errorText, invoke } from "../shell/shell";
import type { PermissionState } from "../settings/permission";
import { subscribeWorkspaceRealtime } from "../workspace/realtime";
import {
  isInQuietHours,
  isPausedUntil,
  isUnread,
  localizeNotificationTitle,
  notificationsRoot,
  onWorkspaceNotificationsChanged,
  passesMessageFilter,
  readNotificationPage,
  type ConversationNotificationPreference,
  type InboxNotification,
  type NotificationPreference,
} from "./workspaceNotifications";

export const scopeClosedText = "Notification scope closed.";
export const readOnlyText = "Notification access is read-only and workspace scoped.";
export const invalidQueryText = "Invalid notification query.";
export const unsupportedQueryText = "Unsupported notification query.";
export const membershipUnavailableText = "Workspace membership is unavailable.";
export const membershipChangedText = "Workspace membership changed.";
export const checkpointText = "Notification history did not reach a checkpoint.";

export const notificationPollMs = 30_000;
export const seenIdLimit = 512;
export const catchUpPageLimit = 100;
const toastTitleLimit = 256;
const toastBodyBytes = 4096;

export type WorkspaceNotificationRead =
  | { kind: "inbox"; cursor: string | null }
  | { kind: "context" }
  | { kind: "preference" }
  | { kind: "conversationPreference"; conversationId: string };

export interface WorkspaceNotification {
  notificationId: string;
  title: string;
  body: string;
  deepLink: string;
}

interface ReadAnswer {
  membershipId?: unknown;
  value?: unknown;
}

export function scopeClosedError(): Error {
  const error = new Error(scopeClosedText);
  error.name = "AbortError";
  return error;
}

/** At most `limit` tasks run at once; the rest wait first in, first out. A fired signal refuses its caller at once. */
export function createReadQueue(limit = 4) {
  let running = 0;
  const waiting: (() => void)[] = [];
  const next = () => {
    while (running < limit && waiting.length > 0) waiting.shift()?.();
  };
  return function enqueue<T>(task: () => Promise<T>, signal: AbortSignal): Promise<T> {
    if (signal.aborted) return Promise.reject(scopeClosedError());
    return new Promise<T>((resolve, reject) => {
      let done = false;
      const settle = (fn: () => void) => {
        if (done) return;
        done = true;
        fn();
      };
      const start = () => {
        if (signal.aborted) {
          settle(() => reject(scopeClosedError()));
          return;
        }
        running += 1;
        Promise.resolve()
          .then(task)
          .then(
            (value) => settle(() => (signal.aborted ? reject(scopeClosedError()) : resolve(value))),
            (error) => settle(() => reject(signal.aborted ? scopeClosedError() : error)),
          )
          .finally(() => {
            signal.removeEventListener("abort", onAbort);
            running -= 1;
            next();
          });
      };
      const onAbort = () => {
        const place = waiting.indexOf(start);
        if (place >= 0) {
          waiting.splice(place, 1);
          signal.removeEventListener("abort", onAbort);
        }
        settle(() => reject(scopeClosedError()));
      };
      signal.addEventListener("abort", onAbort, { once: true });
      if (running < limit) start();
      else waiting.push(start);
    });
  };
}

/** The one queue of native notification reads of the whole interface. */
export const notificationReadQueue = createReadQueue(4);

/** One native notification read through the shared queue. */
async function nativeRead(
  workspaceId: string,
  userId: string,
  membershipId: string | null,
  read: WorkspaceNotificationRead,
  signal: AbortSignal,
): Promise<ReadAnswer> {
  const answer = await notificationReadQueue(
    () => invoke("quorin_workspace_notification_read", { workspaceId, expectedUserId: userId, expectedMembershipId: membershipId, read }),
    signal,
  );
  return answer && typeof answer === "object" ? (answer as ReadAnswer) : {};
}

export async function probeNotificationMembership(workspaceId: string, userId: string, signal: AbortSignal): Promise<string> {
  const answer = await nativeRead(workspaceId, userId, null, { kind: "context" }, signal);
  if (typeof answer.membershipId !== "string" || answer.membershipId === "") throw new Error(membershipUnavailableText);
  return answer.membershipId;
}

const conversationIdPattern = /^[A-Za-z0-9_-]+$/;

/** Maps a read-only path of the workspace's notifications onto a native read. */
export function toNotificationRead(workspaceId: string, method: string, path: string): WorkspaceNotificationRead {
  const root = notificationsRoot(workspaceId);
  let url: URL;
  let base: URL;
  try {
    base = new URL(workspaceApiBase);
    url = new URL(path, `${workspaceApiBase}/`);
  } catch {
    throw new Error(readOnlyText);
  }
  if (method !== "GET" || !path.startsWith(root) || url.origin !== base.origin || url.hash !== "" || path.includes("#"))
    throw new Error(readOnlyText);
  if (url.pathname === root) {
    const keys = [...url.searchParams.keys()];
    const cursors = url.searchParams.getAll("cursor");
    if (keys.every((key) => key === "limit" || key === "cursor") && cursors.length <= 1)
      return { kind: "inbox", cursor: cursors.length === 1 ? cursors[0] : null };
    throw new Error(invalidQueryText);
  }
  if (url.search !== "" || path.includes("?")) throw new Error(invalidQueryText);
  if (url.pathname === `${root}/preference`) return { kind: "preference" };
  const rest = url.pathname.startsWith(`${root}/conversations/`) ? url.pathname.slice(root.length + 15).split("/") : [];
  if (rest.length === 2 && rest[1] === "preference" && conversationIdPattern.test(rest[0]))
    return { kind: "conversationPreference", conversationId: rest[0] };
  throw new Error(unsupportedQueryText);
}

export type NotificationReader = (method: string, path: string) => Promise<unknown>;

export function createNotificationReader(
  workspaceId: string,
  userId: string,
  membershipId: string,
  signal: AbortSignal,
): NotificationReader {
  return async (method, path) => {
    const answer = await nativeRead(workspaceId, userId, membershipId, toNotificationRead(workspaceId, method, path), signal);
    if (answer.membershipId !== membershipId) throw new Error(membershipChangedText);
    return answer.value ?? null;
  };
}

/** The channel or conversation a notification came from, by its source field or its link. */
export function notificationSourceConversation(notification: InboxNotification, workspaceId: string): string | null {
  if (typeof notification.sourceChannelId === "string" && notification.sourceChannelId !== "") return notification.sourceChannelId;
  if (notification.kind !== "message" && notification.kind !== "mention") return null;
  try {
    const url = new URL(notification.deepLink);
    if (url.protocol !== "quorin:" || url.hostname !== "workspace") return null;
    const segments = url.pathname.split("/").filter((s) => s !== "").map(decodeURIComponent);
    if (segments.length !== 3 || url.pathname.split("/").length !== 4) return null;
    if (segments[0] !== workspaceId || !["channels", "conversations", "chats"].includes(segments[1])) return null;
    return segments[2];
  } catch {
    return null;
  }
}

/** A conversation preference read that fails as forbidden or not found silences the conversation. */
export function isMutingFailure(text: string): boolean {
  return /(?<![A-Za-z0-9_])(403|404|forbidden|not found)(?![A-Za-z0-9_])/i.test(text);
}

// Refusals of the notify command's own checks: the item can never be toasted as it stands.
const invalidToastTexts = [
  "Invalid workspace notification.",
  "Invalid workspace notification link.",
  "Invalid workspace notification path.",
  "Invalid workspace notification route.",
];

/** The first `limit` code points. */
export function cutCodePoints(text: string, limit: number): string {
  const points = Array.from(text);
  return points.length <= limit ? text : points.slice(0, limit).join("");
}

/** At most `limit` UTF-8 bytes, cut at a code-point boundary. */
export function cutUtf8(text: string, limit: number): string {
  const encoder = new TextEncoder();
  if (encoder.encode(text).length <= limit) return text;
  let bytes = 0;
  let out = "";
  for (const point of text) {
    const size = encoder.encode(point).length;
    if (bytes + size > limit) break;
    bytes += size;
    out += point;
  }
  return out;
}

export function seenStoreKey(workspaceId: string, membershipId: string): string {
  return `quorin-workspace-native-notifications-v2:${workspaceId}:${membershipId}`;
}

export interface PollerOptions {
  workspaceId: string;
  membershipId: string;
  /** The workspace's name, when it has one (it leads the toast title). */
  workspaceName: () => string;
  languageTag: () => string;
  request: NotificationReader;
  onUnread: (count: number) => void;
  permission: () => Promise<PermissionState>;
  notify?: (notification: WorkspaceNotification) => Promise<unknown>;
  storage?: () => Storage;
}

export interface NotificationPoller {
  /** Asks for a pass (one more after the running one at most). */
  trigger(): void;
  close(): void;
  /** Settles when no pass runs or waits (for tests). */
  idle(): Promise<void>;
}

const localStore = () => window.localStorage;

/** Starts the passes of one workspace membership; the first pass runs at once. */
export function startNotificationPoller(options: PollerOptions): NotificationPoller {
  const { workspaceId, membershipId, request } = options;
  const storage = options.storage ?? localStore;
  const notify = options.notify ?? ((notification) => invoke("quorin_workspace_notify", { notification }));
  const key = seenStoreKey(workspaceId, membershipId);
  const root = notificationsRoot(workspaceId);
  let seenIds = new Set<string>();
  let hasCheckpoint = false;
  let passRunning = false;
  let passPending = false;
  let closed = false;
  let current: Promise<void> = Promise.resolve();

  options.onUnread(0);
  try {
    const stored: unknown = JSON.parse(storage().getItem(key) ?? "null");
    if (Array.isArray(stored) && stored.every((id) => typeof id === "string")) {
      seenIds = new Set(stored.slice(-seenIdLimit));
      hasCheckpoint = true;
    }
  } catch {
    // Unreadable: no checkpoint, so the first pass only records.
  }

  const stopped = () => closed;

  /** A toast that went out while the poller was closing is still stored as seen, so no later poller raises it again. */
  function recordDelivered(notificationId: string): void {
    try {
      const stored: unknown = JSON.parse(storage().getItem(key) ?? "null");
      const ids = Array.isArray(stored) ? stored.filter((id): id is string => typeof id === "string") : [...seenIds];
      storage().setItem(key, JSON.stringify([...ids.filter((id) => id !== notificationId), notificationId].slice(-seenIdLimit)));
    } catch {
      // The toast may come once more.
    }
  }

  async function pass(): Promise<void> {
    const [firstValue, preferenceValue] = await Promise.all([
      request("GET", `${root}?limit=50`),
      request("GET", `${root}/preference`),
    ]);
    if (stopped()) return;
    const first = readNotificationPage(firstValue);
    const preference = (preferenceValue ?? {}) as NotificationPreference;
    options.onUnread(first.unreadCount);

    const items = [...first.items];
    const usedCursors = new Set<string>();
    let cursor = first.nextCursor;
    let extraPages = 0;
    while (hasCheckpoint && cursor && !items.some((item) => seenIds.has(item.notificationId))) {
      if (usedCursors.has(cursor) || extraPages >= catchUpPageLimit) throw new Error(checkpointText);
      usedCursors.add(cursor);
      extraPages += 1;
      const page = readNotificationPage(await request("GET", `${root}?limit=50&cursor=${encodeURIComponent(cursor)}`));
      if (stopped()) return;
      items.push(...page.items);
      cursor = page.nextCursor;
    }

    const now = Date.now();
    let allowed =
      hasCheckpoint &&
      preference.desktopEnabled === true &&
      !isPausedUntil(preference.mutedUntilUtc, now) &&
      !isInQuietHours(preference.quietHours ?? null, new Date(now));
    if (allowed) {
      allowed = (await options.permission()) === "granted";
      if (stopped()) return;
    }

    let fresh = items;
    if (hasCheckpoint) {
      const firstSeen = items.findIndex((item) => seenIds.has(item.notificationId));
      if (firstSeen >= 0) fresh = items.slice(0, firstSeen);
    }

    const conversationPreferences = new Map<string, ConversationNotificationPreference>();
    if (allowed) {
      for (const item of fresh) {
        const source = notificationSourceConversation(item, workspaceId);
        if (!isUnread(item) || !source || conversationPreferences.has(source)) continue;
        let value: ConversationNotificationPreference;
        try {
          value = ((await request("GET", `${root}/conversations/${encodeURIComponent(source)}/preference`)) ?? {}) as ConversationNotificationPreference;
        } catch (error) {
          if (!isMutingFailure(errorText(error))) throw error;
          value = { mode: "muted", mutedUntilUtc: null };
        }
        if (stopped()) return;
        conversationPreferences.set(source, value);
      }
    }

    const rule = preference.quietHours ?? null;
    for (const item of [...fresh].reverse()) {
      if (seenIds.has(item.notificationId)) continue;
      const source = notificationSourceConversation(item, workspaceId);
      const conversation = source ? conversationPreferences.get(source) : undefined;
      const toast =
        allowed &&
        isUnread(item) &&
        item.deliverySuppressed !== true &&
        !isPausedUntil(conversation?.mutedUntilUtc, Date.now()) &&
        passesMessageFilter(item.kind, conversation?.mode, preference.mentionsOnly === true) &&
        (source !== null || (item.kind !== "message" && item.kind !== "mention")) &&
        !(rule && isInQuietHours(rule, new Date(typeof item.createdAtUtc === "string" ? item.createdAtUtc : NaN))) &&
        !isInQuietHours(rule, new Date());
      if (toast) {
        const localized = localizeNotificationTitle(item, options.languageTag());
        const name = options.workspaceName();
        let delivered = false;
        try {
          await notify({
            notificationId: item.notificationId,
            title: name ? cutCodePoints(`${name} · ${localized}`, toastTitleLimit) : localized,
            body: cutUtf8(String(item.body ?? ""), toastBodyBytes),
            deepLink: String(item.deepLink ?? ""),
          });
          delivered = true;
        } catch (error) {
          if (!invalidToastTexts.includes(errorText(error))) throw error;
        }
        if (stopped()) {
          if (delivered) recordDelivered(item.notificationId);
          return;
        }
      }
      seenIds.add(item.notificationId);
    }

    hasCheckpoint = true;
    seenIds = new Set([...seenIds].slice(-seenIdLimit));
    try {
      storage().setItem(key, JSON.stringify([...seenIds]));
    } catch {
      // The next pass writes again.
    }
  }

  function trigger(): void {
    if (closed) return;
    if (passRunning) {
      passPending = true;
      return;
    }
    passRunning = true;
    current = (async () => {
      do {
        passPending = false;
        try {
          await pass();
        } catch {
          // A failed pass ends silently; the next trigger tries again.
        }
      } while (passPending && !closed);
      passRunning = false;
    })();
  }

  const onBrowserEvent = () => trigger();
  const timer = window.setInterval(trigger, notificationPollMs);
  window.addEventListener("online", onBrowserEvent);
  window.addEventListener("focus", onBrowserEvent);
  const stopRealtime = subscribeWorkspaceRealtime(workspaceId, (event) => {
    if (event.type === "message.created") trigger();
  });
  const stopChanges = onWorkspaceNotificationsChanged(workspaceId, trigger);
  trigger();

  return {
    trigger,
    close() {
      if (closed) return;
      closed = true;
      window.clearInterval(timer);
      window.removeEventListener("online", onBrowserEvent);
      window.removeEventListener("focus", onBrowserEvent);
      stopRealtime();
      stopChanges();
    },
    async idle() {
      while (passRunning) await current;
    },
  };
}
