// The personal realtime channel: the session route, the user-name form, the event contract and the
// page-wide listener list. Events only tell the messenger what to reload.
import { useEffect } from "react";
import { currentSessionBinding, type RequestBinding } from "../shell/binding";
import { invoke } from "../shell/shell";
import { RealtimeSessionManager, realtimeEventMaxLength, type RealtimeDropReason } from "../chat/realtime/RealtimeSessionManager";
import { expiresWithinLimit, type RealtimeSession } from "../chat/realtime/session";
import { answerTime } from "../chat/serverTime";
import type { RealtimeTransport } from "../chat/realtime/transport";
import { useTypingPresence, type ActivityWord, type TypingSignal } from "../chat/realtime/useTypingPresence";

export const personalRealtimeContract = "quorin-personal-realtime/v1";

export const personalRealtimeEventTypes = [
  "personal.message.created",
  "personal.message.updated",
  "personal.message.deleted",
  "personal.message.read",
  "personal.reaction.changed",
  "personal.conversation.changed",
  "personal.typing.started",
  "personal.typing.stopped",
  "personal.presence.changed",
] as const;

export type PersonalRealtimeEventType = (typeof personalRealtimeEventTypes)[number];

export interface PersonalRealtimeEvent {
  contract: typeof personalRealtimeContract;
  eventId: string;
  type: PersonalRealtimeEventType;
  conversationId: string;
  messageId?: string | null;
  occurredAtUtc: string;
}

const idPattern = /^[A-Za-z0-9_-]{3,256}$/;
const eventKeys = new Set(["contract", "eventId", "type", "conversationId", "messageId", "occurredAtUtc"]);
const personalUserName = /^mp-[a-z0-9]+-[0-9a-f]{32}$/;
const isId = (value: unknown): value is string => typeof value === "string" && idPattern.test(value);

export function parsePersonalRealtimeEvent(body: string): PersonalRealtimeEvent | null {
  if (typeof body !== "string" || body.length > realtimeEventMaxLength) return null;
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const event = value as Record<string, unknown>;
  if (Object.keys(event).some((key) => !eventKeys.has(key))) return null;
  if (event.contract !== personalRealtimeContract || !isId(event.eventId) || !isId(event.conversationId)) return null;
  const type = event.type;
  if (typeof type !== "string" || !(personalRealtimeEventTypes as readonly string[]).includes(type)) return null;
  const needsMessage = type.startsWith("personal.message.") || type === "personal.reaction.changed";
  if (needsMessage ? !isId(event.messageId) : event.messageId !== undefined && event.messageId !== null) return null;
  if (typeof event.occurredAtUtc !== "string" || !Number.isFinite(Date.parse(event.occurredAtUtc))) return null;
  return event as unknown as PersonalRealtimeEvent;
}

type PersonalListener = (event: PersonalRealtimeEvent | null) => void;
const listeners = new Set<PersonalListener>();

export function subscribePersonalRealtime(listener: PersonalListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Calls every listener in the order they were added; null asks them to reload everything. */
export function publishPersonalRealtime(event: PersonalRealtimeEvent | null): void {
  for (const listener of [...listeners]) listener(event);
}

/** What the personal channel dropped unseen, by reason. */
export const personalRealtimeDrops: Record<RealtimeDropReason, number> = { session: 0, oversized: 0, unreadable: 0 };

export function isPersonalRealtimeSession(session: RealtimeSession): boolean {
  return personalUserName.test(session.username) && expiresWithinLimit(session.expiresAtUtc, answerTime(session));
}

// Realtime traffic goes to the command directly, so it never shows in the sync status.
const loadPersonalSession = (binding: RequestBinding) =>
  invoke(
    "quorin_api_request",
    { request: { method: "POST", path: "/api/mobile/messenger/realtime-session", body: {} } },
    binding,
  );

export function sendPersonalRealtimeActivity(conversationId: string, activity: ActivityWord): Promise<unknown> {
  return invoke("quorin_api_request", {
    request: {
      method: "POST",
      path: `/api/mobile/messenger/conversations/${encodeURIComponent(conversationId)}/realtime-activity`,
      body: { activity },
    },
  });
}

/** Runs the personal channel of the current session; its reconnects ask for nobody else's. */
export function startPersonalRealtime(loadTransport?: () => Promise<RealtimeTransport>): () => void {
  const binding = currentSessionBinding();
  return RealtimeSessionManager<PersonalRealtimeEvent>({
    loadSession: () => loadPersonalSession(binding),
    validateSession: isPersonalRealtimeSession,
    parse: parsePersonalRealtimeEvent,
    dispatch: publishPersonalRealtime,
    reconcile: () => publishPersonalRealtime(null),
    onDropped: (reason) => {
      personalRealtimeDrops[reason] += 1;
    },
    loadTransport,
  });
}

/** Runs the personal channel while enabled with a user; a new user starts it again. */
export function usePersonalRealtime(enabled: boolean, userId: string): void {
  useEffect(() => {
    if (!enabled || !userId) return;
    return startPersonalRealtime();
  }, [enabled, userId]);
}

function subscribePersonalTyping(listener: (signal: TypingSignal) => void): () => void {
  return subscribePersonalRealtime((event) => {
    if (event === null) listener(null);
    else if (event.type.startsWith("personal.typing."))
      listener({ conversationId: event.conversationId, typing: event.type === "personal.typing.started" });
  });
}

export function usePersonalTypingPresence(enabled: boolean, conversationId: string, text: string): boolean {
  return useTypingPresence(enabled, conversationId, text, sendPersonalRealtimeActivity, subscribePersonalTyping);
}
