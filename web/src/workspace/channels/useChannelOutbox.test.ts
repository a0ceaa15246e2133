import { act, renderHook } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { WorkspaceMessageTooLongError, WorkspaceOfflineStore, WorkspaceOutboxFullError, type CachedChannelMessage } from "./offlineStore";
import {
  loadChannelMessagesWithCache,
  notReadyText,
  offlineCacheText,
  useChannelOutbox,
  type OutboxRequest,
} from "./useChannelOutbox";

let online = true;
beforeEach(() => {
  online = true;
  Object.defineProperty(navigator, "onLine", { configurable: true, get: () => online });
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const bootstrap = { workspace: { workspaceId: "ws-1" }, currentMembership: { membershipId: "m-1", userId: "u-1" } };
const path = "/api/workspaces/v1/ws-1/channels/ch-1/messages";

interface Sent {
  method: string;
  path: string;
  body: Record<string, unknown>;
}

function setup(answer: (sent: Sent) => unknown, props: { userId?: string; boot?: typeof bootstrap | null } = {}) {
  const sent: Sent[] = [];
  const request: OutboxRequest = async (method, p, body) => {
    const entry = { method, path: p, body: body as Record<string, unknown> };
    sent.push(entry);
    return answer(entry);
  };
  const errors: string[] = [];
  const view = renderHook(() => {
    const [messages, setMessages] = useState<CachedChannelMessage[]>([]);
    const outbox = useChannelOutbox({
      userId: props.userId ?? "u-1",
      activeWorkspaceId: "ws-1",
      activeChannelId: "ch-1",
      bootstrap: props.boot === undefined ? bootstrap : props.boot,
      request,
      messages,
      setMessages,
      setError: (text) => errors.push(text),
    });
    return { ...outbox, messages };
  });
  return { ...view, sent, errors };
}

const created = (sent: Sent) => ({ messageId: `srv-${sent.body.clientRequestId}`, createdAtUtc: "2026-01-01T00:00:00Z", version: 1 });

async function tick(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("sending", () => {
  test("an offline send waits, then the flush delivers it with its id and membership and caches the answer", async () => {
    online = false;
    const { result, sent } = setup(created);
    await act(() => result.current.sendMessage("  Hallo  ", null, ["f1", "f1", "f2"]));
    expect(sent).toEqual([]);
    expect(result.current.outbox).toMatchObject([{ text: "Hallo", status: "queued", attachmentFileIds: ["f1", "f2"] }]);
    const id = result.current.outbox[0].clientRequestId;
    online = true;
    await tick(3000);
    expect(sent).toEqual([
      {
        method: "POST",
        path,
        body: { text: "Hallo", parentMessageId: null, clientRequestId: id, attachmentFileIds: ["f1", "f2"], expectedMembershipId: "m-1" },
      },
    ]);
    expect(result.current.outbox).toEqual([]);
    expect(result.current.messages.map((m) => m.messageId)).toEqual([`srv-${id}`]);
    expect(new WorkspaceOfflineStore("u-1").loadMessages("ws-1", "ch-1").map((m) => m.messageId)).toEqual([`srv-${id}`]);
  });

  test("a reply is delivered but not merged into the channel's list", async () => {
    const { result, sent } = setup(created);
    await act(() => result.current.sendMessage("Antwort", "parent-1"));
    await tick(0);
    expect(sent[0].body.parentMessageId).toBe("parent-1");
    expect(result.current.outbox).toEqual([]);
    expect(result.current.messages).toEqual([]);
  });

  test("blank text without files queues nothing; a text over 8000 UTF-16 units is refused; only files queue with empty text", async () => {
    online = false;
    const { result } = setup(created);
    await act(() => result.current.sendMessage("   "));
    await expect(result.current.sendMessage("x".repeat(8001))).rejects.toBeInstanceOf(WorkspaceMessageTooLongError);
    await expect(result.current.sendMessage("😀".repeat(4000) + "x")).rejects.toBeInstanceOf(WorkspaceMessageTooLongError);
    expect(result.current.outbox).toEqual([]);
    await act(() => result.current.sendMessage(` ${"😀".repeat(4000)} `));
    await act(() => result.current.sendMessage("  ", null, ["f"]));
    expect(result.current.outbox.map((row) => row.text.length)).toEqual([8000, 0]);
  });

  test("without a bootstrap of the store's user the send is refused", async () => {
    const { result } = setup(created, { userId: "u-other" });
    await expect(result.current.sendMessage("x")).rejects.toThrow(notReadyText);
    const none = setup(created, { boot: null });
    await expect(none.result.current.sendMessage("x")).rejects.toThrow(notReadyText);
  });

  test("a full outbox rejects with WorkspaceOutboxFullError", async () => {
    online = false;
    const store = new WorkspaceOfflineStore("u-1");
    for (let i = 0; i < 200; i += 1)
      store.stage({ clientRequestId: `r${i}`, workspaceId: "ws-9", channelId: "c", text: "t", parentMessageId: null, createdAtUtc: "" });
    const { result } = setup(created);
    await expect(result.current.sendMessage("one more")).rejects.toBeInstanceOf(WorkspaceOutboxFullError);
    expect(result.current.outbox).toHaveLength(200);
  });
});

describe("failures", () => {
  test("HTTP 409 parks the row; the flush leaves it; retry sends the same id again", async () => {
    let status = 409;
    const { result, sent } = setup((s) => {
      if (status) throw `[workspace-http-status:${status}] Konflikt`;
      return created(s);
    });
    await act(() => result.current.sendMessage("x"));
    await tick(0);
    expect(result.current.outbox[0]).toMatchObject({ status: "conflict", attempts: 1 });
    await tick(120_000);
    expect(sent).toHaveLength(1);
    status = 0;
    const id = result.current.outbox[0].clientRequestId;
    await act(() => result.current.retryMessage(id));
    expect(sent.map((s) => s.body.clientRequestId)).toEqual([id, id]);
    expect(result.current.outbox).toEqual([]);
  });

  test("HTTP 503 keeps the row queued and the flush waits out the back-off", async () => {
    let fail = true;
    const { result, sent } = setup((s) => {
      if (fail) throw new Error("[workspace-http-status:503] Service Unavailable");
      return created(s);
    });
    await act(() => result.current.sendMessage("x"));
    await tick(0);
    expect(result.current.outbox[0]).toMatchObject({ status: "queued", attempts: 1, lastError: "[workspace-http-status:503] Service Unavailable" });
    await tick(2000);
    expect(sent).toHaveLength(1);
    fail = false;
    await tick(1500);
    expect(sent).toHaveLength(2);
    expect(result.current.outbox).toEqual([]);
  });

  test("a passing failure holds the later messages of its channel, also new ones; a parked row and other channels do not wait", async () => {
    const store = new WorkspaceOfflineStore("u-1");
    const row = (id: string, channelId = "ch-1") => ({ clientRequestId: id, workspaceId: "ws-1", channelId, text: id, parentMessageId: null, senderMembershipId: "m-1", createdAtUtc: "" });
    online = false;
    for (const r of [row("null"), row("eins"), row("zwei"), row("anderswo", "ch-2")]) store.stage(r);
    const failures: Record<string, string | undefined> = { null: "[workspace-http-status:409] Konflikt", eins: "[workspace-http-status:503] Wartung" };
    const { result, sent } = setup((s) => {
      const id = String(s.body.clientRequestId);
      const failure = failures[id];
      if (id === "eins") failures.eins = undefined;
      if (failure) throw new Error(failure);
      return created(s);
    });
    const order = () => sent.map((s) => String(s.body.text));
    online = true;
    await act(async () => {
      window.dispatchEvent(new Event("online"));
    });
    await tick(0);
    expect(order()).toEqual(["null", "eins", "anderswo"]);
    await act(() => result.current.sendMessage("drei"));
    await tick(2000);
    expect(order()).toEqual(["null", "eins", "anderswo"]);
    await tick(1500);
    expect(order().slice(3)).toEqual(["eins", "zwei", "drei"]);
    expect(result.current.outbox.map((r) => [r.clientRequestId, r.status])).toEqual([["null", "conflict"]]);
  });

  test("a due time left far ahead by a clock set back is due now; coming online ends every back-off", async () => {
    const store = new WorkspaceOfflineStore("u-1");
    const row = (id: string, channelId: string) => ({ clientRequestId: id, workspaceId: "ws-1", channelId, text: id, parentMessageId: null, senderMembershipId: "m-1", createdAtUtc: "" });
    store.stage(row("eins", "ch-1"));
    store.stage(row("zwei", "ch-2"));
    store.markFailed("eins", new Error("[workspace-http-status:503] Wartung"));
    store.markFailed("zwei", new Error("[workspace-http-status:503] Wartung"));
    store.markFailed("zwei", new Error("[workspace-http-status:503] Wartung"));
    vi.setSystemTime(Date.now() - 3_600_000);
    online = false;
    const { sent } = setup(created);
    const order = () => sent.map((s) => String(s.body.clientRequestId));
    await tick(0);
    expect(order()).toEqual([]);
    vi.setSystemTime(Date.now() + 3_600_000 + 1000); // "zwei" still has 5 s of its 6 s to wait
    online = true;
    await act(async () => {
      window.dispatchEvent(new Event("online"));
    });
    await tick(0);
    expect(order()).toEqual(["eins", "zwei"]);
  });

  test("an old row without a sender membership becomes a conflict and is sent after retry with the current one", async () => {
    const store = new WorkspaceOfflineStore("u-1");
    store.stage({ clientRequestId: "old", workspaceId: "ws-1", channelId: "ch-1", text: "alt", parentMessageId: null, createdAtUtc: "" });
    const { result, sent } = setup(created);
    await tick(0);
    expect(sent).toEqual([]);
    expect(result.current.outbox[0]).toMatchObject({ status: "conflict" });
    expect(result.current.outbox[0].lastError).toContain("409: Ältere gespeicherte Nachricht");
    await act(() => result.current.retryMessage("old"));
    expect(sent[0].body).toMatchObject({ clientRequestId: "old", expectedMembershipId: "m-1" });
  });

  test("a row discarded while an earlier send is in flight is not posted; a row in flight is not posted twice", async () => {
    const store = new WorkspaceOfflineStore("u-1");
    const row = (id: string) => ({ clientRequestId: id, workspaceId: "ws-1", channelId: "ch-1", text: id, parentMessageId: null, senderMembershipId: "m-1", createdAtUtc: "" });
    store.stage(row("r-1"));
    store.stage(row("r-2"));
    store.stage(row("r-3"));
    let release: () => void = () => undefined;
    const { result, sent } = setup((s) =>
      s.body.clientRequestId === "r-1" ? new Promise((resolve) => (release = () => resolve(created(s)))) : created(s),
    );
    await tick(0);
    expect(sent.map((s) => s.body.clientRequestId)).toEqual(["r-1"]);
    await act(() => result.current.discardMessage("r-2"));
    await act(async () => {
      void result.current.retryMessage("r-1");
    });
    expect(sent.map((s) => s.body.clientRequestId)).toEqual(["r-1"]);
    release();
    await tick(0);
    expect(sent.map((s) => s.body.clientRequestId)).toEqual(["r-1", "r-3"]);
    expect(result.current.outbox).toEqual([]);
  });

  test("rows of another workspace wait; discard removes a row in any state", async () => {
    const store = new WorkspaceOfflineStore("u-1");
    store.stage({ clientRequestId: "other", workspaceId: "ws-2", channelId: "c", text: "t", parentMessageId: null, senderMembershipId: "m", createdAtUtc: "" });
    const { result, sent } = setup(created);
    await tick(6000);
    expect(sent).toEqual([]);
    await act(() => result.current.retryMessage("other"));
    expect(sent).toEqual([]);
    await act(() => result.current.discardMessage("other"));
    expect(result.current.outbox).toEqual([]);
  });

  test("a failure whose record cannot be written sets the store's error", async () => {
    const { result, errors } = setup(() => {
      throw "[workspace-http-status:503] down";
    });
    online = false;
    await act(() => result.current.sendMessage("x"));
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    online = true;
    await tick(3000);
    setItem.mockRestore();
    expect(errors).toEqual(["Der gespeicherte Sendeauftrag konnte nicht aktualisiert werden."]);
    expect(result.current.outbox).toHaveLength(1);
  });
});

describe("channel cache", () => {
  const msg = (id: string, created: string) => ({ messageId: id, createdAtUtc: created, version: 1 });

  test("the cache shows first, the server's list is merged and saved; a failure names the cache", async () => {
    const store = new WorkspaceOfflineStore("u-1");
    store.saveMessages("ws-1", "ch-1", [msg("a", "1")]);
    const shown: string[][] = [];
    const errors: string[] = [];
    const base = {
      store,
      workspaceId: "ws-1",
      channelId: "ch-1",
      isCurrent: () => true,
      show: (list: CachedChannelMessage[]) => shown.push(list.map((m) => m.messageId)),
      setError: (text: string) => errors.push(text),
    };
    await loadChannelMessagesWithCache({ ...base, request: async () => ({ items: [msg("b", "2")] }) });
    expect(shown).toEqual([["a"], ["b", "a"]]);
    expect(store.loadMessages("ws-1", "ch-1")).toHaveLength(2);
    await loadChannelMessagesWithCache({ ...base, isOnline: () => false, request: async () => Promise.reject("Couldn't connect") });
    expect(errors).toEqual([offlineCacheText]);
    // Online, a failed read says what failed, cache or not.
    await loadChannelMessagesWithCache({ ...base, request: async () => Promise.reject("[workspace-http-status:500] Serverfehler") });
    expect(errors.at(-1)).toBe("Serverfehler");
    await loadChannelMessagesWithCache({ ...base, channelId: "ch-empty", request: async () => Promise.reject("Couldn't connect") });
    expect(errors.at(-1)).toBe("Couldn't connect");
    const late: string[] = [];
    await loadChannelMessagesWithCache({ ...base, isCurrent: () => false, request: async () => ({ items: [msg("c", "3")] }), setError: (t) => late.push(t) });
    expect(shown.at(-1)).toEqual(["b", "a"]);
  });

  test("a page with an entry that is no record or lacks its id shows the others", async () => {
    const shown: string[][] = [];
    const errors: string[] = [];
    await loadChannelMessagesWithCache({
      store: new WorkspaceOfflineStore("u-1"),
      workspaceId: "ws-1",
      channelId: "ch-1",
      isCurrent: () => true,
      show: (list: CachedChannelMessage[]) => shown.push(list.map((m) => m.messageId)),
      setError: (text: string) => errors.push(text),
      request: async () => ({ items: [msg("b", "2"), null, { createdAtUtc: "3", version: 1 }, msg("a", "1")] }),
    });
    expect(shown.at(-1)).toEqual(["b", "a"]);
    expect(errors).toEqual([]);
  });
});
