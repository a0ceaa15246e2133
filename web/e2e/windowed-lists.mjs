// Browser checks that every long list renders the rows in view wherever it is scrolled: each list is read
// from one end to the other and back, a view at a time, and every row must show on the way with no
// stand-in padding in view. The workspace lists run in the real app over the fake shell's workspace API;
// the messenger lists on the messenger fixture.
import { readerScroll } from "./lib/reader.mjs";

const root = "/api/workspaces/v1";
const W = `${root}/ws-long`;
const summary = { workspaceId: "ws-long", name: "Langes Archiv", slug: "lang", role: "owner", createdAtUtc: "2026-01-05T09:00:00Z", updatedAtUtc: "2026-01-05T09:00:00Z" };
const person = (membershipId, displayName) => ({ membershipId, workspaceId: "ws-long", userId: `u-${membershipId}`, displayName, role: "member", status: "active", authorizationVersion: 1 });
const me = { ...person("m1", "Anna Berg"), role: "owner" };
const members = [me, person("m2", "Jonas Keller"), person("m3", "Lea Vogt")];
const at = (i) => new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString();
const pad = (i) => String(i).padStart(4, "0");
const text = (i) => (i % 5 === 0 ? `Eintrag ${i}\n\nMit einem zweiten Absatz, damit die Zeilen verschieden hoch sind.` : `Eintrag ${i}`);
const message = (messageId, channelId, i, extra = {}) => ({
  messageId, workspaceId: "ws-long", channelId, parentMessageId: null, senderMembershipId: i % 3 ? "m2" : "m1", text: text(i),
  version: 1, createdAtUtc: at(i), updatedAtUtc: at(i), isDeleted: false, isPinned: false, attachments: [], ...extra,
});
const counts = { channels: 240, timeline: 300, replies: 200, conversations: 240, chat: 300, tasks: 400 };
const everyone = { canPost: true, canReply: true, canReact: true, canManage: false };
const channels = Array.from({ length: counts.channels }, (_, i) => ({
  channelId: i === 0 ? "ch-big" : `ch-${pad(i)}`, workspaceId: "ws-long", teamId: `t-${i % 8}`, name: i === 0 ? "archiv" : `kanal-${pad(i)}`,
  description: "", visibility: "public", kind: "channel", postingPolicy: null, createdByMembershipId: "m1", permissions: everyone, updatedAtUtc: at(0),
}));
const teams = Array.from({ length: 8 }, (_, i) => ({ teamId: `t-${i}`, name: `Team ${i}`, isDefault: i === 0 }));
// Newest first, as the service sends a page.
const timeline = Array.from({ length: counts.timeline }, (_, i) => message(`cm-${pad(i)}`, "ch-big", i)).reverse();
const threadRoot = timeline[0];
const replies = Array.from({ length: counts.replies }, (_, i) => message(`re-${pad(i)}`, "ch-big", counts.timeline + i, { parentMessageId: threadRoot.messageId }));
const conversations = Array.from({ length: counts.conversations }, (_, i) => ({
  conversationId: i === 0 ? "c-big" : `c-${pad(i)}`, workspaceId: "ws-long", kind: "group", name: i === 0 ? "Großgruppe" : `Gruppe ${pad(i)}`, participantMembershipIds: ["m1", "m2", "m3"],
}));
const chat = Array.from({ length: counts.chat }, (_, i) => message(`wm-${pad(i)}`, "c-big", i)).reverse();
const statuses = ["todo", "inProgress", "blocked", "done"];
const tasks = Array.from({ length: counts.tasks }, (_, i) => ({
  taskId: `t-${pad(i)}`, projectId: null, title: `Aufgabe ${i}`, description: i % 3 ? "" : "Eine Beschreibung über zwei Zeilen, damit die Karten verschieden hoch sind.",
  status: statuses[i % 4], priority: "normal", assigneeMembershipIds: [], dueAtUtc: null, checklist: [], links: [], createdByMembershipId: "m1", version: 1,
}));
const readState = { workspaceId: "ws-long", membershipId: "m1", unreadCount: 0, lastReadMessageId: null, lastReadAtUtc: null };

