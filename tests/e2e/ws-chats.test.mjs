// Workspace chats in the real program against a fake workspace API: a message typed in a direct chat
// reaches the API under the lease from the IndexedDB outbox; one the API holds back with HTTP 503 stays
// in the outbox on disk and goes out after a restart with the same request id and membership.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome } from "./lib/app.mjs";
import { signedInBus } from "./lib/signin.mjs";
import { stopKeepingHome, textOnDisk } from "./lib/storage.mjs";
import { expectFirstMessagePost, sendFromComposer, waitForResentMessage } from "./lib/workspace.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";
import { installFakeMessageList, installFakeWorkspaceApi } from "../fakes/fake_workspace_api.mjs";

const WS = "ws-chat";
const USER = "u-chat";
const LINK = `quorin://workspace/${WS}/conversations/c-1`;
let platform;
let bus;
let app;
before(async () => {
  platform = await startFakePlatform();
});
after(async () => {
  await app?.stop();
  await platform?.close();
  await bus?.stop();
});

function chatApi() {
  const api = installFakeWorkspaceApi(platform, { workspaceId: WS, userId: USER });
  const { root } = api;
  const membershipId = `m-${USER}`;
  const me = { membershipId, workspaceId: WS, userId: USER, displayName: "Anna", role: "member", status: "active", authorizationVersion: 1 };
  const ben = { membershipId: "m-ben", workspaceId: WS, userId: "u-ben", displayName: "Ben", role: "member", status: "active", authorizationVersion: 1 };
  const summary = { workspaceId: WS, name: "Chattest", slug: "chattest", role: "member", createdAtUtc: "2026-01-01T00:00:00Z", updatedAtUtc: "2026-01-01T00:00:00Z" };
  const conversation = { conversationId: "c-1", workspaceId: WS, kind: "direct", name: null, participantMembershipIds: [membershipId, "m-ben"] };
  const channel = {
    channelId: "c-1", workspaceId: WS, teamId: null, name: "", description: "", visibility: "private", kind: "direct",
    postingPolicy: null, createdByMembershipId: membershipId, participantMembershipIds: conversation.participantMembershipIds, updatedAtUtc: "2026-01-01T00:00:00Z",
  };
  const json = (value) => ({ status: 200, json: value });
  platform.on("GET", "/api/workspaces/v1", json({ items: [summary], canCreate: false }));
  platform.on("GET", `${root}/bootstrap`, json({ workspace: summary, currentMembership: me, members: [me, ben], capabilities: [], serverTimeUtc: "2026-01-01T00:00:00Z" }));
  platform.on("GET", `${root}/channels`, json({ items: [] }));
  platform.on("GET", `${root}/channels/c-1`, json(channel));
  platform.on("GET", `${root}/conversations`, json({ items: [conversation], nextCursor: null }));
  platform.on("GET", `${root}/conversations/c-1/read-state`, json({ workspaceId: WS, channelId: "c-1", membershipId, unreadCount: 0, lastReadMessageId: null, lastReadAtUtc: null }));
  platform.on("PUT", `${root}/conversations/c-1/read-state`, json({ workspaceId: WS, channelId: "c-1", membershipId, unreadCount: 0, lastReadMessageId: null, lastReadAtUtc: null }));
  platform.on("GET", `${root}/activity/channels/c-1/typing`, json({ items: [] }));
  platform.on("PUT", `${root}/activity/channels/c-1/typing`, json({}));
  platform.on("GET", `${root}/files`, json({ items: [] }));
  const { state, posts } = installFakeMessageList(platform, `${root}/conversations/c-1/messages`, { workspaceId: WS, channelId: "c-1", membershipId });
  return { api, state, posts, membershipId };
}

const typeMessage = (app, text) => sendFromComposer(app, 'textarea[aria-label="Nachricht schreiben"]', text, "the conversation composer");

const shown = (app, text) =>
  app.execute("return document.querySelector('.conversations-view')?.textContent ?? '';").then((t) => t.includes(text) && t);

test("a chat message goes out from the outbox; one held back by HTTP 503 goes out after a restart", async (t) => {
  const home = makeHome();
  t.after(() => rmSync(home.HOME, { recursive: true, force: true }));
  bus = await signedInBus(platform, home, { userId: USER, name: "chats" });
  const { api, state, posts, membershipId } = chatApi();
  const env = { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: platform.writePlatformFile(join(home.HOME, "test-platform.json")) };

  app = await startApp({ home, env, args: [LINK] });
  await typeMessage(app, "Hallo Ben");
  await expectFirstMessagePost(app, posts, () => api.usedLeases().at(-1), {
    text: "Hallo Ben", parentMessageId: null, attachmentFileIds: [], expectedMembershipId: membershipId,
  });
  await app.waitFor(() => shown(app, "Hallo Ben"), { what: "the delivered message in the conversation" });

  state.status = 503;
  await typeMessage(app, "Während der Wartung");
  await app.waitFor(() => shown(app, "Lokal gespeichert. Wird automatisch gesendet."), { timeoutMs: 20_000, what: "the pending row" });
  await app.waitFor(() => posts().some((r) => JSON.parse(r.body).text === "Während der Wartung"), { timeoutMs: 20_000, what: "the refused POST" });
  const held = JSON.parse(posts().at(-1).body);
  assert.equal(held.text, "Während der Wartung");
  await app.waitFor(() => textOnDisk(home.HOME, held.clientRequestId, /IndexedDB/), { timeoutMs: 20_000, what: "the outbox row on disk" });
  await stopKeepingHome(app);

  state.status = 201;
  const before = posts().length;
  app = await startApp({ home, env, args: [LINK] });
  const resent = await waitForResentMessage(app, posts, before, held.clientRequestId);
  assert.equal(JSON.parse(resent.body).expectedMembershipId, membershipId);
  await app.waitFor(() => shown(app, "Während der Wartung"), { what: "the delivered message after the restart" });
  await app.waitFor(async () => !(await shown(app, "Lokal gespeichert.")), { what: "no pending row any more" });
});
