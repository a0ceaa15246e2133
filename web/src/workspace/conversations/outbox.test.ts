import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { openDB } from "idb";
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setOnline } from "../channels/testFixture";
import type { WorkspaceRequest } from "../types";
import {
  isPermanentRejection,
  outboxDeliveryMs,
  outboxErrorText,
  outboxSentEvent,
  outboxWakeEvent,
  useOutboxDelivery,
  WorkspaceConversationOutbox,
  type OutboxBody,
} from "./outbox";

const owner = { userId: "u-1", workspaceId: "ws-1", membershipId: "m-1" };
const body = (text: string): OutboxBody => ({ text, parentMessageId: null, attachmentFileIds: [] });
const path = "/api/workspaces/v1/ws-1/conversations";

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});
afterEach(() => setOnline(true));

function wakeEvents() {
  const seen: unknown[] = [];
  const listener = (event: Event) => seen.push((event as CustomEvent).detail);
  window.addEventListener(outboxWakeEvent, listener);
  return { seen, stop: () => window.removeEventListener(outboxWakeEvent, listener) };
}

describe("WorkspaceConversationOutbox", () => {
  it.each([
    { ...owner, membershipId: "  " },
    { ...owner, userId: "" },
    { ...owner, workspaceId: "\t" },
  ])("refuses an owner with a blank value %#", (bad) => {
    expect(() => new WorkspaceConversationOutbox(bad)).toThrow("workspace_outbox_scope_required");
  });

  it("keeps one row for a command staged twice and refuses the same id with another body", async () => {
    const outbox = new WorkspaceConversationOutbox(owner);
    const wakes = wakeEvents();
    const first = await outbox.stage("c-1", body("Hallo"), "req-1");
    await outbox.stage("c-1", body("Hallo"), "req-1");
    expect(wakes.seen).toEqual([outbox.scope, outbox.scope]);
    await expect(outbox.stage("c-1", body("Anders"), "req-1")).rejects.toThrow("workspace_outbox_command_changed");
    await expect(outbox.stage("c-2", body("Hallo"), "req-1")).rejects.toThrow("workspace_outbox_command_changed");
    wakes.stop();
    const rows = await outbox.refresh();
    expect(rows).toEqual([first]);
    expect(first.key).toBe(JSON.stringify([JSON.stringify(["u-1", "ws-1", "m-1"]), "req-1"]));
  });

  it("holds at most 200 rows per scope, conflicts counted, while another scope still stages", async () => {
    const outbox = new WorkspaceConversationOutbox(owner);
    for (let i = 0; i < 200; i += 1) await outbox.stage("c-1", body(`n${i}`), `r-${i}`);
    await outbox.failed("r-0", true);
    expect(outbox.getSnapshot().items.filter((r) => r.status === "conflict")).toHaveLength(1);
    await expect(outbox.stage("c-1", body("zu viel"))).rejects.toThrow("workspace_outbox_full");
    for (const other of [{ ...owner, membershipId: "m-2" }, { ...owner, workspaceId: "ws-2" }, { ...owner, userId: "u-2" }]) {
      const neighbour = new WorkspaceConversationOutbox(other);
      await neighbour.stage("c-1", body("passt"));
      expect(await neighbour.refresh()).toHaveLength(1);
    }
    expect(await outbox.refresh()).toHaveLength(200);
  });

  it("backs off 3, 6, 12, 24, 48, 60, 60 s after passing failures and parks permanent ones", async () => {
    let now = 1_000_000;
    const outbox = new WorkspaceConversationOutbox(owner, { now: () => now });
    await outbox.stage("c-1", body("x"), "r");
    const waits: number[] = [];
    for (let i = 0; i < 7; i += 1) {
      await outbox.failed("r", false);
      const row = (await outbox.refresh())[0];
      waits.push((row.nextAttemptAt - now) / 1000);
      now = row.nextAttemptAt;
    }
    expect(waits).toEqual([3, 6, 12, 24, 48, 60, 60]);
    await outbox.failed("r", true);
    expect((await outbox.refresh())[0]).toMatchObject({ status: "conflict", attempts: 8 });
    const wakes = wakeEvents();
    await outbox.retry("r");
    wakes.stop();
    expect((await outbox.refresh())[0]).toMatchObject({ status: "queued", attempts: 8, nextAttemptAt: 0 });
    expect(wakes.seen).toEqual([outbox.scope]);
  });

  it("orders rows as written whatever the clock says; rows stored without a sequence come first by staging time", async () => {
    let now = Date.parse("2026-03-01T10:00:00.000Z");
    const outbox = new WorkspaceConversationOutbox(owner, { now: () => now });
    // Rows of an older version: no sequence.
    const legacy = (id: string, createdAtUtc: string) => ({
      key: JSON.stringify([outbox.scope, id]), scope: outbox.scope, conversationId: "c-1", clientRequestId: id,
      body: body(id), createdAtUtc, status: "queued" as const, attempts: 0, nextAttemptAt: 0,
    });
    await outbox.stage("c-1", body("warm-up"), "w");
    await outbox.remove("w");
    const db = await openDB("quorin.workspace.conversation.outbox.v1", 1);
    await db.put("commands", legacy("old-b", "2026-03-01T09:00:00.000Z"));
    await db.put("commands", legacy("old-a", "2026-03-01T09:30:00.000Z"));
    db.close();
    await outbox.stage("c-1", body("b"), "b");
    now -= 3_600_000; // the clock is set back an hour
    await outbox.stage("c-1", body("a"), "a");
    await outbox.stage("c-2", body("z"), "z");
    expect((await outbox.refresh()).map((r) => r.clientRequestId)).toEqual(["old-b", "old-a", "b", "a", "z"]);
    await outbox.failed("b", true);
    await outbox.retry("b");
    expect((await outbox.refresh()).map((r) => r.clientRequestId)).toEqual(["old-b", "old-a", "b", "a", "z"]);
  });

  it("fails without IndexedDB, keeps the items, and opens again on the next operation", async () => {
    const outbox = new WorkspaceConversationOutbox(owner);
    await outbox.stage("c-1", body("x"), "r");
    outbox.close();
    const saved = globalThis.indexedDB;
    // @ts-expect-error the page without IndexedDB
    delete globalThis.indexedDB;
    await expect(outbox.stage("c-1", body("y"))).rejects.toThrow("workspace_outbox_storage_unavailable");
    await expect(outbox.refresh()).rejects.toThrow("workspace_outbox_storage_unavailable");
    expect(outbox.getSnapshot().items).toHaveLength(1);
    expect(outboxErrorText(outbox.getSnapshot().error, "de-DE")).toBe(
      "Nachricht konnte nicht lokal gespeichert werden. Dein Entwurf bleibt erhalten.",
    );
    globalThis.indexedDB = saved;
    expect(await outbox.refresh()).toHaveLength(1);
    expect(outbox.getSnapshot().error).toBeNull();
  });
});

