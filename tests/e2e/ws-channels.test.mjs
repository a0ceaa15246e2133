// Channel messages in the real program against a fake workspace API: a message typed in the channel
// pane reaches the API under the lease with its request id and the sender's membership; a message the
// API holds back with HTTP 503 stays queued in the page's storage and goes out after a restart; an
// attachment's download reaches the native opener; in a narrow window the list opens at its newest
// message and follows a sent one, and the bottom bar's labels fit.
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

const WS = "ws-chan";
const USER = "u-chan";
const LINK = `quorin://workspace/${WS}/channels/ch-1`;
// The storage host the web UI admits (a build setting); the opener only records it.
const storageHost = "workspace-files.storage.quorin-cloud.net";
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

function channelApi({ seed = [] } = {}) {
  const api = installFakeWorkspaceApi(platform, { workspaceId: WS, userId: USER });
  const { root } = api;
  const membershipId = `m-${USER}`;
  const me = { membershipId, workspaceId: WS, userId: USER, displayName: "Anna", role: "member", status: "active", authorizationVersion: 1 };
  const summary = { workspaceId: WS, name: "Kanaltest", slug: "kanaltest", role: "member", createdAtUtc: "2026-01-01T00:00:00Z", updatedAtUtc: "2026-01-01T00:00:00Z" };
  const channel = {
    channelId: "ch-1", workspaceId: WS, teamId: null, name: "allgemein", description: "", visibility: "public", kind: "channel",
    postingPolicy: null, createdByMembershipId: "m-other", updatedAtUtc: "2026-01-01T00:00:00Z",
  };
  const json = (value) => ({ status: 200, json: value });
  platform.on("GET", "/api/workspaces/v1", json({ items: [summary], canCreate: false }));
  platform.on("GET", `${root}/bootstrap`, json({ workspace: summary, currentMembership: me, members: [me], capabilities: [], serverTimeUtc: "2026-01-01T00:00:00Z" }));
  platform.on("GET", `${root}/channels`, json({ items: [channel] }));
  platform.on("GET", `${root}/channels/ch-1`, json(channel));
  platform.on("GET", `${root}/channels/ch-1/read-state`, json({ workspaceId: WS, channelId: "ch-1", membershipId, unreadCount: 0, lastReadMessageId: null, lastReadAtUtc: null }));
  // A read marker the API takes, so that no notice of a failed one moves the list while a test clicks in it.
  platform.on("PUT", `${root}/channels/ch-1/read-state`, json({}));
  platform.on("GET", `${root}/activity/channels/ch-1/typing`, json({ items: [] }));
  platform.on("PUT", `${root}/activity/channels/ch-1/typing`, json({}));
  platform.on("GET", `${root}/files`, json({ items: [] }));
  // A message of another member with a file attached; its download address lies on the storage host.
  const withFile = {
    messageId: "msg-file", workspaceId: WS, channelId: "ch-1", parentMessageId: null, senderMembershipId: "m-other", text: "Das Angebot",
    version: 1, createdAtUtc: "2026-01-01T08:00:00Z", updatedAtUtc: "2026-01-01T08:00:00Z", isDeleted: false, isPinned: false,
    attachments: [{ fileId: "f-att", name: "angebot.pdf", sizeBytes: 2048, versionNumber: 3 }],
  };
  platform.on("GET", `${root}/files/f-att/download`, json({ downloadUrl: `https://${storageHost}/workspaces/${WS}/files/f-att/v-3?sig=1` }));
  const { state, posts } = installFakeMessageList(platform, `${root}/channels/ch-1/messages`, {
    workspaceId: WS, channelId: "ch-1", membershipId, newestFirst: true, seed: [withFile, ...seed],
  });
  return { api, state, posts, membershipId };
}

const typeMessage = (app, text) => sendFromComposer(app, 'textarea[aria-label="Nachricht an #allgemein"]', text, "the channel composer");

/** The program signed in as a user of its own, opened at a channel of `count` seeded messages (texts by index) after the one with a file. */
async function startSeededChannel(t, name, count, text) {
  const home = makeHome();
  const own = await signedInBus(platform, home, { userId: USER, name });
  t.after(async () => {
    await own.stop();
    rmSync(home.HOME, { recursive: true, force: true });
  });
  const start = Date.parse("2026-03-02T07:00:00Z");
  const seed = Array.from({ length: count }, (_, i) => {
    const at = new Date(start + i * 90_000).toISOString();
    return {
      messageId: `seed-${i + 1}`, workspaceId: WS, channelId: "ch-1", parentMessageId: null, senderMembershipId: "m-other",
      text: text(i), version: 1, createdAtUtc: at, updatedAtUtc: at, isDeleted: false, isPinned: false,
    };
  });
  const { api } = channelApi({ seed });
  // The reactions the rows ask for, so that no notice takes the list's height.
  for (const id of ["msg-file", ...seed.map((m) => m.messageId)]) {
    platform.on("GET", `${api.root}/channels/ch-1/messages/${id}/reactions`, { status: 200, json: [] });
  }
  const env = { ...own.env, QUORIN_DESKTOP_TEST_PLATFORM: platform.writePlatformFile(join(home.HOME, "test-platform.json")) };
  const app = await startApp({ home, env, args: [LINK] });
  t.after(() => app.stop());
  return app;
}

