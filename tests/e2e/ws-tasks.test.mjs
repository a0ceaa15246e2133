// The workspace tasks area in the real program against a fake workspace API: a task link opens the
// board with that task's details; a status change on a card reaches the API under the lease with the
// task's version and moves the card.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome } from "./lib/app.mjs";
import { signedInBus } from "./lib/signin.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";
import { installFakeWorkspaceApi } from "../fakes/fake_workspace_api.mjs";

const WS = "ws-tasks-e2e";
const USER = "u-tasks";
let platform;
let app;
let bus;

before(async () => {
  platform = await startFakePlatform();
});
after(async () => {
  await app?.stop();
  await platform?.close();
  await bus?.stop();
});

function installTasks() {
  const api = installFakeWorkspaceApi(platform, { workspaceId: WS, userId: USER });
  const T = `${api.root}/tasks`;
  const membershipId = `m-${USER}`;
  const task = (taskId, title, status, extra = {}) => ({
    taskId, projectId: null, title, description: "", status, priority: "normal", assigneeMembershipIds: [], dueAtUtc: null,
    checklist: [], links: [], createdByMembershipId: membershipId, version: 4, ...extra,
  });
  const tasks = [
    task("t-1", "Angebot schreiben", "todo", { description: "Für die Stadtwerke.", assigneeMembershipIds: [membershipId] }),
    task("t-2", "Rechnung prüfen", "inProgress"),
  ];
  const leased = (answer) => (req) =>
    api.isLease(req) ? { status: 200, json: answer() } : { status: 401 };
  platform.on("GET", T, leased(() => ({ items: tasks, nextCursor: null })));
  platform.on("GET", `${T}/projects`, leased(() => ({ items: [], nextCursor: null })));
  platform.on("PUT", `${T}/t-2/status`, (req) => {
    const { status } = JSON.parse(req.body);
    tasks[1] = { ...tasks[1], status, version: tasks[1].version + 1 };
    return leased(() => tasks[1])(req);
  });
  return { api, T };
}

const pageHas = (text) => app.execute(`return document.body.innerText.includes(arguments[0]);`, [text]);

test("a task link opens its details; a status change goes out under the lease and moves the card", async (t) => {
  const home = makeHome();
  t.after(() => rmSync(home.HOME, { recursive: true, force: true }));
  bus = await signedInBus(platform, home, { userId: USER, name: "tasks" });
  const { api, T } = installTasks();
  const env = { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: platform.writePlatformFile(join(home.HOME, "test-platform.json")) };
  app = await startApp({ home, env, args: [`quorin://workspace/${WS}/tasks/t-1`], timeoutMs: 30_000 });

  const details = () => app.execute(`return document.querySelector('.workspace-tasks-inspector')?.innerText ?? "";`);
  await app.waitFor(async () => (await details()).includes("Für die Stadtwerke."), { what: "the linked task's details", timeoutMs: 30_000 });
  assert.equal(await app.execute(`return document.getElementById("workspace-task-t-1")?.dataset.selected;`), "true");
  const lists = platform.requests.filter((r) => r.method === "GET" && r.path === T);
  assert.equal(lists[0].target, `${T}?limit=100`);

  assert.equal(await app.chooseOption('select[aria-label="Status für Rechnung prüfen"]', "done"), true);
  const [put] = await app.waitFor(() => {
    const puts = platform.requests.filter((r) => r.method === "PUT" && r.path === `${T}/t-2/status`);
    return puts.length && puts;
  }, { what: "the status PUT", timeoutMs: 20_000 });
  assert.equal(put.headers.authorization, `Bearer ${api.usedLeases().at(-1)}`);
  const body = JSON.parse(put.body);
  assert.deepEqual({ ...body, clientRequestId: "id" }, { status: "done", expectedVersion: 4, clientRequestId: "id" });
  assert.match(body.clientRequestId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  await app.waitFor(
    () => app.execute(`return Boolean(document.querySelector('.workspace-task-column[data-status="done"] #workspace-task-t-2'));`),
    { what: "the card in the done column" },
  );
  assert.equal(await pageHas("1 offen · 2 gesamt"), true);
});
