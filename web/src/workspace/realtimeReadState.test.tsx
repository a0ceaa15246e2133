import { act, render, renderHook, waitFor } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  dispatchWorkspaceRealtime,
  parseWorkspaceRealtimeEvent,
  subscribeWorkspaceRealtime,
  subscribeWorkspaceRealtimeCatchUp,
  useWorkspaceRealtime,
  workspaceRealtimeRegistrySize,
  type WorkspaceRealtimeEvent,
} from "./realtime";
import { conversationReadStateEvent, useReadMarker, useUnreadCounts, validateReadState } from "./readState";
import type { RealtimeClient, RealtimeTransport } from "../chat/realtime/transport";
import { realtimeXmppDomain } from "../config";

const base = { contract: "quorin-realtime/v1", eventId: "ev-1", workspaceId: "ws-a", occurredAtUtc: "2026-01-01T10:00:00Z" };
const created = { ...base, type: "message.created", channelId: "ch-1", messageId: "msg-1" };

describe("notice parser", () => {
  test.each<[string, unknown, boolean]>([
    ["a message notice", created, true],
    ["a typing notice", { ...base, type: "typing.changed", channelId: "ch-1" }, true],
    ["a presence notice", { ...base, type: "presence.changed" }, true],
    ["an extra key", { ...created, text: "hallo" }, false],
    ["another workspace", { ...created, workspaceId: "ws-b" }, false],
    ["typing with a message id", { ...base, type: "typing.changed", channelId: "ch-1", messageId: "msg-1" }, false],
    ["presence with a channel", { ...base, type: "presence.changed", channelId: "ch-1" }, false],
    ["a message without its id", { ...base, type: "message.created", channelId: "ch-1" }, false],
    ["an event id of two characters", { ...created, eventId: "ab" }, false],
    ["an event id with a slash", { ...created, eventId: "ev/1" }, false],
    ["a channel id that is a number", { ...created, channelId: 12345 }, false],
    ["a null message id", { ...created, messageId: null }, false],
    ["another contract", { ...created, contract: "quorin-realtime/v2" }, false],
    ["an unknown type", { ...created, type: "message.deleted" }, false],
    ["a time that does not parse", { ...created, occurredAtUtc: "soon" }, false],
    ["an array", [created], false],
  ])("%s", (_name, value, ok) => {
    expect(parseWorkspaceRealtimeEvent(JSON.stringify(value), "ws-a") !== null).toBe(ok);
  });

  test("text that is not JSON and an invalid session workspace yield none", () => {
    expect(parseWorkspaceRealtimeEvent("{", "ws-a")).toBeNull();
    expect(parseWorkspaceRealtimeEvent(JSON.stringify({ ...created, workspaceId: "w" }), "w")).toBeNull();
  });
});

test("the bus calls a workspace's listeners in order, and the last unsubscribe drops the workspace", () => {
  const seen: string[] = [];
  const before = workspaceRealtimeRegistrySize();
  let offSecond = () => undefined as void;
  const offFirst = subscribeWorkspaceRealtime("ws-q", () => {
    seen.push("first");
    offSecond();
  });
  offSecond = subscribeWorkspaceRealtime("ws-q", () => seen.push("second"));
  const offOther = subscribeWorkspaceRealtime("ws-r", () => seen.push("other"));
  const event = { ...created, workspaceId: "ws-q" } as WorkspaceRealtimeEvent;
  dispatchWorkspaceRealtime(event);
  dispatchWorkspaceRealtime(event);
  expect(seen).toEqual(["first", "first"]);
  expect(workspaceRealtimeRegistrySize()).toBe(before + 2);
  offFirst();
  offOther();
  expect(workspaceRealtimeRegistrySize()).toBe(before);
});

describe("realtime session", () => {
  test("no session in personal mode or without the native host; a switch stops the old session first", async () => {
    const request = vi.fn(() => new Promise<unknown>(() => undefined));
    const { rerender, unmount } = renderHook(({ id, native }) => useWorkspaceRealtime(id, native, request), {
      initialProps: { id: "", native: true },
    });
    rerender({ id: "ws-a", native: false });
    expect(request).not.toHaveBeenCalled();
    rerender({ id: "ws-a", native: true });
    await waitFor(() => expect(request).toHaveBeenCalledWith("ws-a", "POST", "/api/workspaces/v1/ws-a/realtime-session", {}));
    rerender({ id: "ws-b", native: true });
    await waitFor(() => expect(request).toHaveBeenCalledWith("ws-b", "POST", "/api/workspaces/v1/ws-b/realtime-session", {}));
    unmount();
  });
});

