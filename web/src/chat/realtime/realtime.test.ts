import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { startPersonalRealtime } from "../../messenger/realtime";
import { noteSessionUser } from "../../shell/binding";
import { installFakeShell, Rejection } from "../../test/fakeShell";
import { RealtimeSessionManager, type RealtimeSessionManagerOptions } from "./RealtimeSessionManager";
import { isRealtimeServiceAddress, readRealtimeSession, type RealtimeSession } from "./session";
import type { RealtimeClient, RealtimeStanza, RealtimeTransport } from "./transport";

const domain = "rt.example";
const lease = `v1.abc9.${"a".repeat(64)}`;

test.each([
  [`wss://${domain}/xmpp-websocket`, true],
  [`wss://${domain}/xmpp-websocket?originLease=${lease}`, true],
  [`wss://RT.example/xmpp-websocket`, true],
  [`wss://${domain}:443/xmpp-websocket`, false],
  [`wss://${domain}:5281/xmpp-websocket`, false],
  [`wss://u@${domain}/xmpp-websocket`, false],
  [`ws://${domain}/xmpp-websocket`, false],
  [`https://${domain}/xmpp-websocket`, false],
  [`wss://other.example/xmpp-websocket`, false],
  [`wss://x.${domain}/xmpp-websocket`, false],
  [`wss://${domain}/xmpp-websocket/`, false],
  [`wss://${domain}/xmpp`, false],
  [`wss://${domain}/xmpp-websocket#`, false],
  [`wss://${domain}/xmpp-websocket#f`, false],
  [`wss://${domain}/xmpp-websocket?`, false],
  [`wss://${domain}/xmpp-websocket?originLease=${lease}&originLease=${lease}`, false],
  [`wss://${domain}/xmpp-websocket?originLease=${lease}&x=1`, false],
  [`wss://${domain}/xmpp-websocket?x=1`, false],
  [`wss://${domain}/xmpp-websocket?originLease=v1.abc.${"A".repeat(64)}`, false],
  [`wss://${domain}/xmpp-websocket?originLease=v1..${"a".repeat(64)}`, false],
  ["not a url", false],
])("isRealtimeServiceAddress(%s) = %s", (address, expected) => {
  expect(isRealtimeServiceAddress(address, domain)).toBe(expected);
});

function sessionRecord(overrides: Partial<RealtimeSession> = {}, expiresInMs = 600_000): RealtimeSession {
  return {
    domain,
    service: `wss://${domain}/xmpp-websocket`,
    resource: "desk_01",
    username: `mp-anna-${"0".repeat(32)}`,
    password: "f".repeat(64),
    expiresAtUtc: new Date(Date.now() + expiresInMs).toISOString(),
    ...overrides,
  };
}

test.each<[string, Partial<RealtimeSession>, number, boolean]>([
  ["a good record", {}, 600_000, true],
  ["exactly 11 minutes ahead", {}, 660_000, true],
  ["11 minutes and 1 second ahead", {}, 661_000, false],
  ["already expired", {}, -1, false],
  ["another domain", { domain: "x.example" }, 600_000, false],
  ["a short resource", { resource: "ab" }, 600_000, false],
  ["a resource with a dot", { resource: "desk.1" }, 600_000, false],
  ["an upper-case password", { password: "F".repeat(64) }, 600_000, false],
  ["a short password", { password: "f".repeat(63) }, 600_000, false],
  ["an expiry that does not parse", { expiresAtUtc: "soon" }, 600_000, false],
])("readRealtimeSession: %s", (_name, overrides, expiresInMs, ok) => {
  expect(readRealtimeSession(sessionRecord(overrides, expiresInMs), domain) !== null).toBe(ok);
});

class FakeClient implements RealtimeClient {
  handlers = new Map<string, ((arg?: RealtimeStanza) => void)[]>();
  stopped = false;
  reconnectOff = false;
  presences = 0;
  failPresence = false;
  constructor(readonly session: RealtimeSession) {}
  on(event: string, handler: (arg?: RealtimeStanza) => void) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
  }
  emit(event: string, arg?: RealtimeStanza) {
    for (const handler of this.handlers.get(event) ?? []) handler(arg);
  }
  headline(body: string, from = domain) {
    this.emit("stanza", { name: "message", type: "headline", from, body });
  }
  disableReconnect() {
    this.reconnectOff = true;
  }
  sendPresence() {
    this.presences += 1;
    return this.failPresence ? Promise.reject(new Error("closed")) : Promise.resolve();
  }
  start() {
    return Promise.resolve();
  }
  stop() {
    this.stopped = true;
    return Promise.resolve();
  }
}

type Event = { eventId: string };

