// Browser check of the whole program against servers that send entries that are no records or lack
// their id, in the workspace list, a conversation, a channel and its thread: the good entries are
// shown and the frame stays usable.
import { join } from "node:path";

const at = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();
const workspace = { workspaceId: "ws-1", name: "Stadtwerke Nord", slug: "nord", role: "member", createdAtUtc: at(600), updatedAtUtc: at(600) };
const W = "/api/workspaces/v1/ws-1";
const me = { membershipId: "m-1", userId: "u1", displayName: "Anna Keller", role: "member", status: "active" };
const channel = { channelId: "ch-1", workspaceId: "ws-1", teamId: "t-1", name: "betrieb", description: "", visibility: "public", kind: "channel", postingPolicy: null, createdByMembershipId: "m-1", updatedAtUtc: at(600) };
const post = (messageId, text, minutes, parentMessageId = null) => ({
  messageId, workspaceId: "ws-1", channelId: "ch-1", parentMessageId, senderMembershipId: "m-1", text, version: 1,
  createdAtUtc: at(minutes), updatedAtUtc: at(minutes), isDeleted: false, isPinned: false,
});
const messengerPage = (items) => ({ items, page: 1, pageSize: items.length, hasMore: false, nextPage: 0 });

const shell = {
  signedIn: true,
  apiRoutes: {
    "GET /api/mobile/messenger/conversations?filter=all&page=1&pageSize=30": messengerPage([
      null,
      { conversationId: "c1", counterpartDisplayName: "Bea Krüger", lastSendUtc: at(2) },
      { counterpartDisplayName: "Ohne Kennung" },
    ]),
    "GET /api/mobile/messenger/conversations/c1?page=1&pageSize=50": {
      messages: messengerPage([
        null,
        { messageId: "m2", conversationId: "c1", messageText: "Bis morgen im Büro.", isOutgoing: false, sendTimestampUtc: at(2) },
        { conversationId: "c1", messageText: "Nachricht ohne Kennung", sendTimestampUtc: at(3) },
        "m0",
        { messageId: "m1", conversationId: "c1", messageText: "Hallo Anna!", isOutgoing: false, sendTimestampUtc: at(4), freeMedia: [null] },
      ]),
    },
  },
  workspaceRoutes: {
    "GET /api/workspaces/v1": { answer: { items: [null, workspace, { name: "Ohne Kennung" }, 7], canCreate: false, pendingInvitations: [null] } },
    [`GET ${W}/bootstrap`]: { answer: { workspace, currentMembership: me, members: [me], capabilities: [], serverTimeUtc: at(0) } },
    [`GET ${W}/teams`]: { answer: { items: [null, { teamId: "t-1", name: "Betrieb" }] } },
    [`GET ${W}/channels`]: { answer: { items: [{ name: "ohne Kennung" }, null, channel] } },
    [`GET ${W}/channels/ch-1`]: { answer: channel },
    [`GET ${W}/channels/ch-1/messages`]: {
      answer: { items: [null, post("p-1", "Wartung heute Abend.", 5), { text: "Beitrag ohne Kennung" }, post("p-2", "Zählerstände bitte bis Freitag.", 8)], nextCursor: null },
    },
    // A reply whose text is no text: the thread panel fails alone.
    [`GET ${W}/channels/ch-1/messages/p-2/replies`]: { answer: { items: [{ ...post("r-2", "", 7, "p-2"), text: { not: "text" } }], nextCursor: null } },
    [`GET ${W}/channels/ch-1/messages/p-1/replies`]: { answer: { items: [post("r-1", "Ich bin dabei.", 4, "p-1"), null, { text: "Antwort ohne Kennung" }], nextCursor: null } },
    [`GET ${W}/activity/presence`]: { answer: { items: [null] } },
  },
};

export async function malformedRecordChecks({ openPage, check, assert, results }) {
  await check("malformed records: the good workspace and messages are shown, the frame stays usable", async () => {
    const { context, page, problems } = await openPage({ shell });
    await page.getByText("Hallo Anna!").waitFor();
    await page.getByText("Bis morgen im Büro.").waitFor();
    assert((await page.getByText("Nachricht ohne Kennung").count()) === 0, "the message without an id is left out");
    assert((await page.getByRole("heading", { name: "Ohne Kennung" }).count()) === 0, "the conversation without an id is left out");
    const switcher = page.getByRole("combobox", { name: "Quorin Kontext" });
    await page.waitForFunction(() => document.querySelectorAll(".context-switcher option").length === 2);
    const options = await switcher.locator("option").allTextContents();
    assert(options.join("|") === "Privat|Stadtwerke Nord", `switcher: ${options}`);
    await page.screenshot({ path: join(results, "malformed-records-chats.png") });

    await switcher.selectOption("ws-1");
    await page.locator(".workspace-shell[data-workspace-id='ws-1']").waitFor();
    await page.locator(".dock-item", { hasText: "Channels" }).click();
    await page.getByRole("button", { name: /betrieb/ }).first().click();
    await page.getByText("Wartung heute Abend.").waitFor();
    assert((await page.getByText("Beitrag ohne Kennung").count()) === 0, "the channel message without an id is left out");
    assert((await page.getByText(/Offline/).count()) === 0, "an online channel is not called offline");
    await page.locator("article", { hasText: "Wartung heute Abend." }).getByRole("button", { name: "Thread öffnen" }).click();
    await page.getByText("Ich bin dabei.").waitFor();
    assert((await page.getByText("Antwort ohne Kennung").count()) === 0, "the reply without an id is left out");
    await page.screenshot({ path: join(results, "malformed-records-channel.png") });
    await page.getByRole("button", { name: "Dateien" }).click();
    await page.locator(".workspace-shell[data-workspace-area='files']").waitFor();
    await switcher.selectOption("personal");
    await page.getByText("Hallo Anna!").waitFor();
    const failures = problems.filter((p) => p.includes("Quorin feature failed") || !p.startsWith("Failed to load resource"));
    assert(failures.length === 0, `console: ${failures.join("; ")}`);
    await context.close();
  });
  await check("malformed records: a thread that cannot be shown fails alone and closes; the channel stays", async () => {
    for (const [theme, size] of [["light", { width: 1440, height: 900 }], ["dark", { width: 1440, height: 900 }], ["light", { width: 420, height: 640 }], ["dark", { width: 420, height: 640 }]]) {
      const { context, page } = await openPage({ shell, theme, size });
      await page.getByRole("combobox", { name: "Quorin Kontext" }).selectOption("ws-1");
      await page.locator(".workspace-shell[data-workspace-id='ws-1']").waitFor();
      await page.locator(".dock-item", { hasText: "Channels" }).click();
      await page.getByRole("button", { name: /betrieb/ }).first().click();
      await page.locator("article", { hasText: "Zählerstände bitte bis Freitag." }).getByRole("button", { name: "Thread öffnen" }).click();
      const failure = page.getByRole("alert").filter({ hasText: "Der Thread konnte nicht angezeigt werden." });
      await failure.waitFor();
      await page.screenshot({ path: join(results, `malformed-records-thread-${theme}-${size.width}.png`) });
      await failure.getByRole("button", { name: "Schließen" }).click();
      await failure.waitFor({ state: "detached" });
      await page.getByText("Wartung heute Abend.").waitFor();
      await page.getByText("Zählerstände bitte bis Freitag.").waitFor();
      await context.close();
    }
  });
}