function routes() {
  const answer = (value) => ({ answer: value });
  return {
    [`GET ${root}`]: answer({ items: [summary], canCreate: false, pendingInvitations: [] }),
    [`GET ${W}/bootstrap`]: answer({ workspace: summary, currentMembership: me, members, capabilities: [], serverTimeUtc: at(0) }),
    [`GET ${W}/teams`]: answer({ items: teams, nextCursor: null }),
    [`GET ${W}/channels`]: answer({ items: channels, nextCursor: null }),
    [`GET ${W}/files`]: answer({ items: [], nextCursor: null }),
    [`GET ${W}/activity/presence`]: answer({ items: [] }),
    [`PUT ${W}/activity/presence`]: answer(null),
    [`GET ${W}/activity/channels/*/typing`]: answer({ items: [] }),
    [`PUT ${W}/activity/channels/*/typing`]: answer({}),
    [`POST ${W}/realtime-session`]: { error: "[workspace-http-status:503] Echtzeit nicht verfügbar." },
    [`GET ${W}/channels/ch-big`]: answer(channels[0]),
    [`GET ${W}/channels/ch-big/messages`]: answer({ items: timeline, nextCursor: null }),
    [`GET ${W}/channels/ch-big/messages/*/reactions`]: answer([]),
    [`GET ${W}/channels/ch-big/messages/${threadRoot.messageId}/replies`]: answer({ items: replies, nextCursor: null }),
    [`GET ${W}/channels/ch-big/read-state`]: answer({ ...readState, channelId: "ch-big" }),
    [`PUT ${W}/channels/ch-big/read-state`]: answer({ ...readState, channelId: "ch-big" }),
    [`GET ${W}/conversations`]: answer({ items: conversations, nextCursor: null }),
    [`GET ${W}/channels/c-big`]: answer({ channelId: "c-big", workspaceId: "ws-long", teamId: null, name: "Großgruppe", description: "", visibility: "private", kind: "group", postingPolicy: null, createdByMembershipId: "m1", participantMembershipIds: ["m1", "m2", "m3"], updatedAtUtc: at(0) }),
    [`GET ${W}/conversations/c-big/messages`]: answer({ items: chat, nextCursor: null }),
    [`GET ${W}/conversations/c-big/read-state`]: answer({ ...readState, channelId: "c-big" }),
    [`PUT ${W}/conversations/c-big/read-state`]: answer({ ...readState, channelId: "c-big" }),
    [`GET ${W}/tasks`]: answer({ items: tasks, nextCursor: null }),
    [`GET ${W}/tasks/projects`]: answer({ items: [], nextCursor: null }),
  };
}

/**
 * Scrolls `scroller` from `from` ("start" or "end") to the other end and back, most of a view per step,
 * and reads the rows (children of `rows` with data-window-key) in view at each step once the list has
 * settled. Answers the keys read and the steps at which the view showed no row or stand-in padding
 * still half a second later.
 */
