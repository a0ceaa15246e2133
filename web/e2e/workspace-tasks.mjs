// Browser checks of the tasks area in the real workspace shell over the fake shell's recording workspace API.
import { poorContrasts } from "./lib/contrast.mjs";
const root = "/api/workspaces/v1";
const W = `${root}/ws-beta`;
const beta = { workspaceId: "ws-beta", name: "Beta Studio", slug: "beta", role: "owner", createdAtUtc: "2026-01-05T09:00:00Z", updatedAtUtc: "2026-01-05T09:00:00Z" };
const person = (membershipId, displayName, role) => ({ membershipId, workspaceId: "ws-beta", userId: `u-${membershipId}`, displayName, role, status: "active", authorizationVersion: 1 });
const me = person("m1", "Anna Berg", "owner");
const members = [me, person("m2", "Jonas Keller", "member"), person("m3", "Lea Vogt", "guest")];

function tasks() {
  const day = 86_400_000;
  const at = (days) => new Date(Date.now() + days * day).toISOString();
  const task = (taskId, title, status, priority, extra = {}) => ({
    taskId, projectId: "p-web", title, description: "", status, priority, assigneeMembershipIds: [], dueAtUtc: null,
    checklist: [], links: [], createdByMembershipId: "m1", version: 2, ...extra,
  });
  return [
    task("t-1", "Startseite gestalten", "todo", "high", {
      description: "Hero, Navigation und Fußzeile nach dem neuen Markenauftritt.", dueAtUtc: at(-2), assigneeMembershipIds: ["m1", "m2"],
      checklist: [
        { checklistItemId: "c-1", completed: true, text: "Briefing gelesen" },
        { checklistItemId: "c-2", completed: false, text: "Entwurf prüfen" },
      ],
      links: [{ kind: "file", entityId: "f-1", label: "Moodboard.pdf" }, { kind: "meeting", entityId: "mt-1", label: "Design-Review" }],
    }),
    task("t-2", "Texte für die Leistungsseiten", "inProgress", "normal", { dueAtUtc: at(3), assigneeMembershipIds: ["m2"] }),
    task("t-3", "Angebot kalkulieren", "todo", "urgent", { projectId: "p-sales", dueAtUtc: at(1), assigneeMembershipIds: ["m1"] }),
    task("t-4", "Hosting-Vertrag klären", "blocked", "normal", { description: "Warten auf Rückmeldung des Anbieters." }),
    task("t-5", "Logo-Varianten exportieren", "done", "low", { dueAtUtc: at(-5) }),
    task("t-6", "Alte Kampagne", "cancelled", "low", { projectId: "p-sales" }),
    task("t-7", "Kundenliste bereinigen", "todo", "normal", { projectId: null, createdByMembershipId: "m2" }),
  ];
}

const projects = [
  { projectId: "p-web", name: "Website-Relaunch", description: "Neuer Auftritt bis Ende März", color: "#2563EB", archived: false, createdByMembershipId: "m1", version: 3 },
  { projectId: "p-sales", name: "Vertrieb", description: "", color: "green", archived: false, createdByMembershipId: "m2", version: 1 },
];

function routes() {
  const list = tasks();
  return {
    [`GET ${root}`]: { answer: { items: [beta], canCreate: false, pendingInvitations: [] } },
    [`GET ${W}/bootstrap`]: { answer: { workspace: beta, currentMembership: me, members, capabilities: [], serverTimeUtc: "2026-03-01T10:00:00Z" } },
    [`GET ${W}/teams`]: { answer: { items: [] } },
    [`GET ${W}/channels`]: { answer: { items: [] } },
    [`GET ${W}/activity/presence`]: { answer: { items: [{ membershipId: "m1", availability: "online" }] } },
    [`PUT ${W}/activity/presence`]: { answer: null },
    [`POST ${W}/realtime-session`]: { error: "[workspace-http-status:503] Echtzeit nicht verfügbar." },
    // Two pages: the second is asked for with the first page's cursor.
    [`GET ${W}/tasks`]: { sequence: [{ answer: { items: list.slice(0, 4), nextCursor: "page-2" } }, { answer: { items: list.slice(4), nextCursor: null } }] },
    [`GET ${W}/tasks/projects`]: { answer: { items: projects, nextCursor: null } },
    [`PUT ${W}/tasks/t-2/status`]: { answer: { ...list[1], status: "done", version: 3 } },
  };
}

const calls = (page) => page.evaluate(() => JSON.stringify(window.__fakeWorkspaceCalls)).then(JSON.parse);

