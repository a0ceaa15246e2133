import { describe, expect, test } from "vitest";
import {
  isOutboxConflict,
  cachedAfterMerge,
  mergeChannelMessages,
  outboxBackoffMs,
  readOutboxRow,
  staleRowText,
  WorkspaceOfflineStore,
  WorkspaceOutboxFullError,
  type WorkspaceOutboxDraft,
} from "./offlineStore";

function draft(id: string, extra: Partial<WorkspaceOutboxDraft> = {}): WorkspaceOutboxDraft {
  return {
    clientRequestId: id,
    workspaceId: "ws-1",
    channelId: "ch-1",
    text: `text ${id}`,
    parentMessageId: null,
    senderMembershipId: "m-1",
    createdAtUtc: "2026-01-01T00:00:00.000Z",
    ...extra,
  };
}

function storeAt(clock: { now: number }, userId = " user/1 ") {
  return new WorkspaceOfflineStore(userId, { now: () => clock.now });
}

describe("row check", () => {
  const base = { clientRequestId: "r", workspaceId: "w", channelId: "c", text: "hi" };
  test.each<[string, unknown, boolean]>([
    ["a plain row", base, true],
    ["an array", [base], false],
    ["null", null, false],
    ["a number id", { ...base, clientRequestId: 1 }, false],
    ["no channel", { ...base, channelId: undefined }, false],
    ["8000 characters", { ...base, text: "x".repeat(8000) }, true],
    ["8001 characters", { ...base, text: "x".repeat(8001) }, false],
    ["blank text without files", { ...base, text: "  " }, false],
    ["blank text with a file", { ...base, text: "", attachmentFileIds: ["f"] }, true],
    ["attachments not an array", { ...base, attachmentFileIds: "f" }, false],
  ])("%s", (_name, row, passes) => {
    expect(readOutboxRow(row) !== null).toBe(passes);
  });

  test("unreadable or foreign stored values read as empty; failing rows vanish at the next write", () => {
    const store = storeAt({ now: 0 });
    for (const text of ["{", "{}", "7", ""]) {
      localStorage.setItem(store.outboxKey, text);
      expect(store.listOutbox()).toEqual([]);
    }
    localStorage.setItem(store.outboxKey, JSON.stringify([{ clientRequestId: "a", workspaceId: "w", channelId: "c", text: "x" }, 5]));
    expect(store.listOutbox()).toEqual([{ clientRequestId: "a", workspaceId: "w", channelId: "c", text: "x", attachmentFileIds: [] }]);
    store.remove("none");
    expect(JSON.parse(localStorage.getItem(store.outboxKey)!)).toHaveLength(1);
  });

  test("the keys carry the trimmed, encoded user id", () => {
    const store = storeAt({ now: 0 });
    expect(store.outboxKey).toBe("quorin.workspace.offline.v1:user%2F1:outbox");
    expect(store.messagesKey("ws/a", "c:1")).toBe("quorin.workspace.offline.v1:user%2F1:messages:ws%2Fa:c%3A1");
    expect(() => new WorkspaceOfflineStore("   ")).toThrow("A user-bound offline store requires a user identifier.");
  });
});

describe("stage", () => {
  test("200 rows refuse a new id and change nothing, while a queued id is replaced and moved last", () => {
    const store = storeAt({ now: 0 });
    for (let i = 0; i < 200; i += 1) store.stage(draft(`r${i}`));
    const before = localStorage.getItem(store.outboxKey);
    expect(() => store.stage(draft("new"))).toThrow(WorkspaceOutboxFullError);
    try {
      store.stage(draft("new"));
    } catch (error) {
      expect((error as Error).name).toBe("WorkspaceOutboxFullError");
      expect((error as Error).message).toBe("workspace_outbox_full");
    }
    expect(localStorage.getItem(store.outboxKey)).toBe(before);
    store.markFailed("r5", "[workspace-http-status:503] down");
    const row = store.stage(draft("r5", { text: "again" }));
    expect(row).toMatchObject({ attempts: 0, status: "queued", lastError: "", text: "again" });
    expect(row.nextAttemptAt).toBeUndefined();
    const rows = store.listOutbox();
    expect(rows).toHaveLength(200);
    expect(rows.at(-1)?.clientRequestId).toBe("r5");
    expect(rows.filter((r) => r.clientRequestId === "r5")).toHaveLength(1);
  });

  test("file ids a, a, b and nine more are kept as ten unique ids in order", () => {
    const store = storeAt({ now: 0 });
    const others = Array.from({ length: 9 }, (_, i) => `f${i}`);
    const row = store.stage(draft("x", { attachmentFileIds: ["a", "a", "b", ...others] }));
    expect(row.attachmentFileIds).toEqual(["a", "b", ...others.slice(0, 8)]);
  });
});