function readThrough(page, { scroller, rows, from }) {
  return page.evaluate(
    async ({ scroller, rows, from }) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const element = document.querySelector(scroller);
      const seen = new Set();
      const faults = [];
      const look = () => {
        const view = element.getBoundingClientRect();
        const found = [];
        let padding = 0;
        for (const holder of element.querySelectorAll(rows)) {
          const box = holder.getBoundingClientRect();
          const style = getComputedStyle(holder);
          const top = parseFloat(style.paddingTop) || 0;
          const bottom = parseFloat(style.paddingBottom) || 0;
          // Stand-in padding that reaches into the view by more than a pixel.
          padding = Math.max(padding, Math.min(box.top + top, view.bottom) - Math.max(box.top, view.top), Math.min(box.bottom, view.bottom) - Math.max(box.bottom - bottom, view.top));
          for (const row of holder.querySelectorAll(":scope > [data-window-key]")) {
            const r = row.getBoundingClientRect();
            if (r.height > 0 && r.bottom > view.top && r.top < view.bottom) found.push(row.getAttribute("data-window-key"));
          }
        }
        return { found, padding };
      };
      // Settled: the same rows and padding over three frames in a row (a loaded machine can take a
      // frame or two to run the window's render after its scroll).
      const settle = async () => {
        let last = "";
        let same = 0;
        for (let i = 0; i < 60; i += 1) {
          await frame();
          const now = JSON.stringify(look());
          same = now === last ? same + 1 : 0;
          if (same >= 2) return;
          last = now;
        }
      };
      // As a reader drags the scroll bar: the pointer is held on the list until the step has settled,
      // so a render that comes before the scroll's event (a poll's answer) does not hold the last view.
      const step = async (position) => {
        element.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
        element.scrollTop = position;
        element.dispatchEvent(new Event("scroll"));
        await settle();
        window.dispatchEvent(new PointerEvent("pointerup"));
        let { found, padding } = look();
        // A window that waits out a scroll (a revealed row's hold) fills the view within half a second.
        for (const until = performance.now() + 500; (found.length === 0 || padding > 1) && performance.now() < until; ) {
          await frame();
          ({ found, padding } = look());
        }
        for (const key of found) seen.add(key);
        if (found.length === 0 || padding > 1) faults.push({ at: Math.round(element.scrollTop), rows: found.length, padding: Math.round(padding) });
      };
      const end = () => element.scrollHeight - element.clientHeight;
      const stride = Math.max(40, element.clientHeight * 0.7);
      const there = from === "end" ? [end, () => 0] : [() => 0, end];
      for (const [start, goal] of [there, [there[1], there[0]]]) {
        await step(typeof start === "function" ? start() : start());
        const down = (typeof goal === "function" ? goal() : goal()) > element.scrollTop;
        for (let guard = 0; guard < 2000; guard += 1) {
          const target = typeof goal === "function" ? goal() : goal();
          const next = down ? Math.min(target, element.scrollTop + stride) : Math.max(target, element.scrollTop - stride);
          const before = element.scrollTop;
          await step(next);
          if (Math.abs(element.scrollTop - target) <= 1 || element.scrollTop === before) break;
        }
      }
      return { seen: [...seen], faults: faults.slice(0, 5), faultCount: faults.length, rendered: element.querySelectorAll("[data-window-key]").length };
    },
    { scroller, rows, from },
  );
}

/**
 * A search typed into a list scrolled to its end: the search field and the first matching row are in
 * view, and the emptied search shows the list again.
 */
async function searchScrolled(page, { scroller, last, label, text, first }) {
  await page.locator(scroller).evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.getByRole("button", { name: last }).waitFor();
  const search = page.getByRole("searchbox", { name: label });
  await search.fill(text);
  const row = page.getByRole("button", { name: first });
  await row.waitFor();
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const inView = (locator) =>
    locator.evaluate((el, selector) => {
      const box = el.getBoundingClientRect();
      const view = document.querySelector(selector).getBoundingClientRect();
      return box.height > 0 && box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    }, scroller);
  if (!(await inView(search))) throw new Error(`${label}: the search field left the view`);
  if (!(await inView(row))) throw new Error(`${label}: the first matching row is not in view`);
  await search.fill("");
}

