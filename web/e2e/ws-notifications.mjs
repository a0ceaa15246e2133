// Browser checks of the workspace notifications area and a channel's bell dialog (fixture ws-notifications.html).
import { join } from "node:path";

const N = "/api/workspaces/v1/ws-1/notifications";
const workspace = { workspaceId: "ws-1", name: "Atelier Nord", slug: "atelier", role: "member", createdAtUtc: "", updatedAtUtc: "" };
const me = { membershipId: "m-mem", workspaceId: "ws-1", userId: "u1", displayName: "Mia Member", role: "member", status: "active", authorizationVersion: 1 };
const bootstrap = { workspace, currentMembership: me, members: [me], capabilities: [], serverTimeUtc: "" };
const ago = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();
const note = (id, kind, title, body, minutes, read = false, link = `quorin://workspace/ws-1/channels/ch-general?message=m-${id}`) => ({
  notificationId: id, kind, title, body, deepLink: link, createdAtUtc: ago(minutes), readAtUtc: read ? ago(minutes - 1) : null,
});
const firstPage = {
  items: [
    note("n-1", "mention", "Mention in general", "Mia, kannst du das Angebot bis morgen prüfen?", 4),
    note("n-2", "meetingReminder", "Meeting starts soon: Wochenplanung", "Beginnt um 10:00 im Raum Nord.", 12, false, "quorin://workspace/ws-1/meetings/mt-1"),
    note("n-3", "taskAssigned", "Task assigned: Quartalsbericht", "Olga hat dir eine Aufgabe zugewiesen.", 95, true, "quorin://workspace/ws-1/tasks/tk-1"),
  ],
  nextCursor: "c-2",
  unreadCount: 3,
};
const olderPage = {
  items: [note("n-4", "recordingReady", "Recording ready: Kundentermin", "Die Aufzeichnung ist verfügbar.", 2000, false, "quorin://workspace/ws-1/meetings/mt-2")],
  nextCursor: null,
  unreadCount: 3,
};
const preference = {
  version: 6, pushEnabled: true, emailEnabled: false, desktopEnabled: true, mentionsOnly: false, mutedUntilUtc: null,
  quietHours: { timeZoneId: "Europe/Berlin", startMinute: 1320, endMinute: 420, daysOfWeek: ["monday", "tuesday", "wednesday", "thursday", "friday"] },
};
const routes = () => ({
  [`GET ${N}?limit=50`]: firstPage,
  [`GET ${N}?limit=50&cursor=c-2`]: olderPage,
  [`GET ${N}/preference`]: preference,
  [`PUT ${N}/n-1/read`]: null,
  [`PUT ${N}/quiet-hours`]: { sequence: [{ reject: "[workspace-http-status:503] Workspace API antwortete mit Status 503." }, { ...preference, version: 7 }] },
  [`GET ${N}/conversations/ch-general/preference`]: { mode: "mentionsOnly", mutedUntilUtc: null, version: 2 },
  [`PUT ${N}/conversations/ch-general/preference`]: {},
});

export async function notificationChecks({ browser, base, results, check, assert, fakeShell }) {
  async function open({ theme = "light", size = { width: 1440, height: 900 } } = {}) {
    const context = await browser.newContext({ viewport: size, colorScheme: theme });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    page.on("console", (message) => message.type() === "error" && problems.push(message.text()));
    await page.addInitScript(`window.__fakeShellConfig = ${JSON.stringify({ signedIn: true, answers: { quorin_notification_permission: "granted" } })};`);
    await page.addInitScript(fakeShell);
    await page.addInitScript(`window.__workspaceHarness = ${JSON.stringify({ theme, bootstrap, routes: routes() })};`);
    await page.goto(`${base}fixtures/ws-notifications.html`, { waitUntil: "load" });
    return { context, page, problems };
  }
  const overflow = (page) => page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
  const requests = async (page) => JSON.parse(await page.evaluate(() => JSON.stringify(window.__workspaceRequests)));

  await check("workspace notifications: open marks read and navigates; a failed quiet-hours save is retried with its id", async () => {
    const { context, page, problems } = await open();
    await page.getByRole("button", { name: /Erwähnung in general/ }).click();
    await page.waitForFunction(() => window.__navigations.length === 1);
    const nav = JSON.parse(await page.evaluate(() => JSON.stringify(window.__navigations[0])));
    assert(nav.workspaceArea === "channel" && nav.workspaceEntityId === "ch-general", `navigation ${JSON.stringify(nav)}`);
    await page.getByText("Benachrichtigungen einstellen").click();
    await page.getByRole("button", { name: "Ruhezeiten speichern" }).click();
    await page.getByText("Workspace API antwortete mit Status 503.", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Ruhezeiten speichern" }).click();
    await page.getByRole("alert").waitFor({ state: "detached" });
    const saves = (await requests(page)).filter((r) => r.path.endsWith("/quiet-hours"));
    assert(saves.length === 2 && saves[0].body.clientRequestId === saves[1].body.clientRequestId, `saves ${JSON.stringify(saves)}`);
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await context.close();
  });

  for (const theme of ["light", "dark"])
    for (const size of [{ width: 1440, height: 900 }, { width: 420, height: 640 }]) {
      const tag = `${theme}-${size.width}x${size.height}`;
      await check(`workspace notifications ${tag}: inbox with both pages and the settings`, async () => {
        const { context, page, problems } = await open({ theme, size });
        await page.getByRole("button", { name: /Erwähnung in general/ }).waitFor();
        await page.getByRole("button", { name: "Ältere Benachrichtigungen laden" }).click();
        await page.getByRole("button", { name: /Aufzeichnung verfügbar: Kundentermin/ }).waitFor();
        await page.getByText("Benachrichtigungen einstellen").click();
        await page.getByRole("button", { name: "Ruhezeiten speichern" }).waitFor();
        assert(!(await overflow(page)), "no horizontal overflow");
        await page.screenshot({ path: join(results, `ws-notifications-inbox-${tag}.png`), fullPage: true });
        assert(problems.length === 0, `console: ${problems.join("; ")}`);
        await context.close();
      });
      await check(`workspace notifications ${tag}: the channel's bell dialog`, async () => {
        const { context, page, problems } = await open({ theme, size });
        await page.getByRole("button", { name: "Benachrichtigungen für dieses Gespräch" }).click();
        const dialog = page.getByRole("dialog", { name: "Benachrichtigungen" });
        await dialog.getByRole("radio", { name: /Erwähnungen und wichtige Updates/ }).waitFor();
        assert(await dialog.getByRole("radio", { name: /Erwähnungen und wichtige Updates/ }).isChecked(), "stored mode chosen");
        await dialog.getByLabel("Vorübergehend pausieren").selectOption("480");
        await page.screenshot({ path: join(results, `ws-notifications-dialog-${tag}.png`) });
        await dialog.getByRole("button", { name: "Speichern" }).click();
        await dialog.waitFor({ state: "detached" });
        const put = (await requests(page)).find((r) => r.method === "PUT" && r.path.endsWith("/ch-general/preference"));
        assert(put && put.body.mode === "mentionsOnly" && put.body.expectedVersion === 2 && put.body.mutedUntilUtc, `save ${JSON.stringify(put)}`);
        assert(problems.length === 0, `console: ${problems.join("; ")}`);
        await context.close();
      });
    }
}
