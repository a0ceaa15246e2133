// Meeting records as the workspace API sends them, and the small rules the meetings screens share.
import { checkWorkspaceStorageUrl } from "../workspace/files";
import { randomRequestId } from "../workspace/ids";

export type MeetingStatus = "scheduled" | "live" | "ended" | "cancelled";

export interface MeetingRecord {
  meetingId: string;
  title: string;
  description: string;
  status: MeetingStatus;
  startsAtUtc: string;
  endsAtUtc: string;
  organizerMembershipId: string;
  channelId: string | null;
  channelScoped: boolean;
  lobbyEnabled: boolean;
}

export type MeetingRole = "organizer" | "presenter" | "attendee";
export type MeetingResponse = "pending" | "accepted" | "tentative" | "declined";
export type AdmissionStatus = "notRequired" | "waiting" | "admitted" | "rejected";

export interface MeetingParticipant {
  membershipId: string;
  role: MeetingRole;
  response: MeetingResponse;
  admissionStatus?: AdmissionStatus | null;
  handRaisedAtUtc?: string | null;
}

export interface MeetingRecurrence {
  frequency: "daily" | "weekly" | "monthly";
  interval: number;
  count: number;
  timeZone: string;
}

export interface BreakoutRoom {
  breakoutRoomId: string;
  name: string;
  status: "draft" | "open" | "closed";
  version: number;
}

export interface BreakoutAssignment {
  membershipId: string;
  breakoutRoomId: string;
}

export interface BreakoutState {
  rooms: BreakoutRoom[];
  assignments: BreakoutAssignment[];
}

export type RecordingStatus = "starting" | "recording" | "processing" | "available" | "failed" | "deleted";

export interface MeetingRecording {
  recordingId: string;
  status: RecordingStatus;
}

export interface RecordingDownloadPlan {
  recordingId: string;
  downloadUrl: string;
  expiresAtUtc: string;
}

export interface MeetingAuthority {
  meetingId: string;
  roomId: string;
  breakoutRoomId?: string | null;
  token: string;
  expiresAtUtc: string;
  roomSessionEndpoint: string;
  role: string;
  mediaPermissions: string[];
}

export interface MeetingCreateFields {
  title: string;
  description: string;
  startsAtUtc: string;
  endsAtUtc: string;
  visibility: "workspace" | "invited";
  channelId: string | null;
  channelScoped: boolean;
  startImmediately: boolean;
  recurrence: MeetingRecurrence | null;
  participantMembershipIds: string[];
  lobbyEnabled: boolean;
}

export type MeetingCreateCommand = MeetingCreateFields & { clientRequestId: string };

export const invalidMonthText = "Invalid meeting month.";
const hourMs = 3_600_000;
const joinEarlyMs = 900_000;
const joinLateMs = 4 * hourMs;

export function meetingsBase(workspacePath: string): string {
  return `${workspacePath}/meetings`;
}

function pad(value: number, width = 2): string {
  return String(value).padStart(width, "0");
}

