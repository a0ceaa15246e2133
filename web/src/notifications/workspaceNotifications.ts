// Workspace notification records, their rules (titles, quiet hours, pauses, the message filter) and the
// window event by which the inbox, the conversation dialog and the desktop notifier tell each other
// that notification state changed.
import { listReaders } from "../api/readers";
import { workspacePath } from "../workspace/ids";

export interface InboxNotification {
  notificationId: string;
  kind: string;
  title: string;
  body: string;
  deepLink: string;
  createdAtUtc: string;
  readAtUtc?: string | null;
  sourceChannelId?: string;
  deliverySuppressed?: boolean;
}

export interface NotificationPage {
  items: InboxNotification[];
  nextCursor: string | null;
  unreadCount: number;
}

export type DayName = "sunday" | "monday" | "tuesday" | "wednesday" | "thursday" | "friday" | "saturday";
export const dayNames: readonly DayName[] = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"];

export interface QuietHoursRule {
  timeZoneId: string;
  startMinute: number;
  endMinute: number;
  daysOfWeek: DayName[];
}

export interface NotificationPreference {
  version: number;
  pushEnabled: boolean;
  emailEnabled: boolean;
  desktopEnabled: boolean;
  mentionsOnly: boolean;
  mutedUntilUtc: string | null;
  quietHours: QuietHoursRule | null;
  [other: string]: unknown;
}

export type ConversationNotificationMode = "inherit" | "allMessages" | "mentionsOnly" | "muted";

export interface ConversationNotificationPreference {
  mode: ConversationNotificationMode | string;
  mutedUntilUtc: string | null;
  version?: number;
}

/** "/api/workspaces/v1/{workspaceId}/notifications". */
export function notificationsRoot(workspaceId: string): string {
  return `${workspacePath(workspaceId)}/notifications`;
}

export function conversationPreferencePath(workspaceId: string, conversationId: string): string {
  return `${notificationsRoot(workspaceId)}/conversations/${encodeURIComponent(conversationId)}/preference`;
}

/** A page answer with its lists and numbers in usable form. */
export function readNotificationPage(value: unknown): NotificationPage {
  const record = (value && typeof value === "object" ? value : {}) as Partial<NotificationPage>;
  return {
    items: listReaders.notifications<InboxNotification>(value),
    nextCursor: typeof record.nextCursor === "string" && record.nextCursor !== "" ? record.nextCursor : null,
    unreadCount: typeof record.unreadCount === "number" && Number.isFinite(record.unreadCount) ? record.unreadCount : 0,
  };
}

/** Later copies of an id take its first place with their content. */
export function mergeNotifications(items: readonly InboxNotification[]): InboxNotification[] {
  const order: string[] = [];
  const byId = new Map<string, InboxNotification>();
  for (const item of items) {
    if (!byId.has(item.notificationId)) order.push(item.notificationId);
    byId.set(item.notificationId, item);
  }
  return order.map((id) => byId.get(id) as InboxNotification);
}

export const isUnread = (item: InboxNotification) => !item.readAtUtc;

/** Set and either not a valid moment or later than now: a pause or do-not-disturb in force. */
export function isPausedUntil(value: string | null | undefined, now = Date.now()): boolean {
  if (value === null || value === undefined || value === "") return false;
  const end = Date.parse(value);
  return Number.isNaN(end) || end > now;
}

const titlePrefixes: [kind: string, en: string, de: string, es: string][] = [
  ["message", "New message in ", "Neue Nachricht in ", "Nuevo mensaje en "],
  ["mention", "Mention in ", "Erwähnung in ", "Mención en "],
  ["meetingInvitation", "Meeting invitation: ", "Meeting-Einladung: ", "Invitación a reunión: "],
  ["meetingChanged", "Meeting updated: ", "Meeting aktualisiert: ", "Reunión actualizada: "],
  ["meetingChanged", "Meeting cancelled: ", "Meeting abgesagt: ", "Reunión cancelada: "],
  ["meetingReminder", "Meeting starts soon: ", "Meeting beginnt bald: ", "La reunión comienza pronto: "],
  ["recordingReady", "Recording ready: ", "Aufzeichnung verfügbar: ", "Grabación disponible: "],
  ["fileComment", "Comment on ", "Kommentar zu ", "Comentario en "],
  ["taskAssigned", "Task assigned: ", "Aufgabe zugewiesen: ", "Tarea asignada: "],
  ["taskChanged", "Task updated: ", "Aufgabe aktualisiert: ", "Tarea actualizada: "],
];

