// The workspace tasks area in the real program against a fake workspace API: a task link opens the
// board with that task's details; a status change on a card reaches the API under the lease with the
// task's version and moves the card; a later save of the editor opened before that move carries the
// version it opened, is refused as a conflict and keeps the editor's input.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome } from "./lib/app.mjs";
import { signedInBus } from "./lib/signin.mjs";
import { clickButton } from "./lib/workspace.mjs";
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
  // Status changes and saves check the version as the service does: a stale one is refused with 409.
  const change = (index, apply) => (req) => {
    if (!api.isLease(req)) return { status: 401 };
    const body = JSON.parse(req.body);
    if (body.expectedVersion !== tasks[index].version) return { status: 409, json: { detail: "Die Aufgabe wurde geändert." } };
    tasks[index] = { ...apply(tasks[index], body), version: tasks[index].version + 1 };
    return { status: 200, json: tasks[index] };
  };
  tasks.forEach(({ taskId }, index) => {
    platform.on("PUT", `${T}/${taskId}/status`, change(index, (task, { status }) => ({ ...task, status })));
    platform.on("PUT", `${T}/${taskId}`, change(index, (task, { expectedVersion, clientRequestId, ...fields }) => ({ ...task, ...fields })));
  });
  return { api, T, tasks };
}

const pageHas = (text) => app.execute(`return document.body.innerText.includes(arguments[0]);`, [text]);

test("a task link opens its details; a status change moves the card; a save over it is refused", async (t) => {
  const home = makeHome();
  t.after(() => rmSync(home.HOME, { recursive: true, force: true }));
  bus = await signedInBus(platform, home, { userId: USER, name: "tasks" });
  const { api, T, tasks } = installTasks();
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

  // The editor of t-1 is open while its card moves on the board: the save carries the version the
  // editor opened, the service refuses it, and the editor keeps what was typed.
  assert.equal(await clickButton(app, "Bearbeiten", ".workspace-tasks-inspector"), true);
  const field = 'form[aria-label="Aufgabe bearbeiten"] textarea';
  const element = await app.waitFor(async () => (await app.findAll(field))[0], { what: "the editor's description" });
  await app.sendKeys(element, " Mit Anhang.");
  assert.equal(await app.chooseOption('select[aria-label="Status für Angebot schreiben"]', "blocked"), true);
  await app.waitFor(
    () => app.execute(`return Boolean(document.querySelector('.workspace-task-column[data-status="blocked"] #workspace-task-t-1'));`),
    { what: "the moved card" },
  );
  assert.equal(await clickButton(app, "Speichern", 'form[aria-label="Aufgabe bearbeiten"]'), true);
  const saves = () => platform.requests.filter((r) => r.method === "PUT" && r.path === `${T}/t-1`);
  await app.waitFor(() => saves().length === 1, { what: "the save", timeoutMs: 20_000 });
  assert.equal(JSON.parse(saves()[0].body).expectedVersion, 4);
  await app.waitFor(() => pageHas("Die Aufgabe wurde geändert."), { what: "the conflict text" });
  assert.deepEqual({ status: tasks[0].status, description: tasks[0].description }, { status: "blocked", description: "Für die Stadtwerke." });
  assert.equal(await app.execute("return document.querySelector(arguments[0]).value;", [field]), "Für die Stadtwerke. Mit Anhang.");
});