describe("isPermanentRejection and outboxErrorText", () => {
  it.each([
    ["[workspace-http-status:422] Ungültig", true],
    ["[workspace-http-status:409] Konflikt", true],
    ["[workspace-http-status:403] Verboten", true],
    ["[workspace-http-status:503] Wartung", false],
    ["[workspace-http-status:401] Abgelaufen", false],
    ["[workspace-http-status:429] Zu viele Anfragen. Erneuter Versuch in 404 Sekunden.", false],
    ["Netzwerkfehler 404", false],
    ["forbidden", false],
    ["invalid call", true],
    ["invalid args `request` for command `quorin_workspace_request`: invalid type", true],
    ["an invalid call", false],
    [{ status: 410 }, true],
    [Object.assign(new Error("x"), { status: 500 }), false],
    [null, false],
  ])("%j → %s", (error, expected) => {
    expect(isPermanentRejection(typeof error === "string" ? new Error(error) : error)).toBe(expected);
  });

  it.each([
    ["workspace_outbox_full", "de-AT", "Die Offline-Warteschlange ist voll. Dein Entwurf bleibt erhalten."],
    ["workspace_outbox_storage_unavailable", "de", "Nachricht konnte nicht lokal gespeichert werden. Dein Entwurf bleibt erhalten."],
    ["workspace_outbox_full", "en-GB", "The offline queue is full. Your draft has been kept."],
    ["workspace_outbox_command_changed", "fr", "The message could not be saved locally. Your draft has been kept."],
    ["workspace_outbox_full", "es-MX", "La cola sin conexión está llena. Tu borrador se ha conservado."],
    ["[workspace-http-status:503] workspace_outbox_full", "de", null],
  ])("%s in %s", (message, tag, expected) => {
    expect(outboxErrorText(new Error(message), tag)).toBe(expected);
    expect(outboxErrorText(message, tag)).toBe(expected);
  });
});

