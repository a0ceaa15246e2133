// The activity dashboard's local tool access and the calendar area in the real program against the
// fake workspace API: a grant made in the panel is what the local client's grantGet sees, ending it
// brings the form back; the calendar's export fetches a year from the shown week and opens the file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome, buildDir } from "./lib/app.mjs";
import { signedInBus } from "./lib/signin.mjs";
import { clickButton as clickIn } from "./lib/workspace.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";
import { installFakeWorkspaceApi } from "../fakes/fake_workspace_api.mjs";

const WS = "ws-grants-e2e";
const USER = "u-grants";
const client = join(buildDir, "quorin-automation-client");
const ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//fake//e2e//DE\r\nEND:VCALENDAR\r\n";

// The client runs where the program runs: its home and its private bus with the keyring.
function ask(operation) {
  return new Promise((resolve) => {
    execFile(client, [JSON.stringify(operation)], { timeout: 20_000, env: { ...process.env, ...home, ...bus.env } }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code : 0, answer: stdout ? JSON.parse(stdout) : null, stderr }));
  });
}

let platform;
let app;
let api;
let bus;
let home;

const clickButton = (text, scope) => clickIn(app, text, scope);
const textOf = (css) => app.execute(`return document.querySelector(arguments[0])?.innerText ?? "";`, [css]);
const openArea = (label) => clickButton(label, "nav.product-dock");

before(async () => {
  platform = await startFakePlatform();
  home = makeHome();
  bus = await signedInBus(platform, home, { userId: USER, name: "grants" });
  api = installFakeWorkspaceApi(platform, { workspaceId: WS, userId: USER });
  const monday = new Date();
  monday.setHours(0, 0, 0, 0);
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  const starts = new Date(monday.getTime() + 33 * 3_600_000).toISOString();
  platform.on("GET", `${api.root}/calendar`, () => ({
    status: 200,
    json: {
      items: [{
        occurrenceId: "o-1", eventId: "e-1", source: "workspace", category: "planning", title: "Roadmap-Review", description: "", location: "",
        startsAtUtc: starts, endsAtUtc: starts, allDay: false, canEdit: true, recurrenceRule: "", attendeeMembershipIds: [], version: 1, seriesStartsAtUtc: starts,
      }],
      connector: { available: false, displayName: "", health: "", mode: "disabled", version: 0 },
    },
  }));
  platform.on("GET", `${api.root}/calendar/calendar.ics`, () => ({ status: 200, headers: { "content-type": "text/calendar" }, body: ics }));
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  app = await startApp({ home, args: [`quorin://workspace/${WS}`], env: { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: file }, timeoutMs: 30_000 });
  await app.waitFor(() => app.execute(`return !!document.querySelector('section.workspace-shell[data-workspace-id="${WS}"]');`), {
    what: "the workspace shell",
    timeoutMs: 30_000,
  });
});
after(async () => {
  await app?.stop();
  await platform?.close();
  await bus?.stop();
  if (home) rmSync(home.HOME, { recursive: true, force: true });
});

test("a grant made in the panel answers the client's grantGet; ending it brings the form back", async () => {
  await app.waitFor(() => openArea("Aktivität"), { what: "the activity dock item" });
  const panel = "details.workspace-automation";
  await app.waitFor(async () => (await textOf(panel)).includes("Nicht verbunden"), { what: "the panel's first status read" });
  await app.execute(`document.querySelector(arguments[0]).open = true;`, [panel]);
  assert.equal(await clickButton("Lokalen Zugriff freigeben", panel), true);
  await app.waitFor(async () => (await textOf(panel)).includes("Freigabe aktiv"), { what: "the active grant", timeoutMs: 20_000 });

  const status = await app.invoke("quorin_automation_status", {});
  assert.equal(status.value.enabled, true);
  assert.deepEqual(status.value.capabilities, ["workspaceRead", "messagesRead", "filesRead", "meetingsRead"]);
  const grant = await ask({ type: "grantGet" });
  assert.equal(grant.code, 0, grant.stderr);
  assert.equal(grant.answer.ok, true);
  assert.deepEqual(grant.answer.data, status.value);
  assert.equal(grant.answer.data.workspaceId, WS);
  // One hour from now, as the default duration says.
  assert.ok(Math.abs(grant.answer.data.expiresAtUnix - (Date.now() / 1000 + 3600)) < 120, `expires ${grant.answer.data.expiresAtUnix}`);

  assert.equal(await clickButton("Zugriff beenden", panel), true);
  await app.waitFor(
    () => app.execute(`const form = document.querySelector(arguments[0] + " form"); return !!form && form.innerText.includes("Lokalen Zugriff freigeben");`, [panel]),
    { what: "the form again" },
  );
  assert.match(await textOf(panel), /Nicht verbunden/);
  const ended = await app.invoke("quorin_automation_status", {});
  assert.equal(ended.value.enabled, false);
  const refused = await ask({ type: "grantGet" });
  assert.notEqual(refused.code, 0, "the credential is gone and the channel closed");
});

test("the calendar's .ics export asks for a year from the shown week and opens the file", async () => {
  assert.equal(await openArea("Kalender"), true);
  await app.waitFor(async () => (await textOf(".workspace-calendar")).includes("Roadmap-Review"), { what: "the week's card" });
  const week = platform.requests.find((r) => r.method === "GET" && r.path === `${api.root}/calendar`);
  const shown = new URL(week.target, "https://x").searchParams.get("fromUtc");

  assert.equal(await clickButton(".ics", ".workspace-calendar"), true);
  await app.waitFor(() => app.openedUrls().some((line) => line.endsWith(".ics")), { what: "the opened calendar file", timeoutMs: 20_000 });
  const exported = platform.requests.filter((r) => r.path === `${api.root}/calendar/calendar.ics`);
  assert.equal(exported.length, 1);
  const query = new URL(exported[0].target, "https://x").searchParams;
  assert.deepEqual([...query.keys()], ["fromUtc", "toUtc"]);
  assert.equal(query.get("fromUtc"), shown);
  const from = new Date(query.get("fromUtc"));
  const to = new Date(query.get("toUtc"));
  assert.deepEqual([from.getDay(), from.getHours(), from.getMinutes()], [1, 0, 0], "the week starts on Monday at local midnight");
  assert.deepEqual([to.getFullYear(), to.getMonth(), to.getDate(), to.getHours()], [from.getFullYear() + 1, from.getMonth(), from.getDate(), 0]);
  assert.equal(exported[0].headers.accept, "text/calendar");

  const opened = app.openedUrls().find((line) => line.endsWith(".ics"));
  assert.match(opened, /\/quorin-workspace-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.ics$/);
  assert.equal(readFileSync(opened, "utf8"), ics);
  assert.equal(await textOf(".workspace-calendar .workspace-error"), "");
});