describe("catch-ups while the channel is down", () => {
  const workspaceSession = () => ({
    domain: realtimeXmppDomain,
    service: `wss://${realtimeXmppDomain}/xmpp-websocket`,
    resource: "desk_01",
    username: `mr-anna-${"0".repeat(32)}`,
    password: "f".repeat(64),
    expiresAtUtc: new Date(Date.now() + 600_000).toISOString(),
  });
  class Client implements RealtimeClient {
    handlers = new Map<string, (() => void)[]>();
    on(event: string, handler: () => void) {
      this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
    }
    emit(event: string) {
      for (const handler of this.handlers.get(event) ?? []) handler();
    }
    disableReconnect() {}
    sendPresence() {
      return Promise.resolve();
    }
    start() {
      return Promise.resolve();
    }
    stop() {
      return Promise.resolve();
    }
  }

  test("every failed reconnect attempt and the return ask for a catch-up; a connected channel asks for none", async () => {
    vi.useFakeTimers();
    vi.spyOn(Math, "random").mockReturnValue(0);
    let refuse = true;
    const request = vi.fn(async () => {
      if (refuse) throw "[workspace-http-status:503] Echtzeit nicht verfügbar.";
      return workspaceSession();
    });
    const clients: Client[] = [];
    const transport: RealtimeTransport = { createClient: () => (clients.push(new Client()), clients.at(-1)!) };
    const catchUps: number[] = [];
    const off = subscribeWorkspaceRealtimeCatchUp("ws-a", () => catchUps.push(Date.now()));
    const start = Date.now();
    const view = renderHook(() => useWorkspaceRealtime("ws-a", true, request, async () => transport));
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(() => vi.advanceTimersByTimeAsync(1000 + 2000));
    expect(catchUps.map((t) => t - start)).toEqual([0, 1000, 3000]);
    refuse = false;
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(clients).toHaveLength(1);
    act(() => clients[0].emit("online"));
    expect(catchUps).toHaveLength(4);
    await act(() => vi.advanceTimersByTimeAsync(120_000));
    expect(catchUps).toHaveLength(4);
    act(() => clients[0].emit("disconnect"));
    expect(catchUps).toHaveLength(5);
    view.unmount();
    off();
  });

  test("a window shown again catches up after it reconnects; while hidden it reads nothing", async () => {
    let hidden = false;
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
    const request = vi.fn(async () => workspaceSession());
    const clients: Client[] = [];
    const transport: RealtimeTransport = { createClient: () => (clients.push(new Client()), clients.at(-1)!) };
    let catchUps = 0;
    const off = subscribeWorkspaceRealtimeCatchUp("ws-a", () => (catchUps += 1));
    const view = renderHook(() => useWorkspaceRealtime("ws-a", true, request, async () => transport));
    await act(async () => undefined);
    act(() => clients[0].emit("online"));
    expect(catchUps).toBe(0);
    hidden = true;
    act(() => document.dispatchEvent(new Event("visibilitychange")));
    expect(catchUps).toBe(0);
    hidden = false;
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    expect(clients).toHaveLength(2);
    expect(catchUps).toBe(0);
    act(() => clients[1].emit("online"));
    expect(catchUps).toBe(1);
    view.unmount();
    off();
  });
});

const readState = (over: Record<string, unknown> = {}) => ({
  workspaceId: "ws-a",
  channelId: "ch-1",
  membershipId: "m1",
  unreadCount: 3,
  lastReadMessageId: null,
  lastReadAtUtc: null,
  ...over,
});

test.each<[string, Record<string, unknown>, boolean]>([
  ["a matching record", {}, true],
  ["zero unread", { unreadCount: 0 }, true],
  ["another member", { membershipId: "m2" }, false],
  ["another conversation", { channelId: "ch-2" }, false],
  ["another workspace", { workspaceId: "ws-b" }, false],
  ["a negative count", { unreadCount: -1 }, false],
  ["a fractional count", { unreadCount: 1.5 }, false],
  ["a count as text", { unreadCount: "3" }, false],
])("validateReadState: %s", (_name, over, ok) => {
  const check = () => validateReadState(readState(over), "ws-a", "ch-1", "m1");
  if (ok) expect(check()).toMatchObject({ unreadCount: over.unreadCount ?? 3 });
  else expect(check).toThrow("Invalid conversation read state");
});

