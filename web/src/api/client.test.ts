import { describe, expect, test } from "vitest";
import { createMobileApiClient, mapChannelPost, mapConversation, mapMessage } from "./client";
import { formatByteSize, formatDay, formatDayTime } from "./format";
import { apiShell, seq } from "../test/apiShell";
import { installFakeShell, Rejection } from "../test/fakeShell";

const noPause = () => Promise.resolve();

describe("paging", () => {
  test("a bare list is one complete page and ends the listing", async () => {
    const { requests } = apiShell({ "GET /api/mobile/messenger/conversations": [{ conversationId: "c1", unreadFromGirl: 2, unreadFromSystem: 3 }] });
    const client = createMobileApiClient(noPause);
    const all = await client.listConversations();
    expect(all.map((c) => [c.id, c.unread, c.displayName])).toEqual([["c1", 5, "Unterhaltung"]]);
    expect(requests.map((r) => r.path)).toEqual(["/api/mobile/messenger/conversations?filter=all&page=1&pageSize=50"]);
  });

  test("pages follow nextPage while hasMore; a message answer without messages is empty", async () => {
    const { requests } = apiShell({
      "GET /api/mobile/messenger/conversations": seq(
        { items: [{ conversationId: "a" }], page: 1, pageSize: 50, hasMore: true, nextPage: 7 },
        { items: [{ conversationId: "b" }], page: 7, pageSize: 50, hasMore: false, nextPage: 0 },
      ),
      "GET /api/mobile/messenger/conversations/x": {},
    });
    const client = createMobileApiClient(noPause);
    expect((await client.listConversations()).map((c) => c.id)).toEqual(["a", "b"]);
    expect(requests[1].path).toContain("page=7");
    expect(await client.listMessagePage("x")).toEqual({ items: [], page: 1, pageSize: 50, hasMore: false, nextPage: 0 });
  });
});

test("conversation groups: 23 hours is today, 25 hours this week", () => {
  const hoursAgo = (h: number) => new Date(Date.now() - h * 3_600_000).toISOString();
  expect(mapConversation({ lastSendUtc: hoursAgo(23) }).group).toBe("Heute");
  expect(mapConversation({ lastSendUtc: hoursAgo(25) }).group).toBe("Diese Woche");
  expect(mapConversation({ lastSendUtc: "nope" }).timestamp).toBe("");
});

test.each([
  [[{ type: "voice-memo" }], "file"],
  [[{ type: "audio" }], "file"],
  [[{ type: "video" }], "video"],
  [[{ type: "photo" }], "image"],
])("attachment kind for media %j is %s", (freeMedia, kind) => {
  expect(mapMessage({ messageId: "m", freeMedia }).attachment?.kind).toBe(kind);
});

describe("day labels", () => {
  const now = new Date(2026, 11, 16, 18, 30);
  const local = (day: number, hour: number, minute: number) => new Date(2026, 11, day, hour, minute).toISOString();
  test.each([
    [local(16, 0, 5), "de-DE", "Heute", "Heute, 00:05", "Heute"],
    [local(16, 9, 15), "en-US", "Today", "Today, 09:15 AM", "Today"],
    [local(15, 23, 59), "de-DE", "Heute", "15.12.2026, 23:59", "15.12.2026"],
    [local(14, 9, 15), "es-ES", "Hoy", "14 dic 2026, 9:15", "14 dic 2026"],
    [local(14, 9, 15), "en-US", "Today", "Dec 14, 2026, 9:15 AM", "Dec 14, 2026"],
    ["not a date", "de-DE", "Heute", "", ""],
  ])("%s in %s", (time, tag, word, withTime, day) => {
    expect(formatDayTime(time, tag, word, now)).toBe(withTime);
    expect(formatDay(time, tag, word, now)).toBe(day);
  });

  test("a channel post says today only for today's posts", () => {
    const today = new Date();
    const twoDaysAgo = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 2, 9, 15);
    expect(mapChannelPost({ postId: "p1", createdAtUtc: today.toISOString() }).timestamp).toMatch(/^Heute, /);
    const old = mapChannelPost({ postId: "p2", createdAtUtc: twoDaysAgo.toISOString() });
    expect(old.timestamp).not.toMatch(/Heute/);
    expect(old.timestamp).toContain(String(twoDaysAgo.getFullYear()));
    expect(old.createdAtUtc).toBe(twoDaysAgo.toISOString());
  });
});

test("byte sizes", () => {
  expect(formatByteSize(1_073_741_824)).toBe("1.0 GB");
  expect(formatByteSize(1000)).toBe("0.1 MB");
  expect(formatByteSize(10)).toBe("0.1 MB");
});