describe("useOutboxDelivery", () => {
  interface Call {
    path: string;
    body: Record<string, unknown>;
    resolve: (value: unknown) => void;
    reject: (error: unknown) => void;
  }

  const until = async (condition: () => boolean) => {
    for (let i = 0; i < 500 && !condition(); i += 1) await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(condition()).toBe(true);
  };

  function controlledRequest() {
    const calls: Call[] = [];
    const request = ((_: string, p: string, b?: unknown) =>
      new Promise<unknown>((resolve, reject) => calls.push({ path: p, body: b as Record<string, unknown>, resolve, reject }))) as WorkspaceRequest;
    return { calls, request };
  }

  it("sends rows one at a time, oldest first, with their id and the owner's membership, and announces each", async () => {
    const outbox = new WorkspaceConversationOutbox(owner);
    await outbox.stage("c/1", { text: "eins", parentMessageId: "p-1", attachmentFileIds: ["f-1"] }, "r-1");
    await outbox.stage("c-2", body("zwei"), "r-2");
    const sent: unknown[] = [];
    const onSent = (event: Event) => sent.push((event as CustomEvent).detail);
    window.addEventListener(outboxSentEvent, onSent);
    const { calls, request } = controlledRequest();
    const view = renderHook(() => useOutboxDelivery(outbox, path, request, true));
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0].path).toBe(`${path}/c%2F1/messages`);
    expect(calls[0].body).toEqual({ text: "eins", parentMessageId: "p-1", attachmentFileIds: ["f-1"], clientRequestId: "r-1", expectedMembershipId: "m-1" });
    await act(async () => calls[0].resolve({ messageId: "srv-1" }));
    await waitFor(() => expect(calls).toHaveLength(2));
    expect(calls[1].body.clientRequestId).toBe("r-2");
    expect(sent).toEqual([{ scope: outbox.scope, conversationId: "c/1", message: { messageId: "srv-1" } }]);
    await act(async () => calls[1].reject(new Error("[workspace-http-status:422] abgelehnt")));
    await waitFor(() => expect(outbox.getSnapshot().items.map((r) => r.status)).toEqual(["conflict"]));
    view.unmount();
    window.removeEventListener(outboxSentEvent, onSent);
  });

  it("a 503 holds the later rows of its conversation until it went; a parked row and other conversations do not wait", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let now = 1_000_000;
    const tick = async (ms: number) => {
      now += ms;
      await act(() => vi.advanceTimersByTimeAsync(outboxDeliveryMs));
      await act(() => new Promise((r) => setTimeout(r, 50)));
    };
    try {
      const outbox = new WorkspaceConversationOutbox(owner, { now: () => now });
      await outbox.stage("c-1", body("null"), "r-0");
      await outbox.stage("c-1", body("eins"), "r-1");
      await outbox.stage("c-1", body("zwei"), "r-2");
      await outbox.stage("c-2", body("anderswo"), "r-3");
      const { calls, request } = controlledRequest();
      const sentIds = () => calls.map((c) => c.body.clientRequestId);
      const view = renderHook(() => useOutboxDelivery(outbox, path, request, true));
      await until(() => calls.length === 1);
      await act(async () => calls[0].reject(new Error("[workspace-http-status:409] Konflikt")));
      await until(() => calls.length === 2);
      await act(async () => calls[1].reject(new Error("[workspace-http-status:503] Wartung")));
      await until(() => calls.length === 3);
      expect(sentIds()).toEqual(["r-0", "r-1", "r-3"]);
      await act(async () => calls[2].resolve({ messageId: "m-3" }));
      // "zwei" waits out the back-off of "eins" (3 s), however many passes run meanwhile.
      await tick(1000);
      await tick(1000);
      expect(sentIds()).toEqual(["r-0", "r-1", "r-3"]);
      await tick(1000);
      await until(() => calls.length === 4);
      expect(calls[3].body.clientRequestId).toBe("r-1");
      await act(async () => calls[3].resolve({ messageId: "m-1" }));
      await until(() => calls.length === 5);
      expect(calls[4].body.clientRequestId).toBe("r-2");
      await act(async () => calls[4].resolve({ messageId: "m-2" }));
      await until(() => outbox.getSnapshot().items.length === 1);
      expect(outbox.getSnapshot().items[0]).toMatchObject({ clientRequestId: "r-0", status: "conflict" });
      view.unmount();
    } finally {
      vi.useRealTimers();
    }
  });

  it("a due time left far ahead by a clock set back is due now, and coming online ends every back-off", async () => {
    let now = Date.parse("2026-03-01T10:00:00.000Z");
    const outbox = new WorkspaceConversationOutbox(owner, { now: () => now });
    await outbox.stage("c-1", body("eins"), "r-1");
    await outbox.stage("c-2", body("zwei"), "r-2");
    await outbox.failed("r-1", false); // due 3 s later, by the clock then
    await outbox.failed("r-2", false);
    await outbox.failed("r-2", false);
    now -= 3_600_000;
    setOnline(false);
    const { calls, request } = controlledRequest();
    const view = renderHook(() => useOutboxDelivery(outbox, path, request, true));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).toHaveLength(0);
    now += 3_600_000 + 1000; // "zwei" still has 5 s of its 6 s to wait
    act(() => setOnline(true));
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0].body.clientRequestId).toBe("r-1");
    await act(async () => calls[0].resolve({ messageId: "m" }));
    await waitFor(() => expect(calls).toHaveLength(2));
    expect(calls[1].body.clientRequestId).toBe("r-2");
    await act(async () => calls[1].resolve({ messageId: "m" }));
    view.unmount();
  });

  it("does not send a row removed while an earlier request waits", async () => {
    const outbox = new WorkspaceConversationOutbox(owner);
    await outbox.stage("c-1", body("eins"), "r-1");
    await outbox.stage("c-1", body("zwei"), "r-2");
    await outbox.stage("c-1", body("drei"), "r-3");
    const { calls, request } = controlledRequest();
    const view = renderHook(() => useOutboxDelivery(outbox, path, request, true));
    await waitFor(() => expect(calls).toHaveLength(1));
    await outbox.remove("r-2");
    await act(async () => calls[0].resolve({ messageId: "m" }));
    await waitFor(() => expect(calls).toHaveLength(2));
    expect(calls[1].body.clientRequestId).toBe("r-3");
    await act(async () => calls[1].resolve({ messageId: "m" }));
    view.unmount();
  });

  it("sends a row once when sending is switched off and on while its POST is in flight", async () => {
    const outbox = new WorkspaceConversationOutbox(owner);
    await outbox.stage("c-1", body("eins"), "r-1");
    const { calls, request } = controlledRequest();
    const view = renderHook(({ enabled }) => useOutboxDelivery(outbox, path, request, enabled), { initialProps: { enabled: true } });
    await waitFor(() => expect(calls).toHaveLength(1));
    view.rerender({ enabled: false });
    view.rerender({ enabled: true });
    // The new delivery's first pass has read the row (still queued) and left it to the send in flight.
    await act(async () => {
      window.dispatchEvent(new CustomEvent(outboxWakeEvent, { detail: outbox.scope }));
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(calls).toHaveLength(1);
    await act(async () => calls[0].resolve({ messageId: "m" }));
    await waitFor(() => expect(outbox.getSnapshot().items).toHaveLength(0));
    expect(calls).toHaveLength(1);
    view.unmount();
  });

  it("finishes a request in flight after it stops, without announcing it", async () => {
    const outbox = new WorkspaceConversationOutbox(owner);
    await outbox.stage("c-1", body("eins"), "r-1");
    const sent: unknown[] = [];
    const onSent = (event: Event) => sent.push((event as CustomEvent).detail);
    window.addEventListener(outboxSentEvent, onSent);
    const { calls, request } = controlledRequest();
    const view = renderHook(() => useOutboxDelivery(outbox, path, request, true));
    await waitFor(() => expect(calls).toHaveLength(1));
    view.unmount();
    await act(async () => calls[0].resolve({ messageId: "m" }));
    await waitFor(() => expect(outbox.getSnapshot().items).toHaveLength(0));
    expect(sent).toEqual([]);
    window.removeEventListener(outboxSentEvent, onSent);
  });

  it("ends a pass when the browser goes offline and starts one when it comes back", async () => {
    const outbox = new WorkspaceConversationOutbox(owner);
    await outbox.stage("c-1", body("eins"), "r-1");
    await outbox.stage("c-1", body("zwei"), "r-2");
    const { calls, request } = controlledRequest();
    const view = renderHook(() => useOutboxDelivery(outbox, path, request, true));
    await waitFor(() => expect(calls).toHaveLength(1));
    setOnline(false);
    await act(async () => calls[0].resolve({ messageId: "m" }));
    await waitFor(() => expect(outbox.getSnapshot().items).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).toHaveLength(1);
    act(() => setOnline(true));
    await waitFor(() => expect(calls).toHaveLength(2));
    await act(async () => calls[1].resolve({ messageId: "m" }));
    view.unmount();
  });

  it("delivers nothing while disabled and starts at once on a wake of its scope", async () => {
    // The poller's interval never fires here, so only the first run and wake events start passes.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const outbox = new WorkspaceConversationOutbox(owner);
      const { calls, request } = controlledRequest();
      const view = renderHook(({ enabled }) => useOutboxDelivery(outbox, path, request, enabled), { initialProps: { enabled: false } });
      await outbox.stage("c-1", body("eins"), "r-1");
      await new Promise((r) => setTimeout(r, 20));
      expect(calls).toHaveLength(0);
      view.rerender({ enabled: true });
      await until(() => calls.length === 1);
      await act(async () => calls[0].resolve({ messageId: "m" }));
      await until(() => outbox.getSnapshot().items.length === 0);
      await new Promise((r) => setTimeout(r, 20));
      await outbox.stage("c-1", body("zwei"), "r-2");
      await until(() => calls.length === 2);
      view.unmount();
    } finally {
      vi.useRealTimers();
    }
  });

});
