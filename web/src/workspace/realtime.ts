// Workspace notices from the realtime service: the contract check, the page-wide bus and the session
// of the active workspace. Notices name identifiers only; listeners reload what they show.
import { useEffect } from "react";
import { RealtimeSessionManager, realtimeEventMaxLength } from "../chat/realtime/RealtimeSessionManager";
import type { RealtimeSession } from "../chat/realtime/session";
import type { RealtimeTransport } from "../chat/realtime/transport";
import { isWorkspaceIdentifier, workspacePath } from "./ids";

export const workspaceRealtimeContract = "quorin-realtime/v1";

export type WorkspaceRealtimeEventType = "message.created" | "typing.changed" | "presence.changed";

export interface WorkspaceRealtimeEvent {
  contract: typeof workspaceRealtimeContract;
  eventId: string;
  type: WorkspaceRealtimeEventType;
  workspaceId: string;
  channelId?: string;
  messageId?: string;
  occurredAtUtc: string;
}

export type WorkspaceRealtimeListener = (event: WorkspaceRealtimeEvent) => void;

const eventKeys = new Set(["contract", "eventId", "type", "workspaceId", "channelId", "messageId", "occurredAtUtc"]);
const eventTypes = new Set<string>(["message.created", "typing.changed", "presence.changed"]);
const workspaceUserName = /^mr-[0-9a-z]+-[0-9a-f]{32}$/;

/** The notice when it follows the contract exactly for this workspace, else null. */
export function parseWorkspaceRealtimeEvent(text: string, workspaceId: string): WorkspaceRealtimeEvent | null {
  if (typeof text !== "string" || text.length > realtimeEventMaxLength || !isWorkspaceIdentifier(workspaceId)) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const event = value as Record<string, unknown>;
  if (Object.keys(event).some((key) => !eventKeys.has(key))) return null;
  if (event.contract !== workspaceRealtimeContract) return null;
  if (typeof event.type !== "string" || !eventTypes.has(event.type)) return null;
  if (!isWorkspaceIdentifier(event.eventId) || event.workspaceId !== workspaceId) return null;
  if (typeof event.occurredAtUtc !== "string" || !Number.isFinite(Date.parse(event.occurredAtUtc))) return null;
  const hasChannel = "channelId" in event;
  const hasMessage = "messageId" in event;
  if (hasChannel && !isWorkspaceIdentifier(event.channelId)) return null;
  if (hasMessage && !isWorkspaceIdentifier(event.messageId)) return null;
  const needs: Record<WorkspaceRealtimeEventType, [boolean, boolean]> = {
    "presence.changed": [false, false],
    "typing.changed": [true, false],
    "message.created": [true, true],
  };
  const [channel, message] = needs[event.type as WorkspaceRealtimeEventType];
  if (hasChannel !== channel || hasMessage !== message) return null;
  return event as unknown as WorkspaceRealtimeEvent;
}

/** Listeners per workspace, called in subscription order; one listener subscribed twice counts twice. */
function listenerRegistry<A extends unknown[]>() {
  const registry = new Map<string, Set<(...args: A) => void>>();
  return {
    subscribe(workspaceId: string, listener: (...args: A) => void): () => void {
      let listeners = registry.get(workspaceId);
      if (!listeners) {
        listeners = new Set();
        registry.set(workspaceId, listeners);
      }
      const entry = (...args: A) => listener(...args);
      listeners.add(entry);
      return () => {
        const current = registry.get(workspaceId);
        if (!current) return;
        current.delete(entry);
        if (current.size === 0) registry.delete(workspaceId);
      };
    },
    dispatch(workspaceId: string, ...args: A): void {
      const listeners = registry.get(workspaceId);
      if (!listeners) return;
      for (const listener of [...listeners]) {
        if (listeners.has(listener)) listener(...args);
      }
    },
    size: () => registry.size,
  };
}

const notices = listenerRegistry<[WorkspaceRealtimeEvent]>();

export function subscribeWorkspaceRealtime(workspaceId: string, listener: WorkspaceRealtimeListener): () => void {
  return notices.subscribe(workspaceId, listener);
}

/** Calls the listeners of the event's workspace in subscription order. */
export function dispatchWorkspaceRealtime(event: WorkspaceRealtimeEvent): void {
  notices.dispatch(event.workspaceId, event);
}

/** The workspaces that have listeners (for tests and diagnostics). */
export function workspaceRealtimeRegistrySize(): number {
  return notices.size();
}

// While a workspace's channel is down no notice arrives: screens that reload on notices reload on
// these calls instead, one per failed reconnect attempt and one when the channel is back.
const catchUps = listenerRegistry<[]>();

export function subscribeWorkspaceRealtimeCatchUp(workspaceId: string, listener: () => void): () => void {
  return catchUps.subscribe(workspaceId, listener);
}

export function dispatchWorkspaceRealtimeCatchUp(workspaceId: string): void {
  catchUps.dispatch(workspaceId);
}

export type WorkspaceCall = (workspaceId: string, method: string, path: string, body?: unknown) => Promise<unknown>;

export function isWorkspaceRealtimeSession(session: RealtimeSession): boolean {
  return workspaceUserName.test(session.username);
}

/** The realtime session of the active workspace while the native host is present. */
export function useWorkspaceRealtime(
  workspaceId: string,
  native: boolean,
  request: WorkspaceCall,
  loadTransport?: () => Promise<RealtimeTransport>,
): void {
  useEffect(() => {
    if (!native || !isWorkspaceIdentifier(workspaceId)) return;
    let down = false;
    return RealtimeSessionManager({
      loadSession: () => request(workspaceId, "POST", `${workspacePath(workspaceId)}/realtime-session`, {}),
      validateSession: isWorkspaceRealtimeSession,
      parse: (body) => parseWorkspaceRealtimeEvent(body, workspaceId),
      dispatch: dispatchWorkspaceRealtime,
      onConnectionChange: (connected) => {
        if (connected && !down) return;
        down = !connected;
        // A hidden page shows nothing: it catches up when it reconnects on being shown.
        if (!connected && document.visibilityState === "hidden") return;
        dispatchWorkspaceRealtimeCatchUp(workspaceId);
      },
      loadTransport,
    });
  }, [workspaceId, native, request, loadTransport]);
}
