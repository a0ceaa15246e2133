// Records, week arithmetic and request bodies of the workspace calendar.
import { toLocalDateTimeInput } from "../meetings/WorkspaceMeetings";

export interface CalendarOccurrence {
  occurrenceId: string;
  eventId: string;
  source: string;
  category: string;
  title: string;
  description: string;
  location: string;
  startsAtUtc: string;
  endsAtUtc: string;
  allDay: boolean;
  canEdit: boolean;
  recurrenceRule: string;
  attendeeMembershipIds: string[];
  version: number;
  seriesStartsAtUtc: string;
}

export type ConnectorMode = "disabled" | "readOnly" | "bidirectional";

export interface CalendarConnector {
  available: boolean;
  displayName: string;
  health: string;
  mode: ConnectorMode;
  version: number;
}

export interface CalendarWeek {
  items: CalendarOccurrence[];
  connector: CalendarConnector;
}

export type CalendarTarget = "workspace" | "wiki";

/** The form's fields; start and end are local date-and-time field values. */
export interface CalendarEventFields {
  title: string;
  description: string;
  location: string;
  start: string;
  end: string;
  allDay: boolean;
  target: CalendarTarget;
}

export interface CalendarEventCommand {
  title: string;
  description: string;
  location: string;
  category: string;
  startsAtUtc: string;
  endsAtUtc: string;
  allDay: boolean;
  timeZone: string;
  recurrenceRule: string;
  attendeeMembershipIds: string[];
  target: CalendarTarget;
  expectedVersion: number;
  originalStartsAtUtc: string | null;
  clientRequestId: string;
}

/** Local midnight of the Monday of the week that holds `date`. */
export function startOfCalendarWeek(date: Date): Date {
  const start = new Date(date.getTime());
  start.setHours(0, 0, 0, 0);
  start.setDate(start.getDate() - ((start.getDay() + 6) % 7));
  return start;
}

/** A date of the calendar without a time zone (month from 0). */
export interface CalendarDate {
  year: number;
  month: number;
  day: number;
}

export function calendarDateOf(date: Date): CalendarDate {
  return { year: date.getFullYear(), month: date.getMonth(), day: date.getDate() };
}

/** Local midnight of a calendar date, in the time zone of now. */
export function localMidnight(date: CalendarDate): Date {
  return new Date(date.year, date.month, date.day);
}

/** The same local time `days` calendar days later (a day across a clock change is 23 or 25 hours). */
export function addCalendarDays(date: Date, days: number): Date {
  const moved = new Date(date.getTime());
  moved.setDate(moved.getDate() + days);
  return moved;
}

/** The same local date and time one calendar year later. */
export function addCalendarYear(date: Date): Date {
  const moved = new Date(date.getTime());
  moved.setFullYear(moved.getFullYear() + 1);
  return moved;
}

/** Start and end of a new event: one and two hours from now. */
export function defaultEventTimes(now: Date = new Date()): { start: string; end: string } {
  return {
    start: toLocalDateTimeInput(new Date(now.getTime() + 3_600_000)),
    end: toLocalDateTimeInput(new Date(now.getTime() + 7_200_000)),
  };
}

export function emptyEventFields(now: Date = new Date()): CalendarEventFields {
  return { title: "", description: "", location: "", ...defaultEventTimes(now), allDay: false, target: "workspace" };
}

export function fieldsOfOccurrence(occurrence: CalendarOccurrence): CalendarEventFields {
  return {
    title: occurrence.title,
    description: occurrence.description,
    location: occurrence.location,
    start: toLocalDateTimeInput(new Date(occurrence.startsAtUtc)),
    end: toLocalDateTimeInput(new Date(occurrence.endsAtUtc)),
    allDay: occurrence.allDay,
    target: occurrence.source === "wiki" ? "wiki" : "workspace",
  };
}

export function calendarBase(workspaceRoot: string): string {
  return `${workspaceRoot}/calendar`;
}

export function weekPath(base: string, weekStart: Date): string {
  const from = encodeURIComponent(weekStart.toISOString());
  const to = encodeURIComponent(addCalendarDays(weekStart, 7).toISOString());
  return `${base}?fromUtc=${from}&toUtc=${to}`;
}

/** The bounds of an export: the week start to the same local date and time a year later. */
export function exportRange(weekStart: Date): { fromUtc: string; toUtc: string } {
  return { fromUtc: weekStart.toISOString(), toUtc: addCalendarYear(weekStart).toISOString() };
}

function systemTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

/** A local date-and-time field value as a UTC text. */
function utcOfLocalInput(value: string): string {
  const date = new Date(value);
  if (!Number.isFinite(date.getTime())) throw new Error(`Ungültiger Zeitpunkt: ${value}`);
  return date.toISOString();
}

/** The body of a create (no edited occurrence) or an update; keys in the order the API documents. */
export function eventCommand(fields: CalendarEventFields, edited: CalendarOccurrence | null, clientRequestId: string): CalendarEventCommand {
  return {
    title: fields.title,
    description: fields.description,
    location: fields.location,
    category: edited ? edited.category : "meeting",
    startsAtUtc: utcOfLocalInput(fields.start),
    endsAtUtc: utcOfLocalInput(fields.end),
    allDay: fields.allDay,
    timeZone: systemTimeZone(),
    recurrenceRule: edited ? edited.recurrenceRule : "",
    attendeeMembershipIds: edited ? [...edited.attendeeMembershipIds] : [],
    target: fields.target,
    expectedVersion: edited ? edited.version : 0,
    originalStartsAtUtc: edited ? edited.seriesStartsAtUtc : null,
    clientRequestId,
  };
}

const text = (value: unknown) => (typeof value === "string" ? value : "");
const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function readOccurrence(value: unknown): CalendarOccurrence | null {
  if (!value || typeof value !== "object") return null;
  const item = value as Record<string, unknown>;
  const ids = Array.isArray(item.attendeeMembershipIds) ? item.attendeeMembershipIds.filter((id): id is string => typeof id === "string") : [];
  return {
    occurrenceId: text(item.occurrenceId),
    eventId: text(item.eventId),
    source: text(item.source),
    category: text(item.category),
    title: text(item.title),
    description: text(item.description),
    location: text(item.location),
    startsAtUtc: text(item.startsAtUtc),
    endsAtUtc: text(item.endsAtUtc),
    allDay: item.allDay === true,
    canEdit: item.canEdit === true,
    recurrenceRule: text(item.recurrenceRule),
    attendeeMembershipIds: ids,
    version: number(item.version),
    seriesStartsAtUtc: text(item.seriesStartsAtUtc),
  };
}

/** The week answer as the area shows it; missing parts read as empty, an unknown mode as "disabled". */
export function readCalendarWeek(value: unknown): CalendarWeek {
  const answer = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const items = (Array.isArray(answer.items) ? answer.items : []).map(readOccurrence).filter((item): item is CalendarOccurrence => item !== null);
  const connector = (answer.connector && typeof answer.connector === "object" ? answer.connector : {}) as Record<string, unknown>;
  const mode = connector.mode === "readOnly" || connector.mode === "bidirectional" ? connector.mode : "disabled";
  return {
    items,
    connector: {
      available: connector.available === true,
      displayName: text(connector.displayName),
      health: text(connector.health),
      mode,
      version: number(connector.version),
    },
  };
}