export async function windowedListChecks({ check, openPage, assert, sizes, base, browser }) {
  const expectAll = (label, read, keys) => {
    const seen = new Set(read.seen);
    const missing = keys.filter((key) => !seen.has(key));
    assert(read.faultCount === 0, `${label}: views without rows or with stand-in padding: ${read.faultCount} ${JSON.stringify(read.faults)}`);
    assert(missing.length === 0, `${label}: ${missing.length} of ${keys.length} rows never shown, e.g. ${missing.slice(0, 5).join(", ")}`);
    assert(read.rendered < keys.length, `${label}: only the rows near the view are in the document: ${read.rendered} of ${keys.length}`);
  };
  const openWorkspace = async (dock) => {
    const opened = await openPage({ shell: { signedIn: true, workspaceRoutes: routes() }, size: sizes[1] });
    await opened.page.getByLabel("Quorin Kontext").selectOption("ws-long");
    await opened.page.locator("section.workspace-shell").waitFor();
    await opened.page.locator(".dock-item", { hasText: dock }).click();
    return opened;
  };
  // A list at rest holds still: the renders of its polls neither change its rows nor its height (a row
  // that left the window keeps the height it was measured with).
  const expectStill = async (page, label, { scroller, rows }) => {
    const still = await page.evaluate(
      async ({ scroller, rows }) => {
        const list = document.querySelector(scroller);
        const holder = document.querySelector(rows);
        const shown = () => [...holder.querySelectorAll(":scope > [data-window-key]")].map((r) => r.dataset.windowKey).join(",");
        const first = { rows: shown(), height: list.scrollHeight };
        let changes = 0;
        const watch = new MutationObserver(() => (changes += 1));
        watch.observe(holder, { childList: true });
        await new Promise((resolve) => setTimeout(resolve, 9000));
        watch.disconnect();
        return { changes, first, last: { rows: shown(), height: list.scrollHeight } };
      },
      { scroller, rows },
    );
    assert(still.changes === 0 && still.first.height === still.last.height, `${label} at rest: ${JSON.stringify(still)}`);
  };
  const expectQuiet = (problems) => {
    const unexpected = problems.filter((p) => !p.includes("503") && !p.includes("404"));
    assert(unexpected.length === 0, `console: ${unexpected.join("; ")}`);
  };

  await check("windowed lists: the channel directory, timeline and thread show every row from end to end", async () => {
    const { context, page, problems } = await openWorkspace("Channels");
    await page.locator('.workspace-directory-channel[data-channel-id="ch-big"]').click();
    await page.locator(`[data-message-id="${threadRoot.messageId}"]`).waitFor();
    const timelineRead = await readThrough(page, { scroller: ".workspace-message-list", rows: ".workspace-message-rows", from: "end" });
    expectAll("channel timeline", timelineRead, timeline.map((m) => m.messageId));

    // Unread counts are asked for the channels in view, not for every listed one.
    const askedCounts = () =>
      page.evaluate(() => new Set(window.__fakeWorkspaceCalls.filter((c) => c.method === "GET" && /\/channels\/[^/]+\/read-state$/.test(c.path)).map((c) => c.path)).size);
    const asked = await askedCounts();
    assert(asked > 0 && asked < 60, `unread counts asked at first: ${asked} of ${channels.length}`);
    const directoryRead = await readThrough(page, { scroller: ".workspace-channel-directory-side", rows: ".workspace-directory-list", from: "start" });
    assert((await askedCounts()) > asked, "channels scrolled into view have their counts asked");
    expectAll("channel directory", directoryRead, channels.map((c) => `c:${c.channelId}`));
    await searchScrolled(page, { scroller: ".workspace-channel-directory-side", last: /kanal-0239/, label: "Teams und Kanäle suchen", text: "kanal-02", first: /kanal-0200/ });

    await readerScroll(page.locator(".workspace-message-list"), { fromEnd: 0 });
    await page.locator(`article[data-message-id="${threadRoot.messageId}"]`).getByRole("button", { name: "Thread öffnen" }).click();
    await page.locator(`.workspace-thread [data-message-id="${replies.at(-1).messageId}"]`).waitFor();
    const threadRead = await readThrough(page, { scroller: ".workspace-thread", rows: ".workspace-thread-replies", from: "end" });
    expectAll("thread", threadRead, replies.map((m) => m.messageId));

    // The teams view lists each team's heading above its channels.
    await page.locator(".dock-item", { hasText: "Teams" }).click();
    await page.locator(".workspace-directory-team-heading").first().waitFor();
    const teamsRead = await readThrough(page, { scroller: ".workspace-channel-directory-side", rows: ".workspace-directory-list", from: "start" });
    expectAll("teams directory", teamsRead, [...teams.map((team) => `t:${team.teamId}`), ...channels.map((c) => `c:${c.channelId}`)]);
    expectQuiet(problems);
    await context.close();
  });

  await check("windowed lists: the chat rail and a workspace conversation show every row from end to end", async () => {
    const { context, page, problems } = await openWorkspace("Chats");
    await page.getByRole("button", { name: /Großgruppe/ }).first().click();
    await page.locator(`[data-message-id="${chat[0].messageId}"]`).waitFor();
    const conversationRead = await readThrough(page, { scroller: ".conversation-messages", rows: ".conversation-rows", from: "end" });
    expectAll("workspace conversation", conversationRead, chat.map((m) => m.messageId));
    await expectStill(page, "workspace conversation", { scroller: ".conversation-messages", rows: ".conversation-rows" });
    const railRead = await readThrough(page, { scroller: ".conversations-rail", rows: ".conversations-rows", from: "start" });
    expectAll("chat rail", railRead, conversations.map((c) => `conversation:${c.conversationId}`));
    // "Gruppe 02" matches Gruppe 0200–0239.
    await searchScrolled(page, { scroller: ".conversations-rail", last: /Gruppe 0239/, label: "Unterhaltungen durchsuchen", text: "Gruppe 02", first: /Gruppe 0200/ });
    expectQuiet(problems);
    await context.close();
  });

  await check("windowed lists: the task board shows every card from end to end", async () => {
    const { context, page, problems } = await openWorkspace("Aufgaben");
    await page.locator(".workspace-task-column [data-window-key]").first().waitFor();
    const read = await readThrough(page, { scroller: ".workspace-tasks-main", rows: ".workspace-task-cards", from: "start" });
    expectAll("task board", read, tasks.map((task) => task.taskId));
    expectQuiet(problems);
    await context.close();
  });

  await check("windowed lists: the messenger's conversation list and a long conversation show every row from end to end", async () => {
    const context = await browser.newContext({ viewport: sizes[1] });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    await page.goto(`${base}fixtures/messenger.html`, { waitUntil: "load" });
    await page.getByRole("heading", { name: "Bea" }).waitFor();
    const more = page.getByRole("button", { name: "Weitere Chats laden" });
    while ((await more.count()) > 0) {
      const before = await page.evaluate(() => document.querySelectorAll(".conversation-list [data-window-key]").length + document.querySelector(".conversation-list").scrollHeight);
      await more.click();
      await page.waitForFunction((h) => !document.querySelector(".conversation-list__more") || document.querySelectorAll(".conversation-list [data-window-key]").length + document.querySelector(".conversation-list").scrollHeight !== h, before);
    }
    const listScroller = await page.evaluate(() => {
      let node = document.querySelector(".conversation-list").parentElement;
      while (node && !/auto|scroll/.test(getComputedStyle(node).overflowY)) node = node.parentElement;
      node.setAttribute("data-test-scroller", "conversations");
      return !!node;
    });
    assert(listScroller, "the conversation list scrolls");
    const listRead = await readThrough(page, { scroller: '[data-test-scroller="conversations"]', rows: ".conversation-list ul", from: "start" });
    assert(listRead.faultCount === 0 && listRead.seen.length >= 400, `conversation list: ${listRead.seen.length} rows read, faults ${JSON.stringify(listRead.faults)}`);

    // "k3" matches k3, k30–k39 and k300–k399: a list still longer than the view.
    await searchScrolled(page, { scroller: '[data-test-scroller="conversations"]', last: /Name k400/, label: "Unterhaltungen durchsuchen", text: "name k3", first: /Name k3\b/ });
    await page.getByRole("button", { name: /Lange Unterhaltung/ }).waitFor();

    await page.getByRole("button", { name: /Lange Unterhaltung/ }).click();
    await page.locator("article[data-message-id=b5000]").waitFor();
    const older = page.locator(".message-list__older");
    for (let i = 0; i < 5; i += 1) {
      await older.evaluate((b) => b.click());
      await page.waitForFunction(() => {
        const b = document.querySelector(".message-list__older");
        return !b || (!b.disabled && !b.textContent.includes("geladen"));
      });
    }
    const loaded = Array.from({ length: 300 }, (_, i) => `b${5000 - i}`);
    const read = await readThrough(page, { scroller: ".message-list", rows: ".message-list__rows", from: "end" });
    expectAll("messenger conversation", read, loaded);
    assert(problems.length === 0, `page errors: ${problems.join("; ")}`);
    await context.close();
  });
}