const shown = (app, text) =>
  app.execute("return [...document.querySelectorAll('.workspace-message-list li')].map((li) => li.textContent).join('\\n');").then((t) => t.includes(text) && t);

test("a channel message goes out under the lease; one held back by HTTP 503 goes out after a restart", async (t) => {
  const home = makeHome();
  t.after(() => rmSync(home.HOME, { recursive: true, force: true }));
  bus = await signedInBus(platform, home, { userId: USER, name: "channels" });
  const { api, state, posts, membershipId } = channelApi();
  const env = { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: platform.writePlatformFile(join(home.HOME, "test-platform.json")) };

  app = await startApp({ home, env, args: [LINK], timeoutMs: 30_000 });
  await typeMessage(app, "Hallo aus dem Programm");
  await expectFirstMessagePost(app, posts, () => api.usedLeases().at(-1), {
    text: "Hallo aus dem Programm", parentMessageId: null, attachmentFileIds: [], expectedMembershipId: membershipId,
  });
  await app.waitFor(() => shown(app, "Hallo aus dem Programm"), { what: "the delivered message in the list" });

  state.status = 503;
  await typeMessage(app, "Während der Wartung");
  await app.waitFor(() => shown(app, "Wartet auf Verbindung"), { timeoutMs: 20_000, what: "the queued row" });
  // The row shows as waiting from the moment it is queued, so its POST may still be on its way.
  const held = await app.waitFor(
    () => posts().map((p) => JSON.parse(p.body)).find((b) => b.text === "Während der Wartung"),
    { timeoutMs: 20_000, what: "the POST answered with 503" },
  );
  await app.waitFor(() => textOnDisk(home.HOME, held.clientRequestId), { timeoutMs: 20_000, what: "the outbox on disk" });
  app.stopped = false;
  await stopKeepingHome(app);

  state.status = 201;
  const before = posts().length;
  app = await startApp({ home, env, args: [LINK], timeoutMs: 30_000 });
  const resent = await waitForResentMessage(app, posts, before, held.clientRequestId);
  assert.equal(JSON.parse(resent.body).expectedMembershipId, membershipId);
  await app.waitFor(() => shown(app, "Während der Wartung"), { what: "the delivered message after the restart" });
  // The held row is listed from the outbox at once; it goes once the resend's answer has arrived.
  await app.waitFor(async () => !(await shown(app, "Wartet auf Verbindung")), { what: "no queued row any more" });

  // An attachment's download goes to the system browser through the native opener.
  assert.deepEqual(app.openedUrls(), []);
  await app.click(await app.find('.workspace-attachment[data-file-id="f-att"] button'));
  await app.waitFor(() => app.openedUrls().length === 1, { what: "the opened download" });
  assert.deepEqual(app.openedUrls(), [`https://${storageHost}/workspaces/${WS}/files/f-att/v-3?sig=1`]);

  // A body with a lone surrogate is refused by the shell itself: the row is parked with its text, never
  // sent, and "Bearbeiten" takes it back into the composer without the broken half.
  const sent = posts().length;
  await app.execute(
    `const field = document.querySelector('textarea[aria-label="Nachricht an #allgemein"]');
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(field, "Fast fertig \\ud83d");
     field.dispatchEvent(new Event("input", { bubbles: true }));
     field.form.requestSubmit();`,
  );
  const parked = await app.waitFor(
    () => app.execute(`const row = document.querySelector('.workspace-queued[data-status="conflict"]'); return row && row.textContent;`),
    { timeoutMs: 20_000, what: "the parked row" },
  );
  assert.match(parked, /Konflikt/);
  assert.match(parked, /Fast fertig/);
  assert.match(parked, /invalid call/);
  assert.equal(posts().length, sent);
  await app.execute(
    `[...document.querySelectorAll('.workspace-queued button')].find((b) => b.textContent.trim() === "Bearbeiten").click();`,
  );
  await app.waitFor(
    () => app.execute(`return !document.querySelector(".workspace-queued") && document.querySelector('textarea[aria-label="Nachricht an #allgemein"]').value === "Fast fertig ";`),
    { what: "the parked text back in the composer" },
  );
});

