// Formatting of the client's records; clock times and counts use the browser's own locale.
import { dateTimeFormat } from "../ui/dateFormat";

export function parseDate(text: unknown): Date | null {
  if (typeof text !== "string" || !text.trim()) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

const clock: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit" };
const day: Intl.DateTimeFormatOptions = { dateStyle: "medium" };
const dayClock: Intl.DateTimeFormatOptions = { dateStyle: "medium", timeStyle: "short" };

export function formatClockTime(text: unknown): string {
  const date = parseDate(text);
  if (!date) return "";
  return dateTimeFormat(undefined, clock).format(date);
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** The local day of a time: the word for today, else the date ("14.12.2026"); empty when it does not parse. */
export function formatDay(text: unknown, languageTag?: string, todayWord = "Heute", now = new Date()): string {
  const date = parseDate(text);
  if (!date) return "";
  return sameLocalDay(date, now) ? todayWord : dateTimeFormat(languageTag, day).format(date);
}

/** "Heute, 09:15" for a time of the local today, else the date with the time ("14.12.2026, 09:15"). */
export function formatDayTime(text: unknown, languageTag?: string, todayWord = "Heute", now = new Date()): string {
  const date = parseDate(text);
  if (!date) return "";
  const time = dateTimeFormat(languageTag, clock).format(date);
  if (sameLocalDay(date, now)) return `${todayWord}, ${time}`;
  return dateTimeFormat(languageTag, dayClock).format(date);
}

export function isWithinLastDay(text: unknown, now = Date.now()): boolean {
  const date = parseDate(text);
  if (!date) return false;
  return now - date.getTime() < 86_400_000;
}

export function formatByteSize(bytes: unknown): string {
  const value = typeof bytes === "number" && Number.isFinite(bytes) ? bytes : 0;
  if (value >= 1_073_741_824) return `${(value / 1_073_741_824).toFixed(1)} GB`;
  return `${Math.max(0.1, value / 1_048_576).toFixed(1)} MB`;
}

export function formatDuration(seconds: number): string {
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function newUuid(): string {
  return crypto.randomUUID();
}

export function newCompactUuid(): string {
  return crypto.randomUUID().replace(/-/g, "");
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