/** The server's English title in German or Spanish where its kind and prefix are known. */
export function localizeNotificationTitle(notification: Pick<InboxNotification, "kind" | "title">, languageTag: string): string {
  const language = languageTag.toLowerCase().split(/[-_]/)[0];
  const title = String(notification.title ?? "");
  if (language !== "de" && language !== "es") return title;
  const row = titlePrefixes.find(([kind, en]) => kind === notification.kind && title.startsWith(en));
  if (!row) return title;
  const [, en, de, es] = row;
  return (language === "de" ? de : es) + title.slice(en.length);
}

const isMinute = (value: unknown): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 1439;

/** Whether a moment lies in the rule's quiet hours; a malformed rule or a failing zone counts as inside. */
export function isInQuietHours(rule: QuietHoursRule | null | undefined, moment: Date = new Date()): boolean {
  if (rule === null || rule === undefined) return false;
  try {
    const { timeZoneId, startMinute, endMinute, daysOfWeek } = rule as Partial<QuietHoursRule>;
    if (typeof timeZoneId !== "string" || timeZoneId.trim() === "") return true;
    if (!isMinute(startMinute) || !isMinute(endMinute) || startMinute === endMinute) return true;
    if (!Array.isArray(daysOfWeek) || daysOfWeek.length === 0) return true;
    if (daysOfWeek.some((day) => !(dayNames as readonly unknown[]).includes(day))) return true;
    const parts = new Intl.DateTimeFormat("en-US", {
      timeZone: timeZoneId,
      weekday: "long",
      hour: "2-digit",
      minute: "2-digit",
      hourCycle: "h23",
    }).formatToParts(moment);
    const part = (type: string) => parts.find((p) => p.type === type)?.value ?? "";
    const weekday = dayNames.indexOf(part("weekday").toLowerCase() as DayName);
    const minute = (Number(part("hour")) % 24) * 60 + Number(part("minute"));
    if (weekday < 0 || !Number.isFinite(minute) || part("hour") === "" || part("minute") === "") return true;
    if (startMinute < endMinute) return daysOfWeek.includes(dayNames[weekday]) && startMinute <= minute && minute < endMinute;
    if (minute >= startMinute) return daysOfWeek.includes(dayNames[weekday]);
    if (minute < endMinute) return daysOfWeek.includes(dayNames[(weekday + 6) % 7]);
    return false;
  } catch {
    return true;
  }
}

/**
 * The message filter of a toast: a conversation's own mode, or for "inherit" (and no conversation
 * preference) the workspace's mentions-only switch. Unknown modes and "muted" let nothing through.
 */
export function passesMessageFilter(kind: string, mode: string | undefined, mentionsOnly: boolean): boolean {
  const effective = mode === undefined || mode === "inherit" ? (mentionsOnly ? "mentionsOnly" : "allMessages") : mode;
  if (effective === "allMessages") return true;
  if (effective === "mentionsOnly") return kind !== "message";
  return false;
}

export const workspaceNotificationsChangedEvent = "quorin:workspace-notifications-changed";

export function notifyWorkspaceNotificationsChanged(workspaceId: string): void {
  window.dispatchEvent(new CustomEvent(workspaceNotificationsChangedEvent, { detail: { workspaceId } }));
}

export function onWorkspaceNotificationsChanged(workspaceId: string, callback: () => void): () => void {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<{ workspaceId?: unknown } | null>).detail;
    if (detail && detail.workspaceId === workspaceId) callback();
  };
  window.addEventListener(workspaceNotificationsChangedEvent, listener);
  return () => window.removeEventListener(workspaceNotificationsChangedEvent, listener);
}