// The list's distance to its end, its share of the window's height, whether the article holding `text`
// lies inside it, and the bottom bar's entries whose label does not fit or that are narrower than 78 px
// (the bar scrolls sideways when they do not all fit).
const narrowState = (app, text) =>
  app.execute(
    `const list = document.querySelector(".workspace-message-list");
     if (!list || list.clientHeight === 0) return null;
     const box = list.getBoundingClientRect();
     const article = [...list.querySelectorAll("article")].find((a) => a.textContent.includes(arguments[0]));
     const r = article && article.getBoundingClientRect();
     const dock = document.querySelector(".product-dock");
     const cut = [...dock.querySelectorAll(".dock-item, .dock-more")]
       .filter((item) => {
         const label = item.querySelector("span");
         const narrow = item.classList.contains("dock-item") && item.getBoundingClientRect().width < 77.5;
         return narrow || label.scrollWidth > label.clientWidth || item.scrollWidth > item.clientWidth;
       })
       .map((item) => item.textContent);
     return { gap: list.scrollHeight - list.scrollTop - list.clientHeight, overflows: list.scrollHeight > list.clientHeight,
       share: box.height / window.innerHeight, width: window.innerWidth, inView: !!r && r.top >= box.top - 1 && r.bottom <= box.bottom + 1,
       back: !!document.querySelector('button[aria-label="Zurück zu Teams und Kanälen"]')?.offsetWidth, cut };`,
    [text],
  );

test("in a 420×640 window a channel opens at its newest message, follows a sent one, and the bar's labels fit", async (t) => {
  const narrow = await startSeededChannel(t, "narrow", 30, (i) => `Schichtübergabe am Umspannwerk, Punkt ${i + 1}`);
  await narrow.command("POST", "/window/rect", { width: 420, height: 640 });
  const opened = await narrow.waitFor(
    async () => {
      const state = await narrowState(narrow, "Punkt 30");
      return state && state.width <= 440 && state.inView && state.gap <= 1 && state;
    },
    { timeoutMs: 20_000, what: "the channel at its newest message in a narrow window" },
  );
  assert.ok(opened.overflows, "the messages overflow the list");
  assert.ok(opened.share >= 0.45, `the list takes ${Math.round(opened.share * 100)} % of the height`);
  assert.ok(opened.back, "a visible way back to the directory");
  assert.deepEqual(opened.cut, [], "no bottom bar label is cut");

  await typeMessage(narrow, "Übergabe erledigt");
  await narrow.waitFor(async () => (await narrowState(narrow, "Übergabe erledigt"))?.inView, { timeoutMs: 20_000, what: "the sent message in view" });
});

test("a long channel dragged up from its newest message moves up at every step and reaches its first message", async (t) => {
  // More messages than the window renders at first, so that rows come and go while the list scrolls.
  const long = await startSeededChannel(t, "long", 150, (i) => `Punkt ${i + 1}: ${"Messwerte der Leitung ".repeat(1 + (i % 5))}`);
  await long.waitFor(async () => (await narrowState(long, "Punkt 150:"))?.inView, { timeoutMs: 20_000, what: "the channel at its newest message" });
  // Older pages first, so that every message is in the list.
  await long.waitFor(
    () => long.execute(`const b = [...document.querySelectorAll(".workspace-message-list button")].find((b) => b.textContent.includes("Ältere Nachrichten laden"));
      if (b && !b.disabled) b.click(); return !b;`),
    { timeoutMs: 30_000, what: "every page loaded" },
  );
  await long.waitFor(async () => (await narrowState(long, "Punkt 150:"))?.inView, { timeoutMs: 20_000, what: "the newest message after the pages" });
  // As a reader drags the scroll bar, the pointer held on it: steps of most of a view, two frames apart;
  // the scroll events come when they come. Each step's position is read before the next one.
  const { steps, stride } = await long.executeAsync(
    `const done = arguments[0]; const list = document.querySelector(".workspace-message-list"); const seen = [];
     list.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
     const step = () => {
       seen.push(Math.round(list.scrollTop));
       if (list.scrollTop <= 0 || seen.length > 400) {
         window.dispatchEvent(new PointerEvent("pointerup"));
         return done({ steps: seen, stride: list.clientHeight * 0.8 });
       }
       list.scrollTop -= list.clientHeight * 0.8;
       requestAnimationFrame(() => requestAnimationFrame(step));
     };
     step();`,
  );
  // A step that reached the top may stay: rows that come into view there can be taller than their
  // estimate, and what the reader sees is held while they render.
  const undone = steps.slice(1).filter((top, i) => top >= steps[i] - 1 && steps[i] >= stride).length;
  assert.equal(undone, 0, `steps that did not move the list up: ${undone} of ${steps.length - 1} (${steps.join(", ")})`);
  await long.waitFor(async () => (await narrowState(long, "Das Angebot"))?.inView, { timeoutMs: 10_000, what: "the first message in view at the top" });
});