let visibility: DocumentVisibilityState = "visible";
beforeEach(() => {
  visibility = "visible";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  vi.spyOn(document, "hasFocus").mockImplementation(() => true);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("unread counts", () => {
  test("passes run 4 at a time; failures and invalid records count as unknown; the window event updates at once", async () => {
    const ids = Array.from({ length: 10 }, (_, i) => `ch-${i}`);
    let inFlight = 0;
    let most = 0;
    const request = vi.fn(async (_method: string, path: string) => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      await new Promise((resolve) => setTimeout(resolve, 5));
      inFlight -= 1;
      const id = decodeURIComponent(path.split("/").at(-2)!);
      if (id === "ch-3") throw "[workspace-http-status:500] kaputt";
      if (id === "ch-4") return readState({ channelId: id, membershipId: "m-other" });
      return readState({ channelId: id, unreadCount: id === "ch-0" ? 0 : 2 });
    });
    const subscribe = vi.fn(() => () => undefined);
    const { result } = renderHook(() =>
      useUnreadCounts("/api/workspaces/v1/ws-a/channels", "ws-a", "m1", ids, request as never, subscribe),
    );
    await waitFor(() => expect(Object.keys(result.current)).toHaveLength(10));
    expect(most).toBeLessThanOrEqual(4);
    expect(request).toHaveBeenCalledTimes(10);
    expect(result.current).toMatchObject({ "ch-0": 0, "ch-1": 2, "ch-3": null, "ch-4": null });
    act(() => {
      window.dispatchEvent(new CustomEvent(conversationReadStateEvent, { detail: readState({ channelId: "ch-1", unreadCount: 0 }) }));
      window.dispatchEvent(new CustomEvent(conversationReadStateEvent, { detail: readState({ channelId: "ch-2", membershipId: "m2", unreadCount: 9 }) }));
      window.dispatchEvent(new CustomEvent(conversationReadStateEvent, { detail: readState({ channelId: "ch-x", unreadCount: 9 }) }));
    });
    expect(result.current["ch-1"]).toBe(0);
    expect(result.current["ch-2"]).toBe(2);
    expect(result.current["ch-x"]).toBeUndefined();
  });

  test("rows coming into view are asked for once; the counts already read stay", async () => {
    const request = vi.fn(async (_m: string, path: string) => readState({ channelId: path.split("/").at(-2), unreadCount: 1 }));
    const { result, rerender } = renderHook(({ ids }) => useUnreadCounts("/b", "ws-a", "m1", ids, request as never, () => () => undefined), {
      initialProps: { ids: ["ch-1", "ch-2"] },
    });
    await waitFor(() => expect(result.current).toEqual({ "ch-1": 1, "ch-2": 1 }));
    rerender({ ids: ["ch-2", "ch-3"] });
    await waitFor(() => expect(result.current).toEqual({ "ch-1": 1, "ch-2": 1, "ch-3": 1 }));
    expect(request.mock.calls.map(([, path]) => path)).toEqual(["/b/ch-1/read-state", "/b/ch-2/read-state", "/b/ch-3/read-state"]);
  });

  test("a realtime notice reloads its conversation; nothing runs while hidden", async () => {
    visibility = "hidden";
    let notify: (id: string) => void = () => undefined;
    const subscribe = (_ws: string, listener: (id: string) => void) => {
      notify = listener;
      return () => undefined;
    };
    const request = vi.fn(async (_m: string, path: string) => readState({ channelId: path.split("/").at(-2) }));
    const { result } = renderHook(() => useUnreadCounts("/b", "ws-a", "m1", ["ch-1", "ch-2"], request as never, subscribe));
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(request).not.toHaveBeenCalled();
    act(() => notify("ch-2"));
    await waitFor(() => expect(result.current).toEqual({ "ch-2": 3 }));
    act(() => notify("ch-9"));
    expect(request).toHaveBeenCalledTimes(1);
  });
});

describe("read marker", () => {
  const messages = [
    { messageId: "msg-1", createdAtUtc: "2026-01-01T10:00:00Z" },
    { messageId: "msg-2", createdAtUtc: "2026-01-01T10:01:00Z" },
  ];
  const boxes: Record<string, { top: number; height: number }> = {
    list: { top: 0, height: 400 },
    "msg-1": { top: 10, height: 40 },
    "msg-2": { top: 60, height: 40 },
  };

  function Marker({ request }: { request: (m: "GET" | "PUT", p: string, b?: unknown) => Promise<unknown> }) {
    const scroll = useRef<HTMLDivElement>(null);
    const error = useReadMarker("/api/workspaces/v1/ws-a/channels/ch-1", "ws-a", "ch-1", "m1", messages, scroll, request);
    return (
      <div ref={scroll} data-box="list">
        {messages.map((m) => (
          <article key={m.messageId} data-message-id={m.messageId} data-box={m.messageId} />
        ))}
        <output>{error ?? ""}</output>
      </div>
    );
  }

  beforeEach(() => {
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const box = boxes[this.getAttribute("data-box") ?? ""] ?? { top: 0, height: 0 };
      return { top: box.top, bottom: box.top + box.height, height: box.height, width: 300, left: 0, right: 300, x: 0, y: box.top, toJSON() {} } as DOMRect;
    });
  });

  test("a failed update is repeated with its request id on the next tick, then the fresh state is announced", async () => {
    vi.useFakeTimers();
    const puts: unknown[] = [];
    let server = readState({ lastReadMessageId: "msg-1", lastReadAtUtc: "2026-01-01T10:00:00Z" });
    const request = vi.fn(async (method: string, _path: string, body?: unknown) => {
      if (method === "GET") return server;
      puts.push(body);
      if (puts.length === 1) throw "[workspace-http-status:503] später";
      server = readState({ lastReadMessageId: "msg-2", lastReadAtUtc: "2026-01-01T10:01:00Z", unreadCount: 0 });
      return null;
    });
    const announced: unknown[] = [];
    const onEvent = (event: Event) => announced.push((event as CustomEvent).detail);
    window.addEventListener(conversationReadStateEvent, onEvent);
    const view = render(<Marker request={request} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(view.container.querySelector("output")).toHaveTextContent("später");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(puts).toHaveLength(2);
    expect(puts[0]).toEqual(puts[1]);
    expect(puts[0]).toMatchObject({ lastReadMessageId: "msg-2" });
    expect(announced).toEqual([server]);
    expect(view.container.querySelector("output")).toHaveTextContent("");
    // Read up to the newest: the next tick asks nothing.
    const count = request.mock.calls.length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(request.mock.calls.length).toBe(count);
    window.removeEventListener(conversationReadStateEvent, onEvent);
  });

  test("of the rendered rows, the newest on screen with a time is marked; rows not rendered are not looked at", async () => {
    vi.useFakeTimers();
    // A long list of which three rows are rendered: the newest of them is off screen, the next has no time.
    const listed = [
      { messageId: "old-1", createdAtUtc: "2026-01-01T09:00:00Z" },
      { messageId: "msg-1", createdAtUtc: "2026-01-01T10:00:00Z" },
      { messageId: "no-time", createdAtUtc: "later" },
      { messageId: "below", createdAtUtc: "2026-01-01T10:02:00Z" },
      { messageId: "new-1", createdAtUtc: "2026-01-01T10:03:00Z" },
    ];
    Object.assign(boxes, { "no-time": { top: 110, height: 40 }, below: { top: 900, height: 40 } });
    const puts: unknown[] = [];
    const request = vi.fn(async (method: string, _path: string, body?: unknown) => {
      if (method === "PUT") puts.push(body);
      return readState();
    });
    function Windowed() {
      const scroll = useRef<HTMLDivElement>(null);
      useReadMarker("/api/workspaces/v1/ws-a/channels/ch-1", "ws-a", "ch-1", "m1", listed, scroll, request);
      return (
        <div ref={scroll} data-box="list">
          {listed.slice(1, 4).map((m) => (
            <article key={m.messageId} data-message-id={m.messageId} data-box={m.messageId} />
          ))}
        </div>
      );
    }
    render(<Windowed />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(puts[0]).toMatchObject({ lastReadMessageId: "msg-1" });
  });

  test("hidden or out of view: no position moves", async () => {
    vi.useFakeTimers();
    const request = vi.fn(async () => readState());
    visibility = "hidden";
    render(<Marker request={request} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    expect(request).not.toHaveBeenCalled();
    visibility = "visible";
    boxes["msg-1"].top = 500;
    boxes["msg-2"].top = 560;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    expect(request).not.toHaveBeenCalled();
    boxes["msg-1"].top = 10;
    boxes["msg-2"].top = 60;
  });
});