export async function workspaceTasksChecks({ check, openPage, assert, results, join, sizes }) {
  for (const theme of ["light", "dark"])
    for (const size of [sizes[0], sizes[sizes.length - 1]]) {
      const tag = `${theme}-${size.width}x${size.height}`;
      const narrow = size.width < 900;
      await check(`workspace tasks ${tag}: board, project rail, details, editor, a status change and the list`, async () => {
        const { context, page, problems } = await openPage({ shell: { signedIn: true, workspaceRoutes: routes() }, theme, size });
        const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        await page.getByLabel("Quorin Kontext").selectOption("ws-beta");
        await page.locator("section.workspace-shell").waitFor();
        await page.locator(".dock-item", { hasText: "Aufgaben" }).click();
        const area = page.locator(".workspace-tasks");
        await area.getByText("5 offen · 7 gesamt").waitFor();
        const pages = (await calls(page)).filter((c) => c.method === "GET" && c.path.startsWith(`${W}/tasks?`)).map((c) => c.path);
        assert(JSON.stringify(pages) === JSON.stringify([`${W}/tasks?limit=100`, `${W}/tasks?limit=100&cursor=page-2`]), `pages: ${pages}`);
        assert((await area.locator('.workspace-task-card[data-priority="urgent"]').count()) === 1, "one urgent card");
        assert((await area.locator('#workspace-task-t-1 [data-overdue="true"]').count()) === 1, "an open task past its due time is overdue");
        assert((await area.locator('#workspace-task-t-5 [data-overdue="false"]').count()) === 1, "a done task is never overdue");

        await area.getByRole("button", { name: "Projekte" }).click();
        const rail = area.getByRole("complementary", { name: "Projekte" });
        await rail.getByRole("button", { name: /Website-Relaunch/ }).click();
        await area.getByRole("heading", { name: "Website-Relaunch" }).waitFor();
        assert((await rail.getByLabel("Projektfarbe").inputValue()) === "blue", "a capital hex colour reads as blue");
        assert((await overflow()) <= 0, "the rail overflows");
        const states = await poorContrasts(page, {
          "chosen view": '.workspace-tasks-views button[data-active="true"]',
          "chosen project": '.workspace-project-list button[data-active="true"]',
        });
        assert(states.length === 0, `low contrast: ${JSON.stringify(states)}`);
        await page.screenshot({ path: join(results, `workspace-tasks-rail-${tag}.png`) });
        if (narrow) await page.keyboard.press("Escape");

        await area.getByRole("button", { name: "Startseite gestalten" }).click();
        const details = area.getByRole("complementary", { name: "Aufgabendetails" });
        await details.getByText("Anna Berg, Jonas Keller").waitFor();
        await details.getByText("Moodboard.pdf").waitFor();
        assert((await area.getAttribute("data-inspector")) === "true", "inspector shown");
        if (!narrow) {
          // The open details leave the columns their width: the board scrolls instead, and each
          // column shows its whole heading with its count.
          const board = await area.locator(".workspace-task-board").evaluate((el) => ({
            scrolls: el.scrollWidth > el.clientWidth,
            columns: [...el.querySelectorAll(".workspace-task-column")].map((column) => {
              const box = column.getBoundingClientRect();
              const count = column.querySelector(".workspace-task-count").getBoundingClientRect();
              return { width: Math.round(box.width), countInside: count.right <= box.right + 0.5 && count.left >= box.left - 0.5 };
            }),
          }));
          assert(board.columns.every((c) => c.width >= 210 && c.countInside), `columns: ${JSON.stringify(board)}`);
          assert(board.scrolls, `the board scrolls: ${JSON.stringify(board)}`);
        }
        assert((await overflow()) <= 0, "the details overflow");
        await page.screenshot({ path: join(results, `workspace-tasks-details-${tag}.png`) });
        await details.getByRole("button", { name: "Bearbeiten" }).click();
        const editor = area.getByRole("form", { name: "Aufgabe bearbeiten" });
        assert((await editor.getByLabel("Checkliste").inputValue()) === "[x] Briefing gelesen\n[ ] Entwurf prüfen", "checklist text");
        await editor.getByRole("button", { name: "Verknüpfung hinzufügen" }).click();
        await editor.getByLabel("Bezeichnung 3").waitFor();
        assert((await overflow()) <= 0, "the editor overflows");
        await page.screenshot({ path: join(results, `workspace-tasks-editor-${tag}.png`) });
        await editor.getByRole("button", { name: "Editor schließen" }).click();
        await details.getByRole("button", { name: "Details schließen" }).click();

        await area.getByLabel("Status für Texte für die Leistungsseiten").selectOption("done");
        await area.locator('.workspace-task-column[data-status="done"] #workspace-task-t-2').waitFor();
        const status = (await calls(page)).find((c) => c.method === "PUT" && c.path === `${W}/tasks/t-2/status`);
        assert(status?.body?.status === "done" && status.body.expectedVersion === 2, `status: ${JSON.stringify(status)}`);

        await area.getByRole("button", { name: "Liste" }).click();
        assert((await area.getAttribute("data-view")) === "list", "list view");
        await area.getByRole("button", { name: /Logo-Varianten exportieren/ }).waitFor();
        assert((await overflow()) <= 0, "the list overflows");
        await page.screenshot({ path: join(results, `workspace-tasks-list-${tag}.png`), fullPage: true });
        assert(!(await area.getByRole("alert").count()), "no error");
        const unexpected = problems.filter((p) => !p.includes("503"));
        assert(unexpected.length === 0, `console: ${unexpected.join("; ")}`);
        await context.close();
      });
    }
}
