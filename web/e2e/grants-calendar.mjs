// Browser checks of the local tool access panel on the activity dashboard and of the calendar area,
// in the real workspace shell over the fake shell (its automation grant and recording workspace API).
const root = "/api/workspaces/v1";
const W = `${root}/ws-alpha`;
const alpha = { workspaceId: "ws-alpha", name: "Alpha Produktteam", slug: "alpha", role: "owner", createdAtUtc: "2026-01-05T09:00:00Z", updatedAtUtc: "2026-01-05T09:00:00Z" };
const me = { membershipId: "m1", workspaceId: "ws-alpha", userId: "u1", displayName: "Anna Berg", role: "owner", status: "active", authorizationVersion: 1 };

function calendarItems() {
  const day = 86_400_000;
  const monday = new Date();
  monday.setHours(0, 0, 0, 0);
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  const at = (days, hours, minutes = 0) => new Date(monday.getTime() + days * day + (hours * 60 + minutes) * 60_000).toISOString();
  const item = (id, source, title, days, hours, extra = {}) => ({
    occurrenceId: `o-${id}`, eventId: `e-${id}`, source, category: "planning", title, description: "", location: "",
    startsAtUtc: at(days, hours), endsAtUtc: at(days, hours + 1), allDay: false, canEdit: source === "workspace" || source === "wiki",
    recurrenceRule: "", attendeeMembershipIds: [], version: 2, seriesStartsAtUtc: at(days, hours), ...extra,
  });
  return [
    item("1", "workspace", "Roadmap-Review", 0, 9, { location: "Raum Nord / https://meet.example/rr" }),
    item("2", "meeting", "Wochenstart mit dem ganzen Team", 0, 10),
    item("3", "wiki", "Release-Freeze", 2, 14),
    item("4", "task", "Angebot an Stadtwerke senden", 4, 17),
  ];
}

function routes() {
  return {
    [`GET ${root}`]: { answer: { items: [alpha], canCreate: false, pendingInvitations: [] } },
    [`GET ${W}/bootstrap`]: { answer: { workspace: alpha, currentMembership: me, members: [me], capabilities: [], serverTimeUtc: "2026-03-01T10:00:00Z" } },
    [`GET ${W}/teams`]: { answer: { items: [] } },
    [`GET ${W}/channels`]: { answer: { items: [] } },
    [`GET ${W}/activity/presence`]: { answer: { items: [{ membershipId: "m1", availability: "online" }] } },
    [`PUT ${W}/activity/presence`]: { answer: null },
    [`POST ${W}/realtime-session`]: { error: "[workspace-http-status:503] Echtzeit nicht verfügbar." },
    [`GET ${W}/calendar`]: {
      answer: { items: calendarItems(), connector: { available: true, displayName: "Dorvi Wiki · Produkt", health: "Synchron", mode: "bidirectional", version: 4 } },
    },
    [`POST ${W}/calendar/events`]: { answer: {} },
  };
}

const calls = (page) => page.evaluate(() => JSON.stringify(window.__fakeWorkspaceCalls)).then(JSON.parse);
const openArea = async (page, label, area) => {
  await page.locator(".dock-item", { hasText: label }).click();
  await page.locator(`section.workspace-shell[data-workspace-area="${area}"]`).waitFor();
};

export async function grantsCalendarChecks({ check, openPage, assert, results, join, sizes }) {
  for (const theme of ["light", "dark"]) {
    for (const size of [sizes[0], sizes[sizes.length - 1]]) {
      const tag = `${theme}-${size.width}x${size.height}`;
      await check(`local tool access and calendar ${tag}: a grant in tick order and its end; a week, an edit and the export`, async () => {
        const { context, page, problems } = await openPage({
          shell: { signedIn: true, workspaceRoutes: routes(), answers: { quorin_workspace_open_full_calendar: null } },
          theme,
          size,
        });
        const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        await page.getByLabel("Quorin Kontext").selectOption("ws-alpha");
        await page.locator("section.workspace-shell").waitFor();
        await openArea(page, "Aktivität", "activity");

        const panel = page.locator("details.workspace-automation");
        await panel.getByText("Nicht verbunden").waitFor();
        await panel.locator("summary").click();
        await panel.getByLabel("Dateien lesen und herunterladen").uncheck();
        await panel.getByLabel("Inhalte in der App öffnen").check();
        await panel.getByLabel("Dateien lesen und herunterladen").check();
        await panel.getByLabel("Gültig für").selectOption("240");
        assert((await overflow()) <= 0, "the form overflows");
        await page.screenshot({ path: join(results, `workspace-automation-form-${tag}.png`) });
        await panel.getByRole("button", { name: "Lokalen Zugriff freigeben" }).click();
        await panel.getByText("Freigabe aktiv").waitFor();
        const [config] = await page.evaluate(() => window.__fakeAutomationConfigs);
        assert(
          JSON.stringify(config) ===
            JSON.stringify({ workspaceId: "ws-alpha", capabilities: ["workspaceRead", "messagesRead", "meetingsRead", "navigation", "filesRead"], durationMinutes: 240 }),
          `config: ${JSON.stringify(config)}`,
        );
        await panel.getByText("Alpha Produktteam").waitFor();
        await panel.getByText(/^Freigegeben bis /).waitFor();
        assert((await overflow()) <= 0, "the active grant overflows");
        await page.screenshot({ path: join(results, `workspace-automation-active-${tag}.png`) });
        await panel.getByRole("button", { name: "Zugriff beenden" }).click();
        await panel.getByRole("button", { name: "Lokalen Zugriff freigeben" }).waitFor();

        await openArea(page, "Kalender", "calendar");
        const calendar = page.locator(".workspace-calendar");
        await calendar.getByRole("button", { name: /Roadmap-Review/ }).waitFor();
        assert(await calendar.locator('[data-source="task"]').isDisabled(), "a due task cannot be opened");
        await calendar.getByLabel("Zielkalender").waitFor();
        await calendar.getByLabel("Titel").fill("Kundentermin Stadtwerke");
        assert((await overflow()) <= 0, "the calendar overflows");
        await page.screenshot({ path: join(results, `workspace-calendar-${tag}.png`), fullPage: true });
        await calendar.getByRole("button", { name: "Speichern" }).click();
        await page.waitForFunction(() => window.__fakeWorkspaceCalls.filter((c) => c.path?.includes("/calendar?")).length === 2);
        const post = (await calls(page)).find((c) => c.method === "POST" && c.path?.endsWith("/calendar/events"));
        assert(post?.body?.title === "Kundentermin Stadtwerke" && post.body.target === "workspace", `create: ${JSON.stringify(post)}`);

        await calendar.getByRole("button", { name: /Release-Freeze/ }).click();
        await calendar.getByRole("heading", { name: "Termin bearbeiten" }).waitFor();
        await calendar.getByRole("button", { name: ".ics" }).click();
        await page.waitForFunction(() => window.__fakeShellCalls.includes("quorin_workspace_open_full_calendar"));
        const weeks = (await calls(page)).filter((c) => c.path?.includes("/calendar?"));
        const query = new URLSearchParams(weeks[0].path.split("?")[1]);
        const from = new Date(query.get("fromUtc"));
        assert(from.getDay() === 1 && from.getHours() === 0 && from.getMinutes() === 0, `week start: ${query.get("fromUtc")}`);
        assert(!(await calendar.getByRole("alert").count()), "no error");
        const unexpected = problems.filter((p) => !p.includes("503"));
        assert(unexpected.length === 0, `console: ${unexpected.join("; ")}`);
        await context.close();
      });
    }
  }
}
