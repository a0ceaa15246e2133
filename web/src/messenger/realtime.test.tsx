import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { syncStatusStore } from "../api/syncStatus";
import { installFakeShell } from "../test/fakeShell";
import {
  isPersonalRealtimeSession,
  parsePersonalRealtimeEvent,
  publishPersonalRealtime,
  sendPersonalRealtimeActivity,
  subscribePersonalRealtime,
  usePersonalRealtime,
  usePersonalTypingPresence,
} from "./realtime";

const base = {
  contract: "quorin-personal-realtime/v1",
  eventId: "evt_1",
  type: "personal.message.created",
  conversationId: "c_1",
  messageId: "m_1",
  occurredAtUtc: "2026-12-16T02:00:00Z",
};
const body = (overrides: Record<string, unknown>) => JSON.stringify({ ...base, ...overrides });

test.each<[string, string, boolean]>([
  ["a message event", body({}), true],
  ["a typing event without message id", body({ type: "personal.typing.started", messageId: undefined }), true],
  ["a typing event with a null message id", body({ type: "personal.typing.stopped", messageId: null }), true],
  ["a typing event with a message id", body({ type: "personal.typing.started" }), false],
  ["a read event without message id", body({ type: "personal.message.read", messageId: undefined }), false],
  ["a reaction without message id", body({ type: "personal.reaction.changed", messageId: null }), false],
  ["an unknown type", body({ type: "personal.message.pinned" }), false],
  ["another contract", body({ contract: "quorin-personal-realtime/v2" }), false],
  ["an extra key", body({ text: "Hallo" }), false],
  ["a short event id", body({ eventId: "e1" }), false],
  ["a conversation id with a slash", body({ conversationId: "c/1" }), false],
  ["a time that does not parse", body({ occurredAtUtc: "gestern" }), false],
  ["an array", JSON.stringify([base]), false],
  ["null", "null", false],
  ["not JSON", "{", false],
  ["2048 characters", body({}).padEnd(2048, " "), true],
  ["2049 characters", body({}).padEnd(2049, " "), false],
])("parsePersonalRealtimeEvent: %s", (_name, text, ok) => {
  expect(parsePersonalRealtimeEvent(text) !== null).toBe(ok);
});

test("the personal user-name form", () => {
  const session = (username: string) => ({
    domain: "d",
    service: "s",
    resource: "r",
    password: "p",
    username,
    expiresAtUtc: new Date(Date.now() + 60_000).toISOString(),
  });
  expect(isPersonalRealtimeSession(session(`mp-anna7-${"a".repeat(32)}`))).toBe(true);
  expect(isPersonalRealtimeSession(session(`mp--${"a".repeat(32)}`))).toBe(false);
  expect(isPersonalRealtimeSession(session(`mp-Anna-${"a".repeat(32)}`))).toBe(false);
  expect(isPersonalRealtimeSession(session(`ws-anna-${"a".repeat(32)}`))).toBe(false);
  expect(isPersonalRealtimeSession(session(`mp-anna-${"a".repeat(31)}`))).toBe(false);
});

test("listeners run in the order added and leave again", () => {
  const seen: string[] = [];
  const a = (e: unknown) => seen.push(`a:${e === null ? "reconcile" : "event"}`);
  const offA = subscribePersonalRealtime(a);
  const offB = subscribePersonalRealtime(() => seen.push("b"));
  publishPersonalRealtime(null);
  offA();
  publishPersonalRealtime(parsePersonalRealtimeEvent(body({})));
  offB();
  expect(seen).toEqual(["a:reconcile", "b", "b"]);
});

test("the session and activity routes go to the command directly, outside the sync status", async () => {
  const shell = installFakeShell({ quorin_api_request: {} });
  const before = JSON.stringify(syncStatusStore.getSnapshot());
  await sendPersonalRealtimeActivity("c 1", "typing.started");
  const { unmount, rerender } = renderHook(({ on, user }) => usePersonalRealtime(on, user), {
    initialProps: { on: false, user: "u1" },
  });
  expect(shell.callsOf("quorin_api_request")).toHaveLength(1);
  rerender({ on: true, user: "u1" });
  await act(async () => undefined);
  expect(shell.callsOf("quorin_api_request").map((c) => c.args)).toEqual([
    { request: { method: "POST", path: "/api/mobile/messenger/conversations/c%201/realtime-activity", body: { activity: "typing.started" } } },
    { request: { method: "POST", path: "/api/mobile/messenger/realtime-session", body: {} } },
  ]);
  expect(JSON.stringify(syncStatusStore.getSnapshot())).toBe(before);
  unmount();
});

describe("typing and presence", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const activities = (shell: ReturnType<typeof installFakeShell>) =>
    shell.callsOf("quorin_api_request").map((c) => ((c.args?.request as { body: { activity: string } }).body.activity));

  test("started every 3 s while typing, stopped after the pause, presence on opening and every 30 s", async () => {
    const shell = installFakeShell({ quorin_api_request: {} });
    const { rerender, unmount } = renderHook(({ text }) => usePersonalTypingPresence(true, "c_1", text), {
      initialProps: { text: "" },
    });
    expect(activities(shell)).toEqual(["presence.changed"]);
    rerender({ text: "H" });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(activities(shell)).toEqual(["presence.changed", "typing.started"]);
    for (const text of ["Ha", "Hal", "Hall", "Hallo"]) {
      rerender({ text });
      await act(() => vi.advanceTimersByTimeAsync(1000));
    }
    expect(activities(shell).filter((a) => a === "typing.started")).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(activities(shell).at(-1)).toBe("typing.stopped");
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(activities(shell).filter((a) => a === "presence.changed")).toHaveLength(2);
    rerender({ text: "Hallo!" });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    unmount();
    expect(activities(shell).slice(-2)).toEqual(["typing.started", "typing.stopped"]);
  });

  test("the peer types until a stop, the reconcile signal or 5 s of silence; an invalid id sends nothing", async () => {
    const shell = installFakeShell({ quorin_api_request: {} });
    const { result, rerender } = renderHook(({ id }) => usePersonalTypingPresence(true, id, ""), {
      initialProps: { id: "c_1" },
    });
    const typing = (type: string, conversationId = "c_1") =>
      act(() => publishPersonalRealtime(parsePersonalRealtimeEvent(body({ type, conversationId, messageId: undefined }))));
    typing("personal.typing.started", "c_2");
    expect(result.current).toBe(false);
    typing("personal.typing.started");
    expect(result.current).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(4999));
    expect(result.current).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(result.current).toBe(false);
    typing("personal.typing.started");
    act(() => publishPersonalRealtime(null));
    expect(result.current).toBe(false);
    const sent = shell.calls.length;
    rerender({ id: "c" });
    await act(() => vi.advanceTimersByTimeAsync(40_000));
    expect(shell.calls.length).toBe(sent);
  });
});
