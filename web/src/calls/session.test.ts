// @vitest-environment node
// The call session against a socket.io server and a call-control API on loopback.
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { Server as SocketServer, type Socket as ServerSocket } from "socket.io";
import { io } from "socket.io-client";
import { afterEach, describe, expect, test, vi } from "vitest";
import { callHostRefusedText, checkCallAddress, normalizeCallRuntimeConfig } from "./config";
import { fetchJson } from "./fetchJson";
import { OneToOneCallController, type CallSessionEnvironment } from "./session";

interface Seen {
  method: string;
  path: string;
  auth: string;
  body: any;
}

type Route = (req: Seen) => { status?: number; body?: unknown } | undefined;

async function startCallControl(route: Route) {
  const requests: Seen[] = [];
  const events: { event: string; payload: any; token: string }[] = [];
  const handshakes: string[] = [];
  const server: Server = createServer(async (req: IncomingMessage, res) => {
    let raw = "";
    for await (const chunk of req) raw += chunk;
    const seen = { method: req.method ?? "", path: req.url ?? "", auth: String(req.headers.authorization ?? ""), body: raw ? JSON.parse(raw) : undefined };
    requests.push(seen);
    const answer = route(seen) ?? { status: 404, body: { title: "Not found" } };
    res.writeHead(answer.status ?? 200, { "content-type": "application/json" });
    res.end(JSON.stringify(answer.body ?? {}));
  });
  const sockets = new SocketServer(server, { path: "/rt/socket.io" });
  const clients: ServerSocket[] = [];
  sockets.on("connection", (socket) => {
    const token = String(socket.handshake.auth?.token ?? "");
    handshakes.push(token);
    clients.push(socket);
    socket.onAny((event, payload) => events.push({ event, payload, token }));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    base,
    requests,
    events,
    handshakes,
    emit: (event: string, payload: unknown) => clients.forEach((c) => c.connected && c.emit(event, payload)),
    paths: () => requests.map((r) => `${r.method} ${r.path}`),
    close: async () => {
      sockets.close();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

const b64url = (value: object) => Buffer.from(JSON.stringify(value)).toString("base64url");
const jwt = (secondsAhead: number) => `h.${b64url({ exp: Math.floor(Date.now() / 1000) + secondsAhead })}.s`;
const record = (state: string, extra: Record<string, unknown> = {}) => ({ callId: "call_1", roomId: "room_1", state, ...extra });

function runtime(base: string, over: { callControl?: Record<string, unknown>; [key: string]: unknown } = {}) {
  return normalizeCallRuntimeConfig({
    callId: "call_1",
    roomId: "room_1",
    offerId: "of_1",
    mode: "audio-video",
    role: "user",
    mediaBaseUrl: base,
    capabilities: { audio: true, video: true },
    participant: { id: "u1", type: "user", displayName: "Anna", pseudo: "anna" },
    counterpart: { id: "u2", type: "User", displayName: "Mara", pseudo: "mara" },
    ...over,
    callControl: {
      baseUrl: `${base}/`,
      token: jwt(600),
      socketPath: "/rt/socket.io",
      isInitiator: true,
      autoStart: true,
      autoAcceptOnBoot: false,
      conversationId: "c_1",
      sourcePlatform: "windows",
      sourceSurface: "quorin-desktop",
      sourceChannel: "api",
      clientReferrer: "quorin-desktop",
      ...(over.callControl ?? {}),
    },
  });
}

const until = async (condition: () => unknown, what = "condition") => {
  await vi.waitFor(() => {
    if (!condition()) throw new Error(`waiting for ${what}`);
  }, { timeout: 30_000, interval: 10 });
};

class KitDouble {
  static instances: KitDouble[] = [];
  disposed = 0;
  joined: { dispose: () => void; disposed: number } | null = null;
  constructor(readonly options: any) {
    KitDouble.instances.push(this);
  }
  joinCall(): Promise<never> {
    return Promise.reject(new Error("Video call media is not available in this desktop build."));
  }
  dispose() {
    this.disposed += 1;
  }
}

function fakeStream() {
  const tracks = [
    { kind: "audio", enabled: true, stopped: false, stop() { this.stopped = true; } },
    { kind: "video", enabled: true, stopped: false, stop() { this.stopped = true; } },
  ];
  return {
    tracks,
    getTracks: () => tracks,
    getAudioTracks: () => tracks.filter((t) => t.kind === "audio"),
    getVideoTracks: () => tracks.filter((t) => t.kind === "video"),
  };
}

function environment(over: Partial<CallSessionEnvironment> = {}): CallSessionEnvironment & { kept: string[] } {
  const kept: string[] = [];
  return {
    kept,
    fetchJson,
    io,
    loadKit: async () => KitDouble as never,
    checkAddress: (address) => new URL(address),
    keepAlive: (address) => void kept.push(address),
    origin: "http://127.0.0.1",
    isOnline: () => true,
    watchPage: () => () => undefined,
    wait: async () => undefined,
    ...over,
  };
}

const open: { close: () => Promise<void> }[] = [];
const sessions: OneToOneCallController[] = [];
afterEach(async () => {
  sessions.splice(0).forEach((s) => s.leave());
  for (const server of open.splice(0)) await server.close();
  KitDouble.instances = [];
});

async function setup(route: Route, over: Parameters<typeof runtime>[1] = {}, env: Partial<CallSessionEnvironment> = {}) {
  const server = await startCallControl(route);
  open.push(server);
  const onOfferAction = vi.fn(async (action: string) => ({ offerId: "of_1", state: action }));
  const environmentUsed = environment(env);
  const session = new OneToOneCallController(runtime(server.base, over), onOfferAction, environmentUsed);
  sessions.push(session);
  return { server, session, onOfferAction, env: environmentUsed };
}

/** A call-control API whose calls follow the actions. */
const callApi: Route = (req) => {
  if (req.method === "POST" && req.path === "/v1/call-control/calls") return { body: record("created") };
  const action = /^\/v1\/call-control\/calls\/([^/]+)\/(\w+)$/.exec(req.path);
  if (!action) return undefined;
  const states: Record<string, string> = { invite: "ringing", accept: "accepted", reject: "rejected", end: "ended" };
  return { body: record(states[action[2]] ?? "created", { callId: decodeURIComponent(action[1]) }) };
};

describe("ringing", () => {
  test("an initiator with autoStart creates the call, subscribes on the socket and invites", async () => {
    const { server, session } = await setup(callApi);
    await session.start();
    await until(() => server.events.some((e) => e.event === "call:subscribe"), "subscribe");
    expect(server.paths()).toEqual(["POST /v1/call-control/calls", "POST /v1/call-control/calls/call_1/invite"]);
    const [create, invite] = server.requests;
    expect(create.body).toMatchObject({
      callId: "call_1",
      roomId: "room_1",
      offerId: "of_1",
      conversationId: "c_1",
      caller: { id: "u1" },
      callee: { id: "u2" },
      sourceSurface: "quorin-desktop",
    });
    expect(invite.auth).toMatch(/^Bearer h\./);
    expect(server.events.find((e) => e.event === "call:subscribe")?.payload).toEqual({ callId: "call_1" });
    expect(server.handshakes[0]).toBe(session.config.callControl.token);
    expect(session.getState()).toMatchObject({ kitReady: true, socketConnected: true, record: { state: "ringing" } });
  });

  test("a configuration without a call-control address ends in the launch text, not the address exception", async () => {
    const { server, session } = await setup(callApi, { callControl: { baseUrl: "" } });
    await session.start();
    expect(server.paths()).toEqual([]);
    expect(session.getState().error).toBe("Der Anruf konnte nicht gestartet werden.");
  });

  test("without autoStart nothing rings until Ring is used", async () => {
    const { server, session } = await setup(callApi, { callControl: { autoStart: false } });
    await session.start();
    expect(server.paths()).toEqual(["POST /v1/call-control/calls"]);
    await session.ring();
    expect(server.paths()).toEqual(["POST /v1/call-control/calls", "POST /v1/call-control/calls/call_1/invite"]);
  });

  test("ending while ringing declines the offer and rejects the call; the terminal answer stops the session", async () => {
    const { server, session, onOfferAction } = await setup(callApi);
    await session.start();
    expect(session.endDeclines()).toBe(true);
    await session.end();
    expect(onOfferAction).toHaveBeenCalledWith("decline");
    expect(server.paths()).toContain("POST /v1/call-control/calls/call_1/reject");
    expect(session.getState().record?.state).toBe("rejected");
    session.leave();
    // A terminal call sends no further end.
    expect(server.paths().filter((p) => p.endsWith("/end"))).toEqual([]);
  });

  test("an accepted call ends with end on both; the offer's plain-text failure shows the fallback", async () => {
    const { server, session, onOfferAction } = await setup(callApi, { callControl: { isInitiator: false, autoStart: false } });
    await session.start();
    await session.accept();
    expect(session.getState().record?.state).toBe("accepted");
    onOfferAction.mockRejectedValueOnce("Quorin API antwortete mit Status 500.");
    await session.end();
    expect(onOfferAction.mock.calls.map((c) => c[0])).toEqual(["accept", "end"]);
    expect(server.paths()).toContain("POST /v1/call-control/calls/call_1/end");
    expect(session.getState().error).toBe("Der Anrufstatus konnte nicht geändert werden.");
  });
});

describe("the stale-call rule", () => {
  const conflict = (text: string) => ({ status: 409, body: { title: "Conflict", detail: text } });

  test("a 409 for this pair ends the other call and creates once more", async () => {
    let creates = 0;
    const { server, session } = await setup((req) => {
      if (req.path === "/v1/call-control/calls" && ++creates === 1)
        return conflict("Participants are already assigned to active call 'call_old' (callKey=USER:u2|user:U1 held)");
      return callApi(req);
    }, { callControl: { autoStart: false } });
    await session.start();
    expect(server.paths()).toEqual([
      "POST /v1/call-control/calls",
      "POST /v1/call-control/calls/call_old/end",
      "POST /v1/call-control/calls",
    ]);
    expect(session.getState()).toMatchObject({ error: "", record: { callId: "call_1", state: "created" } });
  });

  test.each([
    ["another pair's key", "already assigned to active call 'call_old' (callKey=user:u1|user:u9)"],
    ["this very call", "already assigned to active call 'call_1' (callKey=user:u1|user:u2)"],
  ])("a 409 naming %s is shown as the error", async (_name, detail) => {
    const { server, session } = await setup((req) => (req.path === "/v1/call-control/calls" ? conflict(detail) : callApi(req)));
    await session.start();
    expect(server.paths()).toEqual(["POST /v1/call-control/calls"]);
    expect(session.getState().error).toBe(`Conflict ${detail}`);
  });
});

describe("socket events", () => {
  test("state, billing, presence and errors reach the session; a terminal state ends it", async () => {
    const { server, session } = await setup(callApi, { callControl: { autoStart: false } });
    await session.start();
    await until(() => server.handshakes.length === 1 && session.getState().socketConnected);
    server.emit("call:billing-error", {});
    await until(() => session.getState().billingWarning, "billing warning");
    expect(session.getState().billingWarning).toBe("Die Abrechnung konnte vorübergehend nicht bestätigt werden.");
    server.emit("call:peer-online", { participants: ["u1", "u2"] });
    await until(() => session.getState().onlineParticipants.length === 2, "presence");
    server.emit("call:error", { title: "Gegenstelle besetzt" });
    await until(() => session.getState().error, "error");
    expect(session.getState().error).toBe("Gegenstelle besetzt");
    server.emit("call:state", record("ended"));
    await until(() => session.getState().record?.state === "ended", "terminal state");
    expect(session.getState().billingWarning).toBe("");
    session.leave();
    expect(server.events.filter((e) => e.event === "call:end")).toEqual([]);
  });

  test("records of another call leave the current call as it is", async () => {
    const { server, session } = await setup(callApi, { callControl: { autoStart: false } });
    await session.start();
    await until(() => session.getState().socketConnected);
    server.emit("call:invited", record("ringing", { callId: "call_2", roomId: "room_2" }));
    server.emit("call:state", record("ended", { callId: "call_2", roomId: "room_2" }));
    server.emit("call:ended", record("ended", { callId: "call_2" }));
    server.emit("call:peer-online", { participants: ["u1"] });
    await until(() => session.getState().onlineParticipants.length === 1, "a later event");
    expect(session.getState().record).toMatchObject({ callId: "call_1", state: "created" });
    await session.ring();
    expect(server.paths().at(-1)).toBe("POST /v1/call-control/calls/call_1/invite");
    server.emit("call:accepted", record("accepted"));
    await until(() => session.getState().record?.state === "accepted", "the current call's record");
    session.leave();
  });

  test("a renewed call-control token reconnects the socket with it", async () => {
    const initial = jwt(61);
    const { server, session } = await setup(
      (req) =>
        req.path === "/v1/call-control/auth/refresh"
          ? {
              body: {
                contract: "call-control-auth-refresh-v1",
                tokenType: "bearer",
                token: "renewed-token",
                expiresAtUtc: new Date(Date.now() + 600_000).toISOString(),
                callId: "call_1",
                roomId: "room_1",
                participantId: "u1",
                participantType: "user",
              },
            }
          : callApi(req),
      { callControl: { autoStart: false, token: initial } },
    );
    await session.start();
    await until(() => server.handshakes.includes("renewed-token"), "reconnection with the new token");
    const refresh = server.requests.find((r) => r.path === "/v1/call-control/auth/refresh");
    expect(refresh?.body).toEqual({ callId: "call_1" });
    expect(refresh?.auth).toBe(`Bearer ${initial}`);
    await session.ring();
    expect(server.requests.at(-1)?.auth).toBe("Bearer renewed-token");
    // A renewal that lands while the first socket still connects makes that connection the renewed one:
    // one subscribe then, two otherwise; the last always carries the renewed token.
    await until(
      () => server.events.some((e) => e.event === "call:subscribe" && e.token === "renewed-token"),
      "a subscribe under the renewed token",
    );
    expect(server.events.filter((e) => e.event === "call:subscribe").at(-1)?.token).toBe("renewed-token");
  });

  test("leaving sends call:end and the end request once per call", async () => {
    const { server, session, env } = await setup(callApi, { callControl: { autoStart: false } });
    let exit: () => void = () => undefined;
    env.watchPage = (handlers) => {
      exit = handlers.exit;
      return () => undefined;
    };
    await session.start();
    await until(() => session.getState().socketConnected);
    exit();
    exit();
    expect(env.kept).toEqual([`${server.base}/v1/call-control/calls/call_1/end`]);
    session.leave();
    await until(() => server.events.some((e) => e.event === "call:end"), "call:end");
    expect(server.events.filter((e) => e.event === "call:end").map((e) => e.payload)).toEqual([{ callId: "call_1" }]);
    expect(server.paths().filter((p) => p.endsWith("/end"))).toEqual([]);
  });
});

describe("addresses", () => {
  test("a call-control address off the call hosts fails the call before any token leaves", async () => {
    const requests: string[] = [];
    const env = environment({
      checkAddress: (address, kind) => checkCallAddress(address, kind),
      fetchJson: async (address) => void requests.push(address),
      io: ((...args: unknown[]) => {
        requests.push(String(args[0]));
        throw new Error("no socket expected");
      }) as never,
    });
    for (const baseUrl of ["https://calls.evil.example", "http://calls.quorin.app", "https://user:pw@calls.quorin.app"]) {
      const session = new OneToOneCallController(
        normalizeCallRuntimeConfig({ ...runtime("https://media.calls.quorin.app"), callControl: { ...runtime("x").callControl, baseUrl } }),
        async () => undefined,
        env,
      );
      sessions.push(session);
      await session.start();
      expect(session.getState().error).toBe(callHostRefusedText);
    }
    expect(requests).toEqual([]);
    expect(checkCallAddress("wss://calls.quorin.app/socket.io", "socket").hostname).toBe("calls.quorin.app");
    expect(() => checkCallAddress("wss://calls.quorin.app/x")).toThrow(callHostRefusedText);
  });
});

describe("media", () => {
  const mediaApi: Route = (req) => {
    if (req.path.endsWith("/bootstrap"))
      return {
        body: {
          call: record("ringing"),
          backendEndpoints: ["http://127.0.0.1:1/media"],
          preferredVideoCodec: "VP9",
          mediaToken: {
            token: "media-1",
            expiresAtUtc: new Date(Date.now() + 600_000).toISOString(),
            callId: "call_1",
            roomId: "room_1",
            role: "User",
            mediaSessionId: "ms_1",
            iceServers: [],
            mediaPermissions: [],
          },
        },
      };
    return callApi(req);
  };

  test("without media capture the start fails with its text", async () => {
    const { session } = await setup(mediaApi, {}, { getUserMedia: undefined });
    await session.start();
    await session.startMedia();
    expect(session.getState()).toMatchObject({ error: "Mikrofon oder Kamera ist nicht verfügbar.", busy: null, mediaConnected: false });
  });

  test("a join that fails before acceptance tears the media down and shows the kit's text", async () => {
    const stream = fakeStream();
    const { session } = await setup(mediaApi, {}, { getUserMedia: async () => stream as never });
    const local = { srcObject: null as unknown };
    session.setVideoElements(local as never, { srcObject: null } as never);
    await session.start();
    await session.startMedia();
    expect(session.getState()).toMatchObject({
      error: "Video call media is not available in this desktop build.",
      mediaConnected: false,
      busy: null,
      bootstrap: null,
    });
    expect(stream.tracks.every((t) => t.stopped)).toBe(true);
    expect(local.srcObject).toBeNull();
    expect(KitDouble.instances[0].options).toMatchObject({ userId: "u1", displayName: "Anna", backendEndpoints: ["http://127.0.0.1:1/media"] });
    await expect(KitDouble.instances[0].options.token()).rejects.toThrow("Media token lease is disposed.");
    expect(KitDouble.instances[0].disposed).toBe(1);
  });

  test("the same failure on an accepted call ends the whole call", async () => {
    const { server, session } = await setup(
      (req) => (req.path.endsWith("/bootstrap") ? { body: { ...(mediaApi(req)?.body as object), call: record("accepted", { acceptedAtUtc: "2026-01-01T10:00:00Z" }) } } : mediaApi(req)),
      { callControl: { autoStart: false } },
      { getUserMedia: async () => fakeStream() as never },
    );
    session.setVideoElements({ srcObject: null } as never, { srcObject: null } as never);
    await session.start();
    await session.startMedia();
    expect(session.getState().error).toBe("Video call media is not available in this desktop build.");
    expect(server.paths()).toContain("POST /v1/call-control/calls/call_1/end");
    await until(() => server.events.some((e) => e.event === "call:end"), "call:end");
    await until(() => !session.getState().socketConnected, "socket closed");
  });

  test("End during a media start stops it silently and disposes what it created", async () => {
    let release: (s: unknown) => void = () => undefined;
    const stream = fakeStream();
    const { session } = await setup(mediaApi, {}, { getUserMedia: () => new Promise((r) => (release = r)) as never });
    session.setVideoElements({ srcObject: null } as never, { srcObject: null } as never);
    await session.start();
    const starting = session.startMedia();
    await until(() => KitDouble.instances.length === 1, "media client");
    await session.end();
    release(stream);
    await starting;
    expect(session.getState().error).toBe("");
    expect(stream.tracks.every((t) => t.stopped)).toBe(true);
    expect(KitDouble.instances[0].disposed).toBe(1);
  });

  test("going online with media flowing renews the media token; three failures end the call", async () => {
    class JoiningKit extends KitDouble {
      joinCall(): Promise<never> {
        const joined = { peers: [], on() {}, off() {}, setStream: async () => undefined, enableAudio: async () => undefined, enableVideo: async () => undefined, dispose() {} };
        return Promise.resolve(joined as never);
      }
    }
    let network: () => void = () => undefined;
    const { server, session } = await setup(
      (req) => (req.path.endsWith("/media-token") ? { status: 503, body: { title: "Media down" } } : mediaApi(req)),
      {},
      {
        loadKit: async () => JoiningKit as never,
        getUserMedia: async () => fakeStream() as never,
        watchPage: (handlers) => {
          network = handlers.network;
          return () => undefined;
        },
      },
    );
    session.setVideoElements({ srcObject: null } as never, { srcObject: null, muted: true, play: async () => undefined } as never);
    await session.start();
    await session.startMedia();
    expect(session.getState().mediaConnected).toBe(true);
    network();
    await until(() => session.getState().error, "the failed refresh");
    expect(session.getState().error).toBe("Die Anrufberechtigung ist abgelaufen.");
    expect(server.paths().filter((p) => p.endsWith("/media-token"))).toHaveLength(3);
    expect(session.getState().mediaConnected).toBe(false);
    await until(() => server.paths().includes("POST /v1/call-control/calls/call_1/end"), "the end");
  });

  test("a media token for another room is refused", async () => {
    const { session } = await setup(
      (req) => {
        const answer = mediaApi(req);
        if (req.path.endsWith("/bootstrap")) (answer?.body as any).mediaToken.roomId = "room_9";
        return answer;
      },
      {},
      { getUserMedia: async () => fakeStream() as never },
    );
    session.setVideoElements({ srcObject: null } as never, { srcObject: null } as never);
    await session.start();
    await session.startMedia();
    expect(session.getState().error).toBe("Media token identity does not match the active call participant.");
  });
});
