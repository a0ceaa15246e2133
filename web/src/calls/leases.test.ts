import { describe, expect, test, vi } from "vitest";
import { callErrorText, FetchJsonError, fetchJson } from "./fetchJson";
import {
  CallControlTokenLease,
  MediaTokenLease,
  readTokenExpiry,
  resolveMediaExpiry,
  rotateMediaAuthorization,
  type CallControlLeaseSettings,
  type MediaAuthority,
} from "./leases";

/** A clock with timers that run only when the test advances it. */
function fakeClock(start = Date.parse("2026-01-01T10:00:00Z")) {
  let now = start;
  let next = 1;
  const timers = new Map<number, { at: number; run: () => void }>();
  return {
    now: () => now,
    setTimer: (run: () => void, ms: number) => {
      const id = next++;
      timers.set(id, { at: now + ms, run });
      return id;
    },
    clearTimer: (id: unknown) => void timers.delete(id as number),
    /** Waits of the armed timers, relative to now. */
    pending: () => [...timers.values()].map((t) => t.at - now).sort((a, b) => a - b),
    async advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].run();
        await flush();
      }
      now = end;
      await flush();
    },
  };
}
const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

const b64url = (value: object) => btoa(JSON.stringify(value)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const jwt = (exp: number) => `h.${b64url({ exp, sub: "p1" })}.sig`;
const identity = { callId: "call_1", roomId: "room_1", participantId: "p1", participantType: "user" };
const iso = (ms: number) => new Date(ms).toISOString();

function answer(clock: { now: () => number }, over: Record<string, unknown> = {}) {
  return {
    contract: "call-control-auth-refresh-v1",
    tokenType: "Bearer",
    token: " next-token ",
    expiresAtUtc: iso(clock.now() + 10 * 60_000),
    ...identity,
    participantType: "USER",
    ...over,
  };
}

function ccLease(clock: ReturnType<typeof fakeClock>, over: Partial<CallControlLeaseSettings> = {}) {
  return new CallControlTokenLease({
    initialToken: jwt(Math.floor(clock.now() / 1000) + 600),
    identity,
    refreshToken: vi.fn(async () => answer(clock)),
    now: clock.now,
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
    ...over,
  });
}

describe("readTokenExpiry", () => {
  test.each([
    ["a readable exp", jwt(1_800_000_000), 1_800_000_000_000],
    ["no payload", "opaque", null],
    ["payload not JSON", "h.bm90LWpzb24.s", null],
    ["exp not a number", `h.${b64url({ exp: "soon" })}.s`, null],
  ])("%s", (_name, token, expected) => expect(readTokenExpiry(token)).toBe(expected));
});

describe("call-control lease schedule", () => {
  test("a token whose exp lies 10 minutes ahead is renewed 60 s before it", () => {
    const clock = fakeClock();
    ccLease(clock);
    expect(clock.pending()).toEqual([540_000]);
  });

  test.each([
    ["30 s before expiry", -30_000, 570_000],
    ["3 minutes before expiry: the skew wins", -180_000, 540_000],
    ["after the expiry: capped at expiry - 1 s", 30_000, 599_000],
  ])("refreshAfterUtc %s", async (_name, offset, wait) => {
    const clock = fakeClock();
    const refreshToken = vi.fn(async () =>
      answer(clock, { refreshAfterUtc: iso(clock.now() + 600_000 + offset) }),
    );
    const lease = ccLease(clock, { refreshToken });
    await expect(lease.getTokenValue(true)).resolves.toBe("next-token");
    expect(clock.pending()).toEqual([wait]);
  });

  test("a blank initial token is refused", () => {
    const clock = fakeClock();
    expect(() => ccLease(clock, { initialToken: "  " })).toThrow("Call-control token lease requires an initial token.");
  });

  test("unknown expiry: renewed after 5 s, not handed out unrenewed, and a failure reports expiry at once", async () => {
    const clock = fakeClock();
    const onExpired = vi.fn();
    const refreshToken = vi.fn().mockRejectedValue(new Error("offline"));
    const lease = ccLease(clock, { initialToken: "opaque", refreshToken, onExpired });
    expect(clock.pending()).toEqual([5000]);
    await expect(lease.getTokenValue()).rejects.toThrow("offline");
    expect(refreshToken).toHaveBeenCalledWith("opaque");
    expect(onExpired).toHaveBeenCalledTimes(1);
    await expect(lease.getTokenValue()).rejects.toThrow("offline");
    expect(onExpired).toHaveBeenCalledTimes(1);
  });

  test("an answer for another room fails naming roomId, keeps the old token and retries within 5 s", async () => {
    const clock = fakeClock();
    const onRefreshError = vi.fn();
    const refreshToken = vi.fn(async () => answer(clock, { roomId: "room_2" }));
    const lease = ccLease(clock, { refreshToken, onRefreshError });
    const initial = jwt(Math.floor(clock.now() / 1000) + 600);
    await expect(lease.getTokenValue(true)).rejects.toThrow("Call-control refresh identity mismatch for roomId.");
    expect(onRefreshError).toHaveBeenCalledTimes(1);
    expect(await lease.getTokenValue()).toBe(initial);
    expect(clock.pending()).toEqual([5000]);
    // 2.5 s before expiry the retry comes 1 s before it.
    await clock.advance(597_500);
    await expect(lease.getTokenValue(true)).rejects.toThrow("roomId");
    expect(clock.pending()).toEqual([1500]);
  });

  test.each([
    [{ contract: "v2" }, "Call-control refresh returned an unsupported contract."],
    [{ tokenType: "mac" }, "Call-control refresh returned an unsupported contract."],
    [{ token: " " }, "Call-control refresh returned an invalid token lease."],
    [{ expiresAtUtc: "soon" }, "Call-control refresh returned an invalid token lease."],
    [{ participantId: "p2" }, "Call-control refresh identity mismatch for participantId."],
  ])("answer %o is refused", async (over, message) => {
    const clock = fakeClock();
    const lease = ccLease(clock, { refreshToken: async () => answer(clock, over) });
    await expect(lease.getTokenValue(true)).rejects.toThrow(message);
  });

  test("two forced callers at once make one refresh; a disposed lease refuses", async () => {
    const clock = fakeClock();
    const onToken = vi.fn();
    const refreshToken = vi.fn(async () => answer(clock));
    const lease = ccLease(clock, { refreshToken, onToken });
    const [a, b] = await Promise.all([lease.getTokenValue(true), lease.getTokenValue(true)]);
    expect([a, b]).toEqual(["next-token", "next-token"]);
    expect(refreshToken).toHaveBeenCalledTimes(1);
    expect(onToken).toHaveBeenCalledTimes(1);
    lease.dispose();
    expect(clock.pending()).toEqual([]);
    await expect(lease.getTokenValue()).rejects.toThrow("Call-control token lease is disposed.");
  });

  test("a renewal that finishes after disposal changes nothing", async () => {
    const clock = fakeClock();
    let release: (v: unknown) => void = () => undefined;
    const onToken = vi.fn();
    const lease = ccLease(clock, { refreshToken: () => new Promise((r) => (release = r)) as never, onToken });
    const pending = lease.getTokenValue(true);
    lease.dispose();
    release(answer(clock));
    await expect(pending).rejects.toThrow("Call-control token lease is disposed.");
    expect(onToken).not.toHaveBeenCalled();
    expect(clock.pending()).toEqual([]);
  });
});

function authority(clock: { now: () => number }, over: Partial<MediaAuthority> = {}): MediaAuthority {
  return {
    token: "media-1",
    expiresAtUtc: iso(clock.now() + 10 * 60_000),
    callId: "call_1",
    roomId: "room_1",
    role: "user",
    mediaSessionId: "ms_1",
    iceServers: [{ urls: ["turns:turn.example:443"] }],
    mediaPermissions: ["publish"],
    ...over,
  };
}

describe("media lease", () => {
  test("ICE servers that expire first set the renewal one minute before them", () => {
    const clock = fakeClock();
    new MediaTokenLease({
      initialToken: authority(clock, { iceServersExpiresAtUtc: iso(clock.now() + 4 * 60_000) }),
      fetchToken: vi.fn(),
      resolveExpiresAtUtc: resolveMediaExpiry,
      now: clock.now,
      setTimer: clock.setTimer,
      clearTimer: clock.clearTimer,
    });
    // Renewal 60 s before the ICE expiry; the expiry timer at the ICE expiry.
    expect(clock.pending()).toEqual([180_000, 240_000]);
  });

  test("a renewal that arrives after the lease expired is refused and does not revive it", async () => {
    const clock = fakeClock();
    let release: (v: MediaAuthority) => void = () => undefined;
    const onExpired = vi.fn();
    const onToken = vi.fn();
    const lease = new MediaTokenLease({
      initialToken: authority(clock, { expiresAtUtc: iso(clock.now() + 30_000) }),
      fetchToken: () => new Promise((r) => (release = r)),
      onExpired,
      onToken,
      now: clock.now,
      setTimer: clock.setTimer,
      clearTimer: clock.clearTimer,
    });
    const renewal = lease.getToken(true);
    await clock.advance(30_000);
    expect(onExpired).toHaveBeenCalledTimes(1);
    expect(onExpired.mock.calls[0][0].message).toBe("Media authorization expired before it could be refreshed.");
    release(authority(clock));
    await expect(renewal).rejects.toThrow("Media token lease expired while refreshing.");
    await expect(lease.getToken()).rejects.toThrow("Media token lease is expired.");
    expect(onToken).toHaveBeenCalledTimes(1);
    expect(onExpired).toHaveBeenCalledTimes(1);
    expect(clock.pending()).toEqual([]);
  });

  test("a wall clock moved after arrival neither cuts nor stretches the lease: its life counts on the monotonic clock", async () => {
    vi.useFakeTimers();
    try {
      for (const jump of [3_600_000, -3_600_000]) {
        const onExpired = vi.fn();
        const fetchToken = vi.fn(() => new Promise<MediaAuthority>(() => undefined));
        const lease = new MediaTokenLease({
          initialToken: authority({ now: Date.now }, { expiresAtUtc: iso(Date.now() + 120_000) }),
          fetchToken,
          onExpired,
        });
        vi.setSystemTime(Date.now() + jump);
        await vi.advanceTimersByTimeAsync(10_000);
        expect(await lease.getToken()).toMatchObject({ token: expect.any(String) });
        expect(fetchToken).not.toHaveBeenCalled();
        expect(onExpired).not.toHaveBeenCalled();
        await vi.advanceTimersByTimeAsync(110_000);
        expect(onExpired).toHaveBeenCalledTimes(1);
        lease.dispose();
      }
    } finally {
      vi.useRealTimers();
    }
  });

  test("refused records: the creation fails, a renewal failure retries within the remaining time", async () => {
    const clock = fakeClock();
    const base = { now: clock.now, setTimer: clock.setTimer, clearTimer: clock.clearTimer };
    expect(() => new MediaTokenLease({ ...base, initialToken: authority(clock, { token: "" }), fetchToken: vi.fn() })).toThrow(
      "Media token endpoint returned an empty token.",
    );
    expect(
      () => new MediaTokenLease({ ...base, initialToken: authority(clock, { expiresAtUtc: iso(clock.now() - 1) }), fetchToken: vi.fn() }),
    ).toThrow("Media token endpoint returned an invalid or expired token.");
    const validateToken = (a: MediaAuthority) => {
      if (a.roomId !== "room_1") throw new Error("Media token identity does not match the active call participant.");
    };
    const onRefreshError = vi.fn();
    const lease = new MediaTokenLease({
      ...base,
      initialToken: authority(clock, { expiresAtUtc: iso(clock.now() + 3000) }),
      fetchToken: async () => authority(clock, { roomId: "room_9" }),
      validateToken,
      onRefreshError,
    });
    await expect(lease.getToken(true)).rejects.toThrow("Media token identity does not match the active call participant.");
    expect(onRefreshError).toHaveBeenCalledTimes(1);
    expect(clock.pending()).toEqual([3000, 3000]);
    lease.dispose();
    expect(clock.pending()).toEqual([]);
    await expect(lease.getToken()).rejects.toThrow("Media token lease is disposed.");
  });

  test.each([
    [{ expiresAtUtc: "x" }, "Media authorization returned an invalid token expiry."],
    [{ iceServersExpiresAtUtc: "x" }, "Media authorization returned an invalid ICE-server expiry."],
  ])("resolveMediaExpiry %o", (over, message) => {
    expect(() => resolveMediaExpiry(authority(fakeClock(), over as Partial<MediaAuthority>))).toThrow(message);
  });
});

describe("media rotation", () => {
  function joinedCall(reply: (data: any) => unknown) {
    const transport = () => ({ updateIceServers: vi.fn(async () => undefined), restartIce: vi.fn(async () => undefined) });
    const send = transport();
    const recv = transport();
    const request = vi.fn(async (_method: string, data: any) => reply(data));
    return { call: { pvcCall: { _request: request, peer: { _sendTransport: send, _recvTransport: recv }, call: { turn: { servers: [] } } } }, send, recv, request };
  }
  const okReply = (data: any) => ({ restartRequestId: data.restartRequestId, transportId: `t-${data.dir}`, iceParameters: { usernameFragment: "u", password: "p" } });
  const gatewayAnswer = (a: MediaAuthority) => ({
    contract: "gateway-media-reauthorization-v1",
    callId: a.callId,
    roomId: a.roomId,
    participantId: "p1",
    mediaSessionId: a.mediaSessionId,
    expiresAtUtc: iso(Date.now() + 60_000),
  });

  test("the gateway refresh is retried twice, then ICE restarts on send and then recv", async () => {
    const a = authority({ now: Date.now }, { iceServersExpiresAtUtc: iso(Date.now() + 120_000) });
    const { call, send, recv, request } = joinedCall(okReply);
    const waits: number[] = [];
    const fetchJson = vi
      .fn()
      .mockRejectedValueOnce(new Error("Request failed with status 502"))
      .mockRejectedValueOnce(new Error("Request failed with status 502"))
      .mockResolvedValue(gatewayAnswer(a));
    await rotateMediaAuthorization({
      call,
      authority: a,
      participantId: "p1",
      backendEndpoint: "https://media.calls.quorin.app/base//",
      fetchJson,
      wait: async (ms) => void waits.push(ms),
      createRequestId: (dir) => `web-${dir}-1`,
    });
    expect(fetchJson).toHaveBeenCalledTimes(3);
    expect(fetchJson.mock.calls[0][0]).toBe("https://media.calls.quorin.app/v1/video-sdk/calls/call_1/gateway-authorization/refresh");
    expect(fetchJson.mock.calls[0][1]).toMatchObject({ method: "POST", body: "{}", headers: { Authorization: "Bearer media-1" } });
    expect(waits.slice(0, 3)).toEqual([0, 250, 750]);
    expect(request.mock.calls.map((c) => c[1].dir)).toEqual(["send", "recv"]);
    expect(send.restartIce.mock.invocationCallOrder[0]).toBeLessThan(recv.updateIceServers.mock.invocationCallOrder[0]);
    expect(send.updateIceServers).toHaveBeenCalledWith({ iceServers: a.iceServers });
    expect(call.pvcCall.call.turn).toEqual({ servers: a.iceServers, expiresAtUtc: a.iceServersExpiresAtUtc });
  });

  test("three gateway failures fail with the last text", async () => {
    const a = authority({ now: Date.now });
    const fetchJson = vi.fn().mockRejectedValueOnce(new Error("first")).mockRejectedValueOnce(new Error("second")).mockRejectedValue(new Error("third"));
    await expect(
      rotateMediaAuthorization({ call: joinedCall(okReply).call, authority: a, participantId: "p1", backendEndpoint: "https://m", fetchJson, wait: async () => undefined }),
    ).rejects.toThrow("third");
  });

  test("a mismatched ICE restart answer is retried with the same id; three mismatches fail", async () => {
    const a = authority({ now: Date.now });
    const { call, request, send } = joinedCall((data) => ({ ...okReply(data), restartRequestId: "other" }));
    await expect(
      rotateMediaAuthorization({
        call,
        authority: a,
        participantId: "p1",
        backendEndpoint: "https://m",
        fetchJson: async () => gatewayAnswer(a),
        wait: async () => undefined,
      }),
    ).rejects.toThrow("ICE restart returned an invalid or mismatched response.");
    const ids = request.mock.calls.map((c) => c[1].restartRequestId);
    expect(ids).toHaveLength(3);
    expect(new Set(ids).size).toBe(1);
    expect(ids[0]).toMatch(/^web-send-/);
    expect(send.restartIce).not.toHaveBeenCalled();
  });

  test.each([
    [{ mediaSessionId: " " }, {}, "Media authorization rotation requires an owner-bound media token."],
    [{ expiresAtUtc: iso(Date.now() - 1000) }, {}, "Media authorization expired before transport rotation."],
    [{}, { participantId: "p2" }, "Gateway authorization rotation returned a mismatched media identity."],
    [{}, { expiresAtUtc: "later" }, "Gateway authorization rotation returned an invalid expiry."],
  ])("refusals %#", async (authOver, gatewayOver, message) => {
    const a = authority({ now: Date.now }, authOver as Partial<MediaAuthority>);
    await expect(
      rotateMediaAuthorization({
        call: joinedCall(okReply).call,
        authority: a,
        participantId: "p1",
        backendEndpoint: "https://m",
        fetchJson: async () => ({ ...gatewayAnswer(a), ...gatewayOver }),
        wait: async () => undefined,
      }),
    ).rejects.toThrow(message);
  });
});

describe("fetchJson and callErrorText", () => {
  test("Accept comes first and may be replaced; a failure carries status and body", async () => {
    const seen: Headers[] = [];
    vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
      seen.push(new Headers(init.headers));
      return new Response(JSON.stringify({ title: "Conflict", detail: " taken " }), { status: 409, headers: { "content-type": "application/problem+json" } });
    });
    try {
      const failure = await fetchJson("https://x/y", { headers: { accept: "text/plain" } }).catch((e) => e);
      expect(failure).toBeInstanceOf(FetchJsonError);
      expect(failure.message).toBe("Request failed with status 409");
      expect(failure.status).toBe(409);
      expect(seen[0].get("accept")).toBe("text/plain");
      expect(callErrorText(failure, "fallback")).toBe("Conflict taken");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test("a success without a JSON body gives an empty object", async () => {
    vi.stubGlobal("fetch", async () => new Response("not json", { status: 200, headers: { "content-type": "text/plain" } }));
    try {
      await expect(fetchJson("https://x")).resolves.toEqual({});
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test.each([
    ["details with only a detail", new FetchJsonError("Request failed with status 409", 409, { detail: "busy" }), "busy"],
    ["a failure without details", new FetchJsonError("Request failed with status 503", 503, undefined), "Request failed with status 503"],
    ["an English lease text", new Error("Media token lease is expired."), "Media token lease is expired."],
    ["an event payload", { title: "Kein Guthaben", technicalDetails: "E42" }, "Kein Guthaben E42"],
    ["an empty payload", {}, "Fallback"],
    ["a native command's plain text", "Die Quorin-Sitzung ist abgelaufen.", "Fallback"],
  ])("callErrorText: %s", (_name, failure, expected) => expect(callErrorText(failure, "Fallback")).toBe(expected));
});
