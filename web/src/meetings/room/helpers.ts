// Small rules of the meeting room: failure texts, focus, display helpers, caption language and segments.
import type { RemoteTileEntry } from "./runtime";

function errorName(error: unknown): string {
  return error && typeof error === "object" && typeof (error as { name?: unknown }).name === "string" ? (error as { name: string }).name : "";
}

export function describeMediaError(error: unknown): string {
  const name = errorName(error);
  if (name === "NotAllowedError" || name === "SecurityError") {
    return "Kamera oder Mikrofon wurden nicht freigegeben. Erlaube den Zugriff in den Datenschutz- und Geräteeinstellungen deines Systems und versuche es erneut. Du kannst trotzdem ohne eigene Medien beitreten.";
  }
  // WebKitGTK reports a missing device as an unsatisfiable constraint.
  if (name === "NotFoundError" || name === "DevicesNotFoundError" || name === "OverconstrainedError") {
    return "Es wurde keine verfügbare Kamera oder kein Mikrofon gefunden.";
  }
  if (name === "NotReadableError" || name === "TrackStartError") return "Kamera oder Mikrofon werden bereits von einer anderen Anwendung verwendet.";
  const message = error && typeof error === "object" ? (error as { message?: unknown }).message : undefined;
  return typeof message === "string" && message ? message : "Kamera und Mikrofon konnten nicht vorbereitet werden.";
}

/** Empty when the user cancelled the picker: nothing is shown. */
export function describeScreenShareError(error: unknown): string {
  const name = errorName(error);
  if (name === "AbortError") return "";
  if (name === "NotAllowedError" || name === "SecurityError") {
    return "Die Bildschirmfreigabe wurde nicht gestartet. Falls der Systemzugriff blockiert ist, erlaube Bildschirmaufnahme in den Datenschutz- und Sicherheitseinstellungen und versuche es erneut.";
  }
  if (name === "NotReadableError") return "Der ausgewählte Bildschirm kann gerade nicht freigegeben werden. Beende andere Bildschirmaufnahmen und versuche es erneut.";
  return "Die Bildschirmfreigabe konnte nicht gestartet werden.";
}

/** The chosen tile while it exists, else a remote screen, a remote picture, the own camera. */
export function resolveFocusTile(chosen: string | null, sharing: boolean, tiles: readonly Pick<RemoteTileEntry, "id" | "kind">[]): string {
  if (chosen === "local-camera" || (chosen === "local-screen" && sharing) || (chosen && tiles.some((t) => t.id === chosen))) return chosen;
  return tiles.find((t) => t.kind === "screen")?.id ?? tiles.find((t) => t.kind !== "audio")?.id ?? "local-camera";
}

export function meetingInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  const letters = words.length === 1 ? [...words[0]].slice(0, 2).join("") : [...words[0]][0] + [...words[words.length - 1]][0];
  return letters.toLocaleUpperCase();
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatMeetingElapsed(start: number | null, now: number): string {
  if (start === null || !(now > start)) return "00:00";
  const seconds = Math.floor((now - start) / 1000);
  const hours = Math.floor(seconds / 3600);
  const rest = `${two(Math.floor((seconds % 3600) / 60))}:${two(seconds % 60)}`;
  return hours > 0 ? `${two(hours)}:${rest}` : rest;
}

export function mediaDeviceLabel(device: Pick<MediaDeviceInfo, "label" | "kind">, position: number): string {
  const label = device.label.trim();
  if (label) return label;
  const word = device.kind === "audioinput" ? "Mikrofon" : device.kind === "videoinput" ? "Kamera" : "Lautsprecher";
  return `${word} ${position + 1}`;
}

export function captionLanguage(systemLanguage: string): "en" | "de" {
  const tag = systemLanguage.trim().toLowerCase();
  return tag === "en" || tag.startsWith("en-") || tag.startsWith("en_") ? "en" : "de";
}

export interface MeetingTranscription {
  transcriptionId: string;
  language: string;
  startedAtUtc: string;
}

export interface TranscriptSegment {
  segmentId: string;
  speakerMembershipId: string;
  text: string;
}

export const segmentLimit = 250;

/** A stored segment replaces the shown one with its id and comes last; the newest 250 stay. */
export function mergeSegment(list: readonly TranscriptSegment[], segment: TranscriptSegment): TranscriptSegment[] {
  return [...list.filter((s) => s.segmentId !== segment.segmentId), segment].slice(-segmentLimit);
}
