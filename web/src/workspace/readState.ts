// Read positions of channels and conversations: unread counts of a list and the read marker of an
// open conversation. Every fresh position is announced on the window, so badges elsewhere follow.
import { useEffect, useRef, useState, type RefObject } from "react";
import { startVisiblePolling } from "../chat/polling";
import { displayText, randomRequestId } from "./ids";

export const conversationReadStateEvent = "quorin:conversation-read-state";
export const invalidReadStateText = "Invalid conversation read state";

export interface ConversationReadState {
  workspaceId: string;
  channelId: string;
  membershipId: string;
  unreadCount: number;
  lastReadMessageId: string | null;
  lastReadAtUtc: string | null;
  [key: string]: unknown;
}

/** The record when it belongs to this workspace, conversation and member; throws otherwise. */
export function validateReadState(
  value: unknown,
  workspaceId: string,
  conversationId: string,
  membershipId: string,
): ConversationReadState {
  const record = value as Partial<ConversationReadState> | null;
  if (
    !record ||
    typeof record !== "object" ||
    Array.isArray(record) ||
    record.workspaceId !== workspaceId ||
    record.channelId !== conversationId ||
    record.membershipId !== membershipId ||
    !Number.isInteger(record.unreadCount) ||
    (record.unreadCount as number) < 0
  )
    throw new Error(invalidReadStateText);
  return record as ConversationReadState;
}

export type ReadStateRequest = (method: "GET" | "PUT", path: string, body?: unknown) => Promise<unknown>;
export type ConversationSubscribe = (workspaceId: string, listener: (conversationId: string) => void) => () => void;

/** Unread counts of a list: conversation id to a count, or null when it could not be loaded. */
export type UnreadMap = Record<string, number | null>;

const unreadPassMs = 30_000;
const unreadBatch = 4;
const readMarkerMs = 2_000;

export function useUnreadCounts(
  base: string,
  workspaceId: string,
  membershipId: string,
  conversationIds: readonly string[],
  request: ReadStateRequest,
  subscribe: ConversationSubscribe,
): UnreadMap {
  // The counts are kept per list and member; the ids asked for (the rows in view) may change meanwhile.
  const scope = JSON.stringify([base, workspaceId, membershipId]);
  const idsKey = JSON.stringify([...new Set(conversationIds)].sort());
  const [state, setState] = useState<{ scope: string; map: UnreadMap }>({ scope: "", map: {} });
  const stateRef = useRef(state);
  stateRef.current = state;
  const requestRef = useRef(request);
  requestRef.current = request;

  useEffect(() => {
    if (!base || !workspaceId || !membershipId) return;
    const listed = JSON.parse(idsKey) as string[];
    const known = new Set(listed);
    const counted = stateRef.current.scope === scope ? stateRef.current.map : {};
    let active = true;
    const running = new Set<string>();
    const reload = new Set<string>();
    const generation = new Map<string, number>();
    const bump = (id: string) => {
      const next = (generation.get(id) ?? 0) + 1;
      generation.set(id, next);
      return next;
    };
    const put = (id: string, count: number | null) =>
      setState((current) => ({ scope, map: { ...(current.scope === scope ? current.map : {}), [id]: count } }));

    const load = async (id: string): Promise<void> => {
      if (running.has(id)) {
        reload.add(id);
        return;
      }
      running.add(id);
      try {
        do {
          reload.delete(id);
          const mine = bump(id);
          let count: number | null;
          try {
            const answer = await requestRef.current("GET", `${base}/${encodeURIComponent(id)}/read-state`);
            count = validateReadState(answer, workspaceId, id, membershipId).unreadCount;
          } catch {
            count = null;
          }
          if (active && generation.get(id) === mine) put(id, count);
        } while (active && reload.has(id));
      } finally {
        running.delete(id);
      }
    };

    // The first pass asks only for ids without a count yet (rows come into view while scrolling); later
    // passes ask for every id in view again.
    const pass = async (run: number) => {
      const wanted = run === 1 ? listed.filter((id) => !(id in counted)) : listed;
      for (let start = 0; start < wanted.length && active; start += unreadBatch)
        await Promise.all(wanted.slice(start, start + unreadBatch).map(load));
    };

    const stopPolling = startVisiblePolling(pass, unreadPassMs);
    const unsubscribe = subscribe(workspaceId, (conversationId) => {
      if (active && known.has(conversationId)) void load(conversationId);
    });
    const onReadState = (event: Event) => {
      const detail = (event as CustomEvent).detail as Partial<ConversationReadState> | null;
      if (!detail || detail.workspaceId !== workspaceId || detail.membershipId !== membershipId) return;
      const id = detail.channelId;
      if (typeof id !== "string" || !known.has(id)) return;
      let fresh: ConversationReadState;
      try {
        fresh = validateReadState(detail, workspaceId, id, membershipId);
      } catch {
        return;
      }
      bump(id);
      put(id, fresh.unreadCount);
    };
    window.addEventListener(conversationReadStateEvent, onReadState);
    return () => {
      active = false;
      stopPolling();
      unsubscribe();
      window.removeEventListener(conversationReadStateEvent, onReadState);
    };
  }, [scope, idsKey, base, workspaceId, membershipId, subscribe]);

  return state.scope === scope ? state.map : {};
}

export interface ReadMarkerMessage {
  messageId: string;
  createdAtUtc: string;
}