test("channel posts need a remembered owner; publishPost sends the materialised asset once, first", async () => {
  const { requests } = apiShell({
    "GET /api/mobile/channels": { ownedChannels: [{ channelId: "ch1", ownerUserId: "u1" }] },
    "GET /api/mobile/channels/u1/ch1/posts": { posts: [{ postId: "p", status: "queued", deliveries: [{ target: "RIVO", status: "published" }] }] },
    "POST /api/mobile/library/items/li/channels/ch1": { assetId: "a2" },
    "POST /api/mobile/channels/ch1/posts": { postId: "new" },
  });
  const client = createMobileApiClient(noPause);
  expect(await client.listChannelPosts("ch1")).toEqual([]);
  expect(requests).toHaveLength(0);
  await client.listChannels();
  const [post] = await client.listChannelPosts("ch1");
  expect(post.destinations).toEqual({ quorin: "Geplant", timeline: "Veröffentlicht", telegram: "Nicht gesendet" });
  await client.publishPost({ channelId: "ch1", body: "Hi", mediaId: "li", assetIds: ["a1", "a2", "a1"] });
  expect((requests.at(-1)?.body as { assetIds: string[] }).assetIds).toEqual(["a2", "a1"]);
});

describe("library upload", () => {
  const token = { uploadToken: "tok", sha256: "h", fileName: "f.png", contentType: "image/png", sizeBytes: 5 };

  test("a rejected review fails with its status and discards the token", async () => {
    const { shell } = apiShell(
      {
        "POST /api/mobile/library/items/upload-plan": { url: "https://s/x", method: "PUT", headers: {}, item: { itemId: "i1" } },
        "POST /api/mobile/library/items/i1/confirm": seq({ status: "reviewing" }, { status: "rejected" }),
      },
      { quorin_upload_file: {}, quorin_discard_upload_token: null },
    );
    await expect(createMobileApiClient(noPause).uploadMedia({ ...token, name: "F" })).rejects.toThrow("rejected");
    expect(shell.callsOf("quorin_discard_upload_token")[0].args).toEqual({ uploadToken: "tok" });
  });

  test("approved in any case resolves; 90 pending rounds give the review-time text", async () => {
    apiShell(
      {
        "POST /api/mobile/library/items/upload-plan": { item: { itemId: "i1" } },
        "POST /api/mobile/library/items/i1/confirm": { itemId: "i1", status: "Approved" },
        "POST /api/mobile/channels/c/assets/upload-plan": { asset: { assetId: "a" } },
        "POST /api/mobile/channels/c/assets/a/confirm": { status: "awaiting-upload" },
      },
      { quorin_upload_file: {}, quorin_discard_upload_token: null },
    );
    let pauses = 0;
    const client = createMobileApiClient(() => {
      pauses += 1;
      return Promise.resolve();
    });
    expect((await client.uploadMedia({ ...token, name: "F" })).status).toBe("Verfügbar");
    await expect(client.uploadChannelAsset({ ...token, channelId: "c" })).rejects.toThrow(
      "Die Medienprüfung dauert länger. Bitte versuche es in Kürze erneut.",
    );
    expect(pauses).toBe(90);
  });
});

test("saveProfile skips an unchanged pseudo and an empty e-mail", async () => {
  const { requests } = apiShell({ "GET /api/mobile/account": { pseudo: "anna", email: "a@x" } });
  const profile = await createMobileApiClient(noPause).saveProfile({ pseudo: "@anna", email: "  " });
  expect(requests.map((r) => r.method)).toEqual(["GET", "GET"]);
  expect(profile.pseudo).toBe("@anna");
});

test("sendMessage without a client id sends a fresh one and returns none", async () => {
  const { requests } = apiShell({ "POST /api/mobile/messenger/conversations/c1/messages": { messageId: "m9" } });
  const message = await createMobileApiClient(noPause).sendMessage({ conversationId: "c1", body: "Hallo" });
  const body = requests[0].body as Record<string, unknown>;
  expect(body.clientMessageId).toMatch(/^[0-9a-f-]{36}$/);
  expect(body).toMatchObject({ producerId: "", replyToMessageId: "", imageIds: [], libraryItemIds: [] });
  expect(message).toMatchObject({ id: "m9", direction: "outgoing", body: "Hallo", media: [] });
  expect("clientMessageId" in message).toBe(false);
});

test("failed answers become errors with the server's message or the fixed text", async () => {
  apiShell({
    "POST /api/mobile/directory/qr-invites/t/accept": { success: false },
    "POST /api/mobile/messenger/conversations/start": { success: false, message: "Gesperrt" },
  });
  const client = createMobileApiClient(noPause);
  await expect(client.acceptDirectoryQrInvite("t")).rejects.toThrow("QR-Einladung konnte nicht angenommen werden.");
  await expect(client.startConversation({ targetType: "user", targetId: "u" }, "Hi")).rejects.toThrow("Gesperrt");
});