/** "YYYY-MM" of a date in local time. */
export function meetingMonthKey(date: Date = new Date()): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}`;
}

function parseMonth(key: string): { year: number; month: number } {
  const match = /^(\d{4})-(\d{2})$/.exec(key);
  if (!match) throw new Error(invalidMonthText);
  const year = Number(match[1]);
  const month = Number(match[2]);
  if (year < 1900 || year > 9998 || month < 1 || month > 12) throw new Error(invalidMonthText);
  return { year, month };
}

export function isMeetingMonth(key: string): boolean {
  try {
    parseMonth(key);
    return true;
  } catch {
    return false;
  }
}

function localMidnight(year: number, monthIndex: number): Date {
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, monthIndex, 1);
  date.setHours(0, 0, 0, 0);
  return date;
}

/** The query window of a month: 4 h before its first local midnight up to the next month's. */
export function meetingMonthWindow(key: string): { fromUtc: string; toUtc: string } {
  const { year, month } = parseMonth(key);
  const from = localMidnight(year, month - 1).getTime() - joinLateMs;
  const to = localMidnight(month === 12 ? year + 1 : year, month === 12 ? 0 : month);
  return { fromUtc: new Date(from).toISOString(), toUtc: to.toISOString() };
}

/** The key of the month `delta` months away. */
export function shiftMonth(key: string, delta: number): string {
  const { year, month } = parseMonth(key);
  const index = year * 12 + (month - 1) + delta;
  return `${pad(Math.floor(index / 12), 4)}-${pad((index % 12) + 1)}`;
}

export function isMeetingJoinable(meeting: Pick<MeetingRecord, "status" | "startsAtUtc" | "endsAtUtc">, now: Date | number = Date.now()): boolean {
  if (meeting.status !== "live" && meeting.status !== "scheduled") return false;
  const at = typeof now === "number" ? now : now.getTime();
  const start = Date.parse(meeting.startsAtUtc);
  const end = Date.parse(meeting.endsAtUtc);
  if (Number.isNaN(start) || Number.isNaN(end)) return false;
  return at >= start - joinEarlyMs && at <= end + joinLateMs;
}

/** Whether a meeting still counts as coming or running (channel tab limit). */
export function isMeetingCurrent(meeting: MeetingRecord, now = Date.now()): boolean {
  if (meeting.status !== "live" && meeting.status !== "scheduled") return false;
  const end = Date.parse(meeting.endsAtUtc);
  return !Number.isNaN(end) && end + joinLateMs >= now;
}

export type LobbyEntry = "join" | "wait" | "request";

export function decideLobbyEntry(lobbyEnabled: boolean, membershipId: string, participants: readonly MeetingParticipant[]): LobbyEntry {
  if (!lobbyEnabled) return "join";
  const own = participants.find((p) => p.membershipId === membershipId);
  const status = own?.admissionStatus;
  if (status === "admitted" || status === "notRequired") return "join";
  if (status === "waiting") return "wait";
  return "request";
}

const fieldOrder: (keyof MeetingCreateFields)[] = [
  "title",
  "description",
  "startsAtUtc",
  "endsAtUtc",
  "visibility",
  "channelId",
  "channelScoped",
  "startImmediately",
  "recurrence",
  "participantMembershipIds",
  "lobbyEnabled",
];

const recurrenceOrder: (keyof MeetingRecurrence)[] = ["frequency", "interval", "count", "timeZone"];

/** The command with its members in the order the server and the fingerprint use. */
export function orderedCommand(fields: MeetingCreateFields): MeetingCreateFields {
  const out: Record<string, unknown> = {};
  for (const key of fieldOrder) {
    const value = fields[key];
    if (key === "recurrence" && value) {
      const rule: Record<string, unknown> = {};
      for (const part of recurrenceOrder) rule[part] = (value as MeetingRecurrence)[part];
      out[key] = rule;
    } else out[key] = value;
  }
  return out as unknown as MeetingCreateFields;
}

/** Keeps one client request id while the same create command is retried. */
export class IdempotentCommand {
  pending: { fingerprint: string; command: MeetingCreateCommand } | null = null;

  constructor(private readonly newId: () => string = randomRequestId) {}

  static fingerprint(fields: MeetingCreateFields): string {
    const ordered = orderedCommand(fields);
    return JSON.stringify(
      fields.startImmediately ? { ...ordered, startsAtUtc: "now", endsAtUtc: "later" } : ordered,
    );
  }

  prepare(fields: MeetingCreateFields): MeetingCreateCommand {
    const fingerprint = IdempotentCommand.fingerprint(fields);
    if (this.pending?.fingerprint === fingerprint) return this.pending.command;
    const command = { ...orderedCommand(fields), clientRequestId: this.newId() };
    this.pending = { fingerprint, command };
    return command;
  }

  complete(): void {
    this.pending = null;
  }
}

export const untrustedRecordingText = "Die Aufzeichnungsadresse ist nicht vertrauenswürdig.";

/** The address of a download plan that may be opened; throws the refusal otherwise. */
export function checkRecordingPlan(plan: unknown, recordingId: string, now = Date.now(), hosts?: readonly string[]): string {
  const value = (plan ?? {}) as Partial<RecordingDownloadPlan>;
  const expires = typeof value.expiresAtUtc === "string" ? Date.parse(value.expiresAtUtc) : Number.NaN;
  if (value.recordingId !== recordingId || Number.isNaN(expires) || expires <= now) throw new Error(untrustedRecordingText);
  try {
    return checkWorkspaceStorageUrl(value.downloadUrl, hosts);
  } catch {
    throw new Error(untrustedRecordingText);
  }
}