interface PendingRead {
  key: string;
  lastReadMessageId: string;
  clientRequestId: string;
}

/** The candidate counts as read by the server's position. */
export function isReadBy(candidate: ReadMarkerMessage, state: ConversationReadState): boolean {
  if (candidate.messageId === state.lastReadMessageId) return true;
  if (typeof state.lastReadAtUtc !== "string") return false;
  const readAt = Date.parse(state.lastReadAtUtc);
  const createdAt = Date.parse(candidate.createdAtUtc);
  if (!Number.isFinite(readAt)) return false;
  if (readAt > createdAt) return true;
  return (
    readAt === createdAt &&
    state.lastReadAtUtc === candidate.createdAtUtc &&
    (state.lastReadMessageId ?? "") >= candidate.messageId
  );
}

function messageElement(container: HTMLElement, messageId: string): HTMLElement | null {
  for (const element of container.querySelectorAll<HTMLElement>("[data-message-id]"))
    if (element.getAttribute("data-message-id") === messageId) return element;
  return null;
}

/**
 * The newest listed message that is on screen. Only the rendered rows are looked at, and the list is
 * walked from its end until one of them is found: nothing the size of the list is built for it.
 */
function newestShown(container: HTMLElement, messages: readonly ReadMarkerMessage[]): ReadMarkerMessage | null {
  const shown = new Set<string>();
  for (const element of container.querySelectorAll<HTMLElement>("[data-message-id]"))
    if (isShown(element, container)) shown.add(element.getAttribute("data-message-id") ?? "");
  for (let place = messages.length - 1; place >= 0 && shown.size > 0; place -= 1) {
    const { messageId, createdAtUtc } = messages[place];
    if (!shown.delete(messageId)) continue;
    if (Number.isFinite(Date.parse(createdAtUtc))) return { messageId, createdAtUtc };
  }
  return null;
}

/** The element has a height and overlaps the part of the container inside the window. */
function isShown(element: HTMLElement | null, container: HTMLElement): boolean {
  if (!element) return false;
  const box = element.getBoundingClientRect();
  const frame = container.getBoundingClientRect();
  if (box.height <= 0) return false;
  return box.bottom > Math.max(0, frame.top) && box.top < Math.min(window.innerHeight, frame.bottom);
}

const pageWatched = () => document.visibilityState === "visible" && document.hasFocus();

export function useReadMarker(
  path: string,
  workspaceId: string,
  conversationId: string,
  membershipId: string,
  messages: readonly ReadMarkerMessage[],
  scroll: RefObject<HTMLElement | null> | HTMLElement | null,
  request: ReadStateRequest,
): string | null {
  const [error, setError] = useState<string | null>(null);
  const requestRef = useRef(request);
  requestRef.current = request;
  // The pending update of one path and member outlives a failure and a change of the shown list.
  const pending = useRef<PendingRead | null>(null);
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  // The poller restarts for a new newest message; an older page above the view leaves it running.
  const last = messages[messages.length - 1];
  const shown = messages.length === 0 ? "" : JSON.stringify([last.messageId, last.createdAtUtc]);

  useEffect(() => {
    const element = scroll && "current" in scroll ? scroll.current : scroll;
    if (!element || shown === "" || !membershipId || !path) return;
    const key = `${path}\u0000${membershipId}`;
    if (pending.current && pending.current.key !== key) pending.current = null;
    let active = true;
    let cached: ConversationReadState | null = null;
    const readStatePath = `${path}/read-state`;

    const tick = async () => {
      if (!active || !pageWatched()) return;
      const frame = element.getBoundingClientRect();
      if (frame.width <= 0 || frame.height <= 0 || frame.bottom <= 0 || frame.top >= window.innerHeight) return;
      const candidate = newestShown(element, messagesRef.current);
      if (!candidate) return;
      try {
        if (!cached) {
          const answer = await requestRef.current("GET", readStatePath);
          cached = validateReadState(answer, workspaceId, conversationId, membershipId);
        }
        if (!active || !pageWatched()) return;
        if (!isShown(messageElement(element, candidate.messageId), element)) return;
        if (pending.current && pending.current.lastReadMessageId === cached.lastReadMessageId) pending.current = null;
        if (isReadBy(candidate, cached)) {
          pending.current = null;
          setError(null);
          return;
        }
        if (!pending.current)
          pending.current = { key, lastReadMessageId: candidate.messageId, clientRequestId: randomRequestId() };
        const update = pending.current;
        await requestRef.current("PUT", readStatePath, {
          lastReadMessageId: update.lastReadMessageId,
          clientRequestId: update.clientRequestId,
        });
        if (pending.current === update) pending.current = null;
        const fresh = validateReadState(
          await requestRef.current("GET", readStatePath),
          workspaceId,
          conversationId,
          membershipId,
        );
        if (!active) return;
        cached = fresh;
        setError(null);
        window.dispatchEvent(new CustomEvent(conversationReadStateEvent, { detail: fresh }));
      } catch (failure) {
        cached = null;
        if (active) setError(displayText(failure) || invalidReadStateText);
      }
    };

    const stop = startVisiblePolling(tick, readMarkerMs);
    return () => {
      active = false;
      stop();
    };
  }, [scroll, shown, path, workspaceId, conversationId, membershipId]);

  return error;
}