describe("failures", () => {
  test("successive failures wait 3, 6, 12, 24, 48, 60, 60 seconds", () => {
    expect([0, 1, 2, 3, 4, 5, 6].map(outboxBackoffMs)).toEqual([3000, 6000, 12000, 24000, 48000, 60000, 60000]);
    const clock = { now: 1_000_000 };
    const store = storeAt(clock);
    store.stage(draft("a"));
    const waits: number[] = [];
    for (let i = 0; i < 7; i += 1) {
      const row = store.markFailed("a", new Error("offline")).find((r) => r.clientRequestId === "a")!;
      waits.push((row.nextAttemptAt! - clock.now) / 1000);
      expect(row.attempts).toBe(i + 1);
    }
    expect(waits).toEqual([3, 6, 12, 24, 48, 60, 60]);
  });

  test.each<[string, unknown, boolean]>([
    ["HTTP 409 prefix", "[workspace-http-status:409] [workspace-message-conflict] Konflikt", true],
    ["HTTP 400", "[workspace-http-status:400] Bad", true],
    ["HTTP 403", new Error("[workspace-http-status:403] Nope"), true],
    ["HTTP 404", "[workspace-http-status:404] x", true],
    ["HTTP 410", "[workspace-http-status:410] x", true],
    ["HTTP 422", "[workspace-http-status:422] x", true],
    ["HTTP 503", "[workspace-http-status:503] Service Unavailable", false],
    // The server's words park the row whatever the status.
    ["HTTP 500 saying forbidden", "[workspace-http-status:500] forbidden upstream", true],
    ["HTTP 503 saying changed", "[workspace-http-status:503] Der Eintrag wurde geändert.", true],
    ["HTTP 429 saying invalid", "[workspace-http-status:429] Die Anfrage ist ungültig.", true],
    ["the shell refusing the call", "invalid call", true],
    ["the shell refusing an argument", "invalid args `request` for command `quorin_workspace_request`: invalid type", true],
    ["HTTP 429 naming 404 seconds", "[workspace-http-status:429] Zu viele Anfragen. Erneuter Versuch in 404 Sekunden.", false],
    ["digits without the prefix", "Verbindung nach 409 ms abgebrochen", false],
    ["a prefix not at the start", "x [workspace-http-status:409] y", false],
    ["changed data", "Der Kanal WURDE GEÄNDERT.", true],
    ["invalid", "Die Kanal-ID ist ungültig.", true],
    ["not allowed", "Das ist nicht erlaubt", true],
    ["forbidden", "Forbidden", true],
    ["the stale-row text", new Error(staleRowText), true],
    ["a transport failure", new Error("Couldn't connect to server"), false],
    ["no value", undefined, false],
  ])("isOutboxConflict: %s", (_name, error, conflict) => {
    expect(isOutboxConflict(error)).toBe(conflict);
  });

  test("markFailed parks conflicts, keeps 500 characters and names a missing failure", () => {
    const store = storeAt({ now: 0 });
    store.stage(draft("a"));
    store.stage(draft("b"));
    let rows = store.markFailed("a", `[workspace-http-status:409] ${"x".repeat(600)}`);
    expect(rows[0]).toMatchObject({ status: "conflict", attempts: 1 });
    expect(rows[0].lastError).toHaveLength(500);
    rows = store.markFailed("b");
    expect(rows[1]).toMatchObject({ status: "queued", lastError: "Versand fehlgeschlagen." });
    rows = store.retry("a", "m-other");
    expect(rows[0]).toMatchObject({ status: "queued", nextAttemptAt: 0, lastError: "", senderMembershipId: "m-1", attempts: 1 });
  });

  test("retry fills a missing sender membership", () => {
    const store = storeAt({ now: 0 });
    store.stage(draft("old", { senderMembershipId: undefined }));
    expect(store.retry("old", "m-now")[0].senderMembershipId).toBe("m-now");
  });
});

