// Task and project records of the workspace tasks area, and the pure rules over them.
import { records } from "../api/records";

export type TaskStatus = "todo" | "inProgress" | "blocked" | "done" | "cancelled";
export type TaskPriority = "low" | "normal" | "high" | "urgent";
export type TaskLinkKind = "message" | "file" | "meeting" | "calendarEvent" | "wiki";
export type ProjectColor = "coral" | "violet" | "blue" | "green";
type Label = readonly [de: string, en: string, es: string];

export interface TaskChecklistItem {
  checklistItemId: string;
  completed: boolean;
  text: string;
}

export interface TaskLink {
  kind: TaskLinkKind | string;
  entityId: string;
  label: string;
  [key: string]: unknown;
}

export interface WorkspaceTask {
  taskId: string;
  projectId: string | null;
  title: string;
  description: string;
  status: TaskStatus | string;
  priority: TaskPriority | string;
  assigneeMembershipIds: string[];
  dueAtUtc: string | null;
  checklist: TaskChecklistItem[];
  links: TaskLink[];
  createdByMembershipId: string;
  version: number;
  [key: string]: unknown;
}

export interface TaskProject {
  projectId: string;
  name: string;
  description: string;
  color: string;
  archived: boolean;
  createdByMembershipId: string;
  version: number;
  [key: string]: unknown;
}

export const taskStatuses: readonly { id: TaskStatus; label: Label }[] = [
  { id: "todo", label: ["Offen", "To do", "Pendiente"] },
  { id: "inProgress", label: ["In Arbeit", "In progress", "En curso"] },
  { id: "blocked", label: ["Blockiert", "Blocked", "Bloqueada"] },
  { id: "done", label: ["Erledigt", "Done", "Hecha"] },
  { id: "cancelled", label: ["Abgebrochen", "Cancelled", "Cancelada"] },
];

export const taskPriorities: readonly { id: TaskPriority; label: Label }[] = [
  { id: "low", label: ["Niedrig", "Low", "Baja"] },
  { id: "normal", label: ["Normal", "Normal", "Normal"] },
  { id: "high", label: ["Hoch", "High", "Alta"] },
  { id: "urgent", label: ["Dringend", "Urgent", "Urgente"] },
];

export const projectColors: readonly { id: ProjectColor; label: Label; hex: string }[] = [
  { id: "coral", label: ["Koralle", "Coral", "Coral"], hex: "#e76650" },
  { id: "violet", label: ["Violett", "Violet", "Violeta"], hex: "#7657c7" },
  { id: "blue", label: ["Blau", "Blue", "Azul"], hex: "#3687c9" },
  { id: "green", label: ["Grün", "Green", "Verde"], hex: "#2c9a6b" },
];

export const taskLinkKinds: readonly { id: TaskLinkKind; label: Label }[] = [
  { id: "message", label: ["Nachricht", "Message", "Mensaje"] },
  { id: "file", label: ["Datei", "File", "Archivo"] },
  { id: "meeting", label: ["Meeting", "Meeting", "Reunión"] },
  { id: "calendarEvent", label: ["Kalendereintrag", "Calendar event", "Evento del calendario"] },
  { id: "wiki", label: ["Wiki", "Wiki", "Wiki"] },
];

/** The label of a status, priority or link kind; an unknown value shows as it is. */
export function labelOf(list: readonly { id: string; label: Label }[], id: string): Label {
  return list.find((entry) => entry.id === id)?.label ?? [id, id, id];
}

export function isTaskOpen(task: Pick<WorkspaceTask, "status">): boolean {
  return task.status !== "done" && task.status !== "cancelled";
}

const entries = <T>(value: unknown, keep: (entry: unknown) => boolean): T[] => (Array.isArray(value) ? (value.filter(keep) as T[]) : []);
const isEntry = (entry: unknown) => typeof entry === "object" && entry !== null && !Array.isArray(entry);

/** The server's lists in usable form: absent lists are empty, entries of the wrong kind are left out. */
export function normalizeTask(task: WorkspaceTask): WorkspaceTask {
  return {
    ...task,
    assigneeMembershipIds: entries<string>(task.assigneeMembershipIds, (id) => typeof id === "string"),
    checklist: entries<TaskChecklistItem>(task.checklist, isEntry),
    links: entries<TaskLink>(task.links, isEntry),
  };
}

const colorAliases: Record<string, ProjectColor> = {
  "#ea5d4e": "coral",
  "#e76650": "coral",
  "#7c3aed": "violet",
  "#7657c7": "violet",
  "#2563eb": "blue",
  "#3687c9": "blue",
  "#16a34a": "green",
  "#2c9a6b": "green",
};

export function normalizeProjectColor(value: unknown): ProjectColor {
  const color = typeof value === "string" ? value.trim().toLowerCase() : "";
  if (projectColors.some((entry) => entry.id === color)) return color as ProjectColor;
  return colorAliases[color] ?? "coral";
}

export function projectColorHex(value: unknown): string {
  const name = normalizeProjectColor(value);
  return projectColors.find((entry) => entry.id === name)!.hex;
}

/** Owners and admins manage every item; a member only what they created. */
export function canManageWorkItem(role: string, membershipId: string, createdByMembershipId: string | null | undefined): boolean {
  if (role === "owner" || role === "admin") return true;
  return role === "member" && membershipId !== "" && createdByMembershipId === membershipId;
}

export function canCreateWorkItems(role: string): boolean {
  return role === "owner" || role === "admin" || role === "member";
}

