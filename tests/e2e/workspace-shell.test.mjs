// The workspace shell in the real program: a choice in the frame opens one workspace session and
// loads bootstrap, teams and channels; a restart reopens it; personal mode clears the native session.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome } from "./lib/app.mjs";
import { signedInBus } from "./lib/signin.mjs";
import { onDisk, stopKeepingHome } from "./lib/storage.mjs";
import { waitForWorkspaceStart } from "./lib/workspace.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";
import { installFakeWorkspaceApi } from "../fakes/fake_workspace_api.mjs";

const WS = "ws-shell";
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

// Chooses an entry of the frame's context switcher once it takes a choice.
const choose = (value) => app.waitFor(() => app.chooseOption("#quorin-context", value), { what: `the switcher for ${value}` });
const shownWorkspace = () =>
  app.execute(`return document.querySelector("section.workspace-shell")?.getAttribute("data-workspace-id") ?? null;`);

test("a choice opens one session and the workspace's data; a restart reopens it; personal mode clears", async (t) => {
  const home = makeHome();
  t.after(() => rmSync(home.HOME, { recursive: true, force: true }));
  bus = await signedInBus(platform, home, { userId: "u-shell", name: "shell" });
  const api = installFakeWorkspaceApi(platform, { workspaceId: WS, userId: "u-shell" });
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  const env = { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: file };
  app = await startApp({ home, env });
  await waitForWorkspaceStart(app, platform);
  await app.waitFor(() => app.execute(`return !!document.getElementById("quorin-context");`), { what: "the context switcher" });

  const start = platform.requests.length;
  await choose(WS);
  await app.waitFor(async () => (await shownWorkspace()) === WS, { what: "the workspace shell" });
  await app.waitFor(() => platform.requests.slice(start).some((r) => r.path === `${api.root}/channels`), { what: "the channel list" });
  // The desktop notifier's reads open sessions of their own and read only the notifications.
  const sent = platform.requests.slice(start).filter((r) => r.path.startsWith(api.root) && !r.path.startsWith(`${api.root}/notifications`));
  const lease = api.usedLeases().at(-1);
  assert.equal(api.usedLeases().length, 1, "one lease in use");
  const order = sent.map((r) => r.path);
  const at = (path) => order.indexOf(path);
  assert.ok(at(`${api.root}/session`) < at(`${api.root}/bootstrap`), order.join());
  assert.ok(at(`${api.root}/bootstrap`) < at(`${api.root}/teams`) && at(`${api.root}/bootstrap`) < at(`${api.root}/channels`), order.join());
  for (const r of sent.filter((r) => r.path !== `${api.root}/session`)) assert.equal(r.headers.authorization, `Bearer ${lease}`, r.path);
  assert.equal(sent.find((r) => r.path === `${api.root}/channels`).target, `${api.root}/channels?limit=100`);

  // A restart reopens the stored workspace (once the stored context has reached the disk).
  await app.waitFor(() => onDisk(home.HOME, "quorin.desktop.workspace-context.v1.u-shell"), { timeoutMs: 20_000, what: "the stored context on disk" });
  await stopKeepingHome(app);
  app = await startApp({ home, env });
  await app.waitFor(async () => (await shownWorkspace()) === WS, { what: "the reopened workspace", timeoutMs: 20_000 });
  assert.equal(api.usedLeases().length, 2);

  // Personal mode leaves the shell and clears the native session.
  await choose("personal");
  await app.waitFor(async () => (await shownWorkspace()) === null, { what: "personal mode" });
  const refused = await app.waitFor(
    async () => {
      const r = await app.invoke("quorin_workspace_request", { workspaceId: WS, request: { method: "GET", path: `${api.root}/teams` } });
      return r.ok === false ? r : null;
    },
    { what: "the cleared native session", timeoutMs: 20_000 },
  );
  assert.equal(refused.error, "Der Workspace ist nicht mehr aktiv. Bitte Workspace erneut auswählen.");
});
