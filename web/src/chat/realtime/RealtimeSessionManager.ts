// The connection loop of a realtime channel: session, connection, stanza filter, duplicate suppression,
// back-off with jitter, renewal before expiry, and the page's online and visibility state. Its events
// only tell screens what to reload; nothing of it is ever shown.
import { realtimeXmppDomain } from "../../config";
import { answerTime } from "../serverTime";
import { readRealtimeSession, type RealtimeSession } from "./session";
import { loadXmppTransport, type RealtimeClient, type RealtimeStanza, type RealtimeTransport } from "./transport";

export const realtimeEventMaxLength = 2048;
const connectTimeoutMs = 15_000;
const renewBeforeExpiryMs = 30_000;
// A session renewed before this much of its life has passed is renewed quickly; quick renewals in a row
// (a local clock far ahead of the server's) wait twice as long each time, up to the longest wait.
const renewFloorMs = 30_000;
const maxRenewFloorMs = 300_000;
const renewRetryDelayMs = 250;
const maxBackoffMs = 30_000;
const jitterMs = 500;
const seenLimit = 512;

export interface RealtimeEvent {
  eventId: string;
}

export interface RealtimeSessionManagerOptions<E extends RealtimeEvent> {
  loadSession: () => Promise<unknown>;
  /** The binding's own test of a record (user-name form and so on). */
  validateSession: (session: RealtimeSession) => boolean;
  parse: (body: string) => E | null;
  dispatch: (event: E) => void;
  reconcile?: () => void;
  /** Counts what was dropped (a refused session, an oversized or unreadable event). */
  onDropped?: (reason: RealtimeDropReason) => void;
  /**
   * Told true when the client comes online, false at every failed attempt (each schedules the next) and
   * false when a hidden or offline page drops its connection: every false is a gap whose notices are lost.
   */
  onConnectionChange?: (connected: boolean) => void;
  domain?: string;
  loadTransport?: () => Promise<RealtimeTransport>;
}

export type RealtimeDropReason = "session" | "oversized" | "unreadable";

export const invalidRealtimeSessionText = "Invalid realtime session";

const pageHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";
const offline = () => typeof navigator !== "undefined" && navigator.onLine === false;

/** Starts the loop at once; the returned function ends it. */
export function RealtimeSessionManager<E extends RealtimeEvent>(options: RealtimeSessionManagerOptions<E>): () => void {
  const domain = options.domain ?? realtimeXmppDomain;
  const loadTransport = options.loadTransport ?? loadXmppTransport;
  let disposed = false;
  let generation = 0;
  let connecting = false;
  let attempts = 0;
  let quickRenewals = 0;
  let client: RealtimeClient | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let renewalTimer: ReturnType<typeof setTimeout> | null = null;
  let connectTimer: ReturnType<typeof setTimeout> | null = null;
  const seen = new Set<string>();

  const clear = (timer: ReturnType<typeof setTimeout> | null) => {
    if (timer !== null) clearTimeout(timer);
    return null;
  };

  function teardown() {
    generation += 1;
    connecting = false;
    renewalTimer = clear(renewalTimer);
    connectTimer = clear(connectTimer);
    const old = client;
    client = null;
    if (old) {
      try {
        void old.stop().catch(() => undefined);
      } catch {
        // a failing stop changes nothing
      }
    }
  }

  function schedule(delayMs: number) {
    if (disposed || retryTimer !== null) return;
    retryTimer = setTimeout(
      () => {
        retryTimer = null;
        void connect();
      },
      delayMs + Math.floor(Math.random() * jitterMs),
    );
  }

  function retryWithBackoff() {
    if (disposed || retryTimer !== null) return;
    const delay = Math.min(maxBackoffMs, 1000 * 2 ** Math.min(attempts, 5));
    attempts += 1;
    schedule(delay);
  }

  function fail() {
    teardown();
    retryWithBackoff();
    if (!disposed) options.onConnectionChange?.(false);
  }

  function receive(session: RealtimeSession, stanza: RealtimeStanza) {
    if (stanza.name !== "message" || stanza.type !== "headline" || stanza.from !== session.domain) return;
    const body = stanza.body ?? "";
    if (!body) return;
    if (body.length > realtimeEventMaxLength) {
      options.onDropped?.("oversized");
      return;
    }
    const event = options.parse(body);
    if (!event) {
      options.onDropped?.("unreadable");
      return;
    }
    if (seen.has(event.eventId)) return;
    seen.add(event.eventId);
    if (seen.size > seenLimit) seen.delete(seen.values().next().value as string);
    options.dispatch(event);
  }

  async function connect() {
    if (disposed || connecting || client || offline() || pageHidden()) return;
    connecting = true;
    const mine = ++generation;
    const stale = () => disposed || generation !== mine;
    try {
      const record = await options.loadSession();
      if (stale()) return;
      // The session's life as it stands at arrival, by the server's time when the answer states it.
      const arrivedAt = answerTime(record);
      const session = readRealtimeSession(record, domain, arrivedAt);
      if (!session || !options.validateSession(session)) {
        options.onDropped?.("session");
        throw new Error(invalidRealtimeSessionText);
      }
      const transport = await loadTransport();
      if (stale()) return;

      const created = transport.createClient(session);
      client = created;
      created.disableReconnect();
      const current = () => !stale() && client === created;

      created.on("online", () => {
        if (!current()) return;
        connectTimer = clear(connectTimer);
        attempts = 0;
        options.onConnectionChange?.(true);
        created.sendPresence().then(
          () => {
            if (current()) options.reconcile?.();
          },
          () => {
            if (current()) fail();
          },
        );
      });
      created.on("stanza", (stanza) => {
        if (current() && stanza) receive(session, stanza);
      });
      for (const event of ["error", "offline", "disconnect"] as const)
        created.on(event, () => {
          if (current()) fail();
        });

      connectTimer = setTimeout(() => {
        if (current()) fail();
      }, connectTimeoutMs);
      const regular = Date.parse(session.expiresAtUtc) - arrivedAt - renewBeforeExpiryMs;
      const floor = Math.min(maxRenewFloorMs, renewFloorMs * 2 ** quickRenewals);
      const quick = regular < floor;
      renewalTimer = setTimeout(() => {
        if (!current()) return;
        quickRenewals = quick ? Math.min(quickRenewals + 1, 5) : 0;
        teardown();
        schedule(renewRetryDelayMs);
      }, quick ? floor : regular);

      await created.start();
    } catch {
      if (!stale()) fail();
    } finally {
      if (generation === mine) connecting = false;
    }
  }

  function onEnvironment() {
    if (disposed) return;
    if (pageHidden() || offline()) {
      const dropped = client !== null || connecting;
      teardown();
      if (dropped) options.onConnectionChange?.(false);
      return;
    }
    retryTimer = clear(retryTimer);
    options.reconcile?.();
    void connect();
  }

  window.addEventListener("online", onEnvironment);
  window.addEventListener("offline", onEnvironment);
  window.addEventListener("focus", onEnvironment);
  document.addEventListener("visibilitychange", onEnvironment);
  void connect();

  return () => {
    if (disposed) return;
    disposed = true;
    retryTimer = clear(retryTimer);
    teardown();
    seen.clear();
    window.removeEventListener("online", onEnvironment);
    window.removeEventListener("offline", onEnvironment);
    window.removeEventListener("focus", onEnvironment);
    document.removeEventListener("visibilitychange", onEnvironment);
  };
}