function harness(sessions: () => unknown = () => sessionRecord()) {
  const clients: FakeClient[] = [];
  const transport: RealtimeTransport = {
    createClient: (session) => {
      const client = new FakeClient(session);
      clients.push(client);
      return client;
    },
  };
  const loads: number[] = [];
  const dispatched: string[] = [];
  const reconciles: number[] = [];
  const dropped: string[] = [];
  const connection: boolean[] = [];
  const options: RealtimeSessionManagerOptions<Event> = {
    loadSession: async () => {
      loads.push(Date.now());
      return sessions();
    },
    validateSession: () => true,
    parse: (body) => {
      try {
        const value = JSON.parse(body);
        return typeof value?.eventId === "string" ? value : null;
      } catch {
        return null;
      }
    },
    dispatch: (event) => dispatched.push(event.eventId),
    reconcile: () => reconciles.push(Date.now()),
    onDropped: (reason) => dropped.push(reason),
    onConnectionChange: (connected) => connection.push(connected),
    domain,
    loadTransport: () => Promise.resolve(transport),
  };
  const dispose = RealtimeSessionManager(options);
  const last = () => clients[clients.length - 1];
  return { clients, last, loads, dispatched, reconciles, dropped, connection, dispose };
}

describe("RealtimeSessionManager", () => {
  let hidden = false;
  let start = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    start = Date.now();
    hidden = false;
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
    vi.spyOn(Math, "random").mockReturnValue(0);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
  const gaps = (times: number[]) => times.slice(1).map((t, i) => t - times[i]);

  test("failures back off 1, 2, 4, 8, 16, then 30 s plus jitter; online resets the sequence", async () => {
    let fail = true;
    const h = harness(() => {
      if (fail) throw new Error("Quorin API antwortete mit Status 503.");
      return sessionRecord();
    });
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(1000 + 2000 + 4000 + 8000 + 16000 + 30000 + 30000);
    expect(gaps(h.loads)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    vi.mocked(Math.random).mockReturnValue(0.999);
    fail = false;
    await vi.advanceTimersByTimeAsync(30_499);
    expect(h.loads).toHaveLength(9);
    h.last().emit("online");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.last().presences).toBe(1);
    expect(h.reconciles).toHaveLength(1);
    expect(h.last().reconnectOff).toBe(true);
    h.last().emit("disconnect");
    expect(h.last().stopped).toBe(true);
    await vi.advanceTimersByTimeAsync(1498);
    expect(h.loads).toHaveLength(9);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.loads).toHaveLength(10);
    // Every failed attempt reports the channel down; coming online reports it up.
    expect(h.connection).toEqual([...Array(8).fill(false), true, false]);
    h.dispose();
  });

  test("a session 11 min 1 s ahead is refused and counted; the next attempt comes about 1 s later", async () => {
    const h = harness(() => sessionRecord({}, 661_000));
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.clients).toHaveLength(0);
    expect(h.dropped).toEqual(["session", "session"]);
    expect(gaps(h.loads)).toEqual([1000]);
    h.dispose();
  });

  test("no online within 15 s tears down and retries", async () => {
    const h = harness();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(h.last().stopped).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.last().stopped).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.clients).toHaveLength(2);
    h.dispose();
  });

  test("renewal 30 s before expiry, 250 ms later, without a back-off step", async () => {
    const h = harness(() => sessionRecord({}, 600_000));
    await vi.advanceTimersByTimeAsync(0);
    h.last().emit("online");
    await vi.advanceTimersByTimeAsync(570_000 - 1);
    expect(h.last().stopped).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.clients[0].stopped).toBe(true);
    await vi.advanceTimersByTimeAsync(250);
    expect(h.loads.map((t) => t - start)).toEqual([0, 570_250]);
    // the renewed connection fails before going online: the sequence starts at 1 s
    h.last().emit("error");
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.loads).toHaveLength(3);
    h.dispose();
  });

  test("a local clock far ahead of the server's: quick renewals wait 30 s, then twice as long each time, up to 5 min", async () => {
    // The server issues 10-minute sessions; the local clock is 9½ minutes ahead, so each looks 30 s long.
    const h = harness(() => sessionRecord({}, 30_000));
    const online = new Set<FakeClient>();
    for (let t = 0; t < 1_100_000; t += 250) {
      await vi.advanceTimersByTimeAsync(250);
      const client = h.clients[h.clients.length - 1];
      if (client && !online.has(client)) {
        online.add(client);
        client.emit("online");
      }
    }
    expect(gaps(h.loads).slice(0, 6)).toEqual([30_250, 60_250, 120_250, 240_250, 300_250, 300_250]);
    expect(h.loads.filter((t) => t - start < 60_000)).toHaveLength(2);
    h.dispose();
  });

  test("a session that states the server's time lives by it, whatever the local clock says", async () => {
    const record = (skewMs: number) => {
      const serverNow = Date.now() - skewMs;
      return { ...sessionRecord(), serverTimeUtc: new Date(serverNow).toISOString(), expiresAtUtc: new Date(serverNow + 600_000).toISOString() };
    };
    // 2 minutes behind: 12 minutes ahead by the local clock, 10 by the server's.
    expect(readRealtimeSession(record(-120_000), domain)).toBeNull();
    const h = harness(() => record(570_000));
    await vi.advanceTimersByTimeAsync(0);
    h.last().emit("online");
    await vi.advanceTimersByTimeAsync(570_250);
    expect(h.loads.map((t) => t - start)).toEqual([0, 570_250]);
    h.dispose();
    const behind = harness(() => record(-120_000));
    await vi.advanceTimersByTimeAsync(0);
    expect(behind.dropped).toEqual([]);
    expect(behind.clients).toHaveLength(1);
    behind.dispose();
  });

  test("headlines from the bare domain only; duplicates dispatched once, also across reconnections", async () => {
    const h = harness();
    await vi.advanceTimersByTimeAsync(0);
    const first = h.last();
    first.emit("online");
    first.headline('{"eventId":"e1"}');
    first.headline('{"eventId":"e1"}');
    first.headline('{"eventId":"e2"}', `${domain}/res`);
    first.headline('{"eventId":"e3"}', `user@${domain}`);
    first.emit("stanza", { name: "message", type: "chat", from: domain, body: '{"eventId":"e4"}' });
    const padded = (eventId: string, length: number) => {
      const body = JSON.stringify({ eventId, pad: "x".repeat(length - 25) });
      expect(body).toHaveLength(length);
      return body;
    };
    first.headline(padded("e5", 2048));
    first.headline(padded("e6", 2049));
    first.headline("");
    first.headline("[]");
    expect(h.dispatched).toEqual(["e1", "e5"]);
    expect(h.dropped).toEqual(["oversized", "unreadable"]);
    first.emit("offline");
    first.headline('{"eventId":"late"}');
    await vi.advanceTimersByTimeAsync(1000);
    const second = h.last();
    expect(second).not.toBe(first);
    second.emit("online");
    second.headline('{"eventId":"e1"}');
    // e5 and 510 more make 511 newer ids: e1 is still known
    for (let i = 0; i < 510; i += 1) second.headline(JSON.stringify({ eventId: `n${i}` }));
    second.headline('{"eventId":"e1"}');
    expect(h.dispatched.filter((id) => id === "e1")).toHaveLength(1);
    second.headline('{"eventId":"n510"}');
    second.headline('{"eventId":"e1"}');
    expect(h.dispatched.filter((id) => id === "e1")).toHaveLength(2);
    expect(h.dispatched).not.toContain("late");
    h.dispose();
  });

  test("a failed presence counts as a connection failure", async () => {
    const h = harness();
    await vi.advanceTimersByTimeAsync(0);
    h.last().failPresence = true;
    h.last().emit("online");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.last().stopped).toBe(true);
    expect(h.reconciles).toHaveLength(0);
    h.dispose();
  });

  test("hiding closes at once; showing reconciles and connects immediately; dispose ends everything", async () => {
    const h = harness();
    await vi.advanceTimersByTimeAsync(0);
    h.last().emit("online");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.reconciles).toHaveLength(1);
    hidden = true;
    document.dispatchEvent(new Event("visibilitychange"));
    expect(h.clients[0].stopped).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.loads).toHaveLength(1);
    hidden = false;
    document.dispatchEvent(new Event("visibilitychange"));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.loads).toHaveLength(2);
    expect(h.reconciles).toHaveLength(2);
    // The hidden time is a gap like a lost connection: down once when dropped, up on the return.
    h.last().emit("online");
    expect(h.connection).toEqual([true, false, true]);
    h.dispose();
    expect(h.last().stopped).toBe(true);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(h.loads).toHaveLength(2);
  });
});

test("the personal channel's reconnects ask for a session only while its user is signed in", async () => {
  vi.useFakeTimers();
  const shell = installFakeShell({ quorin_api_request: new Rejection("[503] nicht erreichbar") });
  noteSessionUser("u1");
  const stop = startPersonalRealtime();
  await vi.advanceTimersByTimeAsync(5_000);
  const asked = shell.callsOf("quorin_api_request").length;
  expect(asked).toBeGreaterThan(0);
  noteSessionUser("u2");
  await vi.advanceTimersByTimeAsync(120_000);
  expect(shell.callsOf("quorin_api_request")).toHaveLength(asked);
  stop();
  vi.useRealTimers();
});
