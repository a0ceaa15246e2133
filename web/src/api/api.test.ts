import { describe, expect, test } from "vitest";
import { delegatedCallOfferPath, requestDelegatedCall, requestMobileApi } from "./bridge";
import { clipboardFileName, encodeBase64, isPasteableMedia } from "./clipboard";
import { MobileApiPaths, mobileApiPath } from "./paths";
import { describeSyncStatus, syncDomainForPath, SyncStatusStore, syncStatusStore } from "./syncStatus";
import { installFakeShell, Rejection } from "../test/fakeShell";

test.each([
  ["/api/mobile/messenger/conversations?filter=all&page=1&pageSize=50", "conversations"],
  ["/api/mobile/messenger/conversations/c_1", "messages"],
  ["/api/mobile/messenger/conversations/start", "messages"],
  ["/api/mobile/messenger/conversations/c_1/archive", "conversations"],
  ["/api/mobile/messenger/reports", "conversations"],
  ["/api/mobile/messenger/mutes/p_1", "conversations"],
  ["/api/mobile/directory/resolve", "conversations"],
  ["/api/mobile/notifications/n_1/read", "notifications"],
  ["/api/mobile/account/email", "account"],
  ["/api/mobile/channels", "channels"],
  ["/api/mobile/library/items/upload-plan", "library"],
  ["/api/mobile/calls/receiver", "calls"],
  ["/api/messenger-calls/offers/o_1", "other"],
  ["/api/mobile/producer-delegations", "other"],
])("syncDomainForPath(%s) = %s", (path, domain) => {
  expect(syncDomainForPath(path)).toBe(domain);
});

describe("sync status label", () => {
  test("failure then success in one domain ends synced with the second's time", () => {
    const store = new SyncStatusStore(true);
    store.start("messages");
    store.start("messages");
    store.fail("messages", "kaputt");
    expect(describeSyncStatus(store.getSnapshot()).tone).toBe("syncing");
    store.succeed("messages", new Date(2026, 0, 2, 9, 5).getTime());
    expect(describeSyncStatus(store.getSnapshot())).toEqual({ label: "Synchronisiert · 09:05", tone: "synced" });
  });

  test("partial, error, idle and offline", () => {
    const store = new SyncStatusStore(true);
    expect(describeSyncStatus(store.getSnapshot())).toEqual({ label: "Noch nicht synchronisiert", tone: "idle" });
    store.start("library");
    store.fail("library", new Error("x"));
    expect(describeSyncStatus(store.getSnapshot())).toEqual({ label: "Synchronisierungsfehler", tone: "error" });
    expect(store.getSnapshot().domains.library?.lastError).toBe("x");
    store.start("account");
    store.succeed("account");
    expect(describeSyncStatus(store.getSnapshot())).toEqual({ label: "Teilweise synchronisiert", tone: "partial" });
    store.start("account");
    store.setOnline(false);
    expect(describeSyncStatus(store.getSnapshot()).label).toBe("Offline");
    store.setOnline(true);
    expect(describeSyncStatus(store.getSnapshot()).label).toBe("Synchronisierung …");
  });

  test("counts never go below zero and subscribers run in order", () => {
    const store = new SyncStatusStore(true);
    const seen: string[] = [];
    store.subscribe(() => seen.push("a"));
    store.subscribe(() => seen.push("b"));
    store.succeed("calls");
    expect(store.getSnapshot().domains.calls?.activeRequests).toBe(0);
    expect(seen).toEqual(["a", "b"]);
  });
});

test("requestMobileApi passes the record, the answer and the very same error through", async () => {
  const shell = installFakeShell({
    quorin_api_request: (args) =>
      (args?.request as { path: string }).path.includes("fail") ? new Rejection("Quorin API antwortete mit Status 500.") : { ok: 1 },
  });
  await expect(requestMobileApi({ method: "GET", path: "/api/mobile/account" })).resolves.toEqual({ ok: 1 });
  expect(shell.calls[0]).toEqual({ command: "quorin_api_request", args: { request: { method: "GET", path: "/api/mobile/account" } } });
  await expect(requestMobileApi({ method: "GET", path: "/api/mobile/library/fail" })).rejects.toBe(
    "Quorin API antwortete mit Status 500.",
  );
  expect(syncStatusStore.getSnapshot().domains.library?.lastError).toBe("Quorin API antwortete mit Status 500.");
});

test("delegated requests carry the producer and count in other", async () => {
  const shell = installFakeShell({ quorin_delegated_call_request: { offerId: "o" } });
  await requestDelegatedCall("p_1", { method: "POST", path: delegatedCallOfferPath("a b", "runtime-config"), body: { x: 1 } });
  expect(shell.calls[0].args).toEqual({
    request: { producerId: "p_1", method: "POST", path: "/api/messenger-calls/offers/a%20b/runtime-config", body: { x: 1 } },
  });
  expect(syncStatusStore.getSnapshot().domains.other?.lastSuccessfulSyncAt).toBeTypeOf("number");
});

test("path table has all 58 keys and fills templates", () => {
  expect(Object.keys(MobileApiPaths)).toHaveLength(58);
  expect(mobileApiPath("messageReactions", { messageId: "m/1", reaction: "❤" })).toBe(
    "/api/mobile/messenger/messages/m%2F1/reactions?action=%E2%9D%A4",
  );
  expect(mobileApiPath("callAction", { offerId: "o 1", action: "accept" })).toBe("/api/mobile/calls/offers/o%201/accept");
  expect(() => mobileApiPath("channel", {})).toThrow();
});

describe("clipboard helpers", () => {
  test("generic names are replaced, own names kept", () => {
    expect(clipboardFileName({ name: "image", type: "image/png" }, 2, 1700)).toBe("quorin-bild-1700-3.png");
    expect(clipboardFileName({ name: " video ", type: "video/quicktime" }, 0, 5)).toBe("quorin-video-5-1.mov");
    expect(clipboardFileName({ name: "", type: "application/x" }, 0, 5)).toBe("quorin-bild-5-1.bin");
    expect(clipboardFileName({ name: " Urlaub.jpg ", type: "image/jpeg" })).toBe("Urlaub.jpg");
  });

  test.each([
    ["image/png", 25_000_000, true],
    ["IMAGE/PNG", 1, true],
    ["image/png", 0, false],
    ["image/png", 25_000_001, false],
    ["image/heic", 10, false],
  ])("isPasteableMedia(%s, %d) = %s", (type, size, expected) => {
    expect(isPasteableMedia({ type, size })).toBe(expected);
  });

  test("base64 of more than one slice matches the plain encoding", () => {
    const bytes = new Uint8Array(100_000).map((_, i) => (i * 7) % 256);
    expect(encodeBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});

