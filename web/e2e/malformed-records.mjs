// Browser check of the whole program against servers that send entries that are no records or lack
// their id, in the workspace list and in a conversation: the good entries are shown and the frame
// stays usable.
import { join } from "node:path";

const at = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();
const workspace = { workspaceId: "ws-1", name: "Stadtwerke Nord", slug: "nord", role: "member", createdAtUtc: at(600), updatedAtUtc: at(600) };
const W = "/api/workspaces/v1/ws-1";
const me = { membershipId: "m-1", userId: "u1", displayName: "Anna Keller", role: "member", status: "active" };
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
    [`GET ${W}/channels`]: { answer: { items: [{ name: "ohne Kennung" }, null] } },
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
    await page.getByRole("button", { name: "Dateien" }).click();
    await page.locator(".workspace-shell[data-workspace-area='files']").waitFor();
    await switcher.selectOption("personal");
    await page.getByText("Hallo Anna!").waitFor();
    const failures = problems.filter((p) => p.includes("Quorin feature failed") || !p.startsWith("Failed to load resource"));
    assert(failures.length === 0, `console: ${failures.join("; ")}`);
    await context.close();
  });
}