export function canChangeTaskStatus(role: string, membershipId: string, task: WorkspaceTask): boolean {
  return (
    canManageWorkItem(role, membershipId, task.createdByMembershipId) ||
    (membershipId !== "" && task.assigneeMembershipIds.includes(membershipId))
  );
}

/** The editor's checklist text: one "[x] " or "[ ] " line per item. */
export function checklistText(items: readonly TaskChecklistItem[]): string {
  return items.map((item) => `${item.completed ? "[x]" : "[ ]"} ${item.text}`).join("\n");
}

export interface ChecklistLine {
  line: number;
  completed: boolean;
  text: string;
}

const markPattern = /^\[( |x)\]\s*/i;

/** Reads the editor's text back; empty lines are dropped but keep their numbers. */
export function readChecklistText(text: string): ChecklistLine[] {
  const lines: ChecklistLine[] = [];
  text.split(/\r\n|\r|\n/).forEach((raw, line) => {
    const trimmed = raw.trim();
    const completed = /^\[x\]/i.test(trimmed);
    const itemText = trimmed.replace(markPattern, "").trim();
    if (itemText !== "") lines.push({ line, completed, text: itemText });
  });
  return lines;
}

/** The new checklist with the ids of old items that are still there. */
export function mergeChecklist(lines: readonly ChecklistLine[], old: readonly TaskChecklistItem[]): TaskChecklistItem[] {
  const pool = old.map((item, position) => ({ item, position }));
  const take = (index: number) => pool.splice(index, 1)[0].item.checklistItemId;
  const ids: (string | null)[] = lines.map((line) => {
    let index = pool.findIndex((o) => o.item.text === line.text && o.item.completed === line.completed);
    if (index < 0) index = pool.findIndex((o) => o.item.text === line.text);
    return index < 0 ? null : take(index);
  });
  if (lines.length <= old.length)
    lines.forEach((line, n) => {
      if (ids[n] !== null || pool.length === 0) return;
      let nearest = 0;
      for (let i = 1; i < pool.length; i += 1)
        if (Math.abs(pool[i].position - line.line) < Math.abs(pool[nearest].position - line.line)) nearest = i;
      ids[n] = take(nearest);
    });
  return lines.map((line, n) => ({ checklistItemId: ids[n] ?? "", completed: line.completed, text: line.text }));
}

export const taskPageSize = 100;
export const taskListCap = 10_000;

interface ListPage {
  items?: unknown;
  nextCursor?: unknown;
}

/**
 * Reads a list page by page from the first. Stops at a page without a cursor, at a cursor already
 * followed, at an empty page (a server that names a cursor there would loop), or once the cap is reached.
 */
export async function readAllPages<T>(
  load: (cursor: string | null) => Promise<unknown>,
  key?: string,
  onPage?: (found: T[]) => void,
): Promise<T[]> {
  const items: T[] = [];
  const followed = new Set<string>();
  let cursor: string | null = null;
  for (;;) {
    const page = ((await load(cursor)) ?? {}) as ListPage;
    const found: unknown[] = Array.isArray(page.items) ? page.items : [];
    const kept = records<T>(found, key);
    items.push(...kept);
    onPage?.(kept);
    const next = typeof page.nextCursor === "string" && page.nextCursor !== "" ? page.nextCursor : null;
    if (next === null || found.length === 0 || followed.has(next) || items.length >= taskListCap) return items;
    followed.add(next);
    cursor = next;
  }
}

export function pagePath(path: string, cursor: string | null): string {
  const query = `limit=${taskPageSize}`;
  return `${path}?${cursor === null ? query : `${query}&cursor=${encodeURIComponent(cursor)}`}`;
}

export interface TaskFilter {
  projectId: string;
  mineOnly: boolean;
  membershipId: string;
  search: string;
  languageTag: string;
}

export function filterTasks(tasks: readonly WorkspaceTask[], filter: TaskFilter): WorkspaceTask[] {
  const query = filter.search.trim().toLocaleLowerCase(filter.languageTag);
  return tasks.filter(
    (task) =>
      (filter.projectId === "all" || task.projectId === filter.projectId) &&
      (!filter.mineOnly || task.assigneeMembershipIds.includes(filter.membershipId)) &&
      (query === "" || `${task.title} ${task.description ?? ""}`.toLocaleLowerCase(filter.languageTag).includes(query)),
  );
}

export function isOverdue(task: WorkspaceTask, now: number): boolean {
  if (!task.dueAtUtc || !isTaskOpen(task)) return false;
  const due = Date.parse(task.dueAtUtc);
  return Number.isFinite(due) && due < now;
}

export interface LinkRow {
  kind: string;
  entityId: string;
  label: string;
  /** The stored link the row came from; its other fields go back unchanged. */
  stored?: TaskLink;
}

export function linkRowsOf(links: readonly TaskLink[]): LinkRow[] {
  return links.map((link) => ({ kind: String(link.kind), entityId: String(link.entityId ?? ""), label: String(link.label ?? ""), stored: link }));
}

export function linksOfRows(rows: readonly LinkRow[]): TaskLink[] {
  return rows
    .map((row) => ({ ...row.stored, kind: row.kind, entityId: row.entityId.trim(), label: row.label.trim() }))
    .filter((link) => link.entityId !== "" && link.label !== "");
}

/** A local date-and-time field value as a UTC text; null when empty or unreadable. */
export function dueAtUtcOf(local: string): string | null {
  if (local.trim() === "") return null;
  const date = new Date(local);
  return Number.isNaN(date.getTime()) ? null : date.toISOString();
}