describe("calls", () => {
  const conversation = mapConversation({ conversationId: "c1", counterpartDisplayName: "Mia", counterpartId: "u7" });

  test("own and delegated offers carry their route's source channel; actions are sent unencoded", async () => {
    const { shell, requests } = apiShell(
      { "POST /api/mobile/calls/offers": { offerId: "o1" }, "POST /api/mobile/calls/offers/o%201/accept": {} },
      { quorin_delegated_call_request: { offerId: "o2" } },
    );
    const client = createMobileApiClient(noPause);
    await client.startCall({ conversation, mode: "audio" });
    await client.startCall({ conversation, mode: "audio-video", delegatedProducerId: "p_1" });
    await client.updateCall("o 1", "accept");
    await client.updateCall("o2", "end", "p_1");
    expect(requests[0].body).toMatchObject({
      producerId: "u7",
      producerPseudo: "Mia",
      conversationId: "c1",
      initiatorType: "user",
      sourceChannel: "api",
      sourceSurface: "quorin-desktop",
      clientReferrer: "quorin-desktop",
    });
    expect(requests[1].path).toBe("/api/mobile/calls/offers/o%201/accept");
    const delegated = shell.callsOf("quorin_delegated_call_request").map((c) => c.args?.request as Record<string, any>);
    expect(delegated[0]).toMatchObject({
      producerId: "p_1",
      method: "POST",
      path: "/api/messenger-calls/offers",
      body: { producerId: "p_1", producerPseudo: "p_1", userId: "u7", userPseudo: "Mia", initiatorType: "producer", sourceChannel: "messenger" },
    });
    expect(delegated[1]).toMatchObject({ path: "/api/messenger-calls/offers/o2/end", body: { sourceChannel: "messenger" } });
  });

  test("an action outside the fixed list is refused before any request", async () => {
    const { shell, requests } = apiShell({}, { quorin_delegated_call_request: {} });
    const client = createMobileApiClient(noPause);
    for (const action of ["runtime-config", "accept/../end", "../../../account"]) {
      await expect(client.updateCall("o1", action as "end")).rejects.toThrow("Die Call-Aktion ist nicht erlaubt.");
      await expect(client.updateCall("o1", action as "end", "p_1")).rejects.toThrow("Die Call-Aktion ist nicht erlaubt.");
    }
    expect(requests).toHaveLength(0);
    expect(shell.callsOf("quorin_delegated_call_request")).toHaveLength(0);
  });
});

describe("message media", () => {
  test("a failed image upload discards its token and passes the answer's message on", async () => {
    const shell = installFakeShell({
      quorin_upload_messenger_image: { success: false, message: "Zu groß" },
      quorin_discard_upload_token: new Rejection("gone"),
    });
    await expect(createMobileApiClient(noPause).uploadMessageImage({ uploadToken: "t1" })).rejects.toThrow("Zu groß");
    expect(shell.callsOf("quorin_discard_upload_token")[0].args).toEqual({ uploadToken: "t1" });
    await expect(createMobileApiClient(noPause).uploadMessageImage({})).rejects.toThrow(
      "Das ausgewählte Bild ist nicht mehr verfügbar.",
    );
  });

  test("memos: compact client id; the upload's id falls back to the medium's", async () => {
    const { requests } = apiShell(
      { "POST /api/mobile/messenger/memos": { success: true, memoId: "m1", durationSeconds: 3 } },
      { quorin_upload_memo_content: { success: true, media: { mediaId: "md", type: "memo" } } },
    );
    const client = createMobileApiClient(noPause);
    expect(await client.createMessageMemo("c", "p", 3)).toEqual({ memoId: "m1", durationSeconds: 3 });
    expect((requests[0].body as { clientMemoId: string }).clientMemoId).toMatch(/^[0-9a-f]{32}$/);
    const uploaded = await client.uploadMessageMemo({ memoId: "m1", fileName: "a.m4a", contentType: "audio/mp4", dataBase64: "AA==" });
    expect(uploaded).toMatchObject({ id: "md", kind: "memo", media: { id: "md", type: "memo", transcript: "" } });
  });
});

test("a page that claims more without a usable next page ends the listing", async () => {
  const { requests } = apiShell({
    "GET /api/mobile/messenger/conversations/c": { messages: { items: [{ messageId: "m" }], hasMore: true } },
  });
  expect((await createMobileApiClient(noPause).listMessages("c")).map((m) => m.id)).toEqual(["m"]);
  expect(requests).toHaveLength(1);
});