describe("message cache", () => {
  const msg = (id: string, created: string, version = 1, updated = created, text = id) => ({
    messageId: id,
    createdAtUtc: created,
    updatedAtUtc: updated,
    version,
    text,
  });

  test.each([
    ["a higher cached version beats the server copy", [msg("a", "1", 3, "1", "cached")], [msg("a", "1", 2, "9", "server")], "cached"],
    ["equal versions: the later change wins", [msg("a", "1", 2, "1", "cached")], [msg("a", "1", 2, "2", "server")], "server"],
    ["an exact tie keeps the first", [msg("a", "1", 2, "2", "cached")], [msg("a", "1", 2, "2", "server")], "cached"],
  ])("merge: %s", (_name, first, second, text) => {
    expect(mergeChannelMessages(first, second).map((m) => m.text)).toEqual([text]);
  });

  test("merge sorts newest first and keeps 100", () => {
    const many = Array.from({ length: 120 }, (_, i) => msg(`m${i}`, `2026-01-01T00:${String(i % 60).padStart(2, "0")}:${String(i).padStart(3, "0")}Z`));
    const merged = mergeChannelMessages(many.slice(0, 60), many.slice(60));
    expect(merged).toHaveLength(100);
    expect(merged[0].createdAtUtc >= merged[99].createdAtUtc).toBe(true);
    expect([...merged].sort((a, b) => (a.createdAtUtc > b.createdAtUtc ? -1 : 1))).toEqual(merged);
  });

  test("the cache of a long shown list with messages merged in is what merging the whole list keeps", () => {
    const at = (i: number) => new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString();
    const shown = mergeChannelMessages(Array.from({ length: 500 }, (_, i) => msg(`m${i}`, at(i))), [], Infinity);
    const cases: Array<[string, ReturnType<typeof msg>[]]> = [
      ["a newer message", [msg("new", at(900))]],
      ["a newer version of a cached message", [msg("m450", at(450), 2, "9", "edited")]],
      ["a newer version of one beyond the cache", [msg("m10", at(10), 2, "9", "edited")]],
      ["an older page", Array.from({ length: 50 }, (_, i) => msg(`old${i}`, at(-i - 1)))],
    ];
    for (const [, incoming] of cases) expect(cachedAfterMerge(shown, incoming)).toEqual(mergeChannelMessages(shown, incoming));
  });

  test("a record saved 31 days ago is deleted on read; unreadable text stays", () => {
    const clock = { now: Date.parse("2026-03-01T00:00:00Z") };
    const store = storeAt(clock);
    store.saveMessages("ws-1", "ch-1", [msg("a", "2026-02-01"), msg("b", "2026-02-02")]);
    expect(store.loadMessages("ws-1", "ch-1").map((m) => m.messageId)).toEqual(["b", "a"]);
    clock.now += 29 * 86_400_000;
    expect(store.loadMessages("ws-1", "ch-1")).toHaveLength(2);
    clock.now += 2 * 86_400_000;
    expect(store.loadMessages("ws-1", "ch-1")).toEqual([]);
    expect(localStorage.getItem(store.messagesKey("ws-1", "ch-1"))).toBeNull();
    localStorage.setItem(store.messagesKey("ws-1", "ch-2"), "{broken");
    expect(store.loadMessages("ws-1", "ch-2")).toEqual([]);
    expect(localStorage.getItem(store.messagesKey("ws-1", "ch-2"))).toBe("{broken");
    localStorage.setItem(store.messagesKey("ws-1", "ch-3"), JSON.stringify({ savedAtUtc: new Date(clock.now).toISOString(), items: {} }));
    expect(store.loadMessages("ws-1", "ch-3")).toEqual([]);
    expect(localStorage.getItem(store.messagesKey("ws-1", "ch-3"))).toBeNull();
  });
});
