// Workspaces in the real program against a fake workspace API: select, a leased request with the
// exact headers, the 429 pause, clear; workspace toasts on a private bus with a fake notification
// server, and a click that reaches the page as a deep link.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startApp, makeHome } from "./lib/app.mjs";
import { waitForWorkspaceStart } from "./lib/workspace.mjs";
import { storeSecret } from "./lib/secrets.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";
import { installFakeWorkspaceApi } from "../fakes/fake_workspace_api.mjs";
import { startPrivateBus, startFakeNotifications } from "../fakes/fake_notifications.mjs";

const IID = "e2e0workspace0installation00000";
const WS = "ws-e2e";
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

test("select, a leased request with the client headers, the 429 pause and clear", async () => {
  // A keyring of its own, so the session tests running beside it never touch these entries.
  const home = makeHome();
  bus = await startPrivateBus({ keyring: true, home });
  const secrets = { env: { ...process.env, ...home, ...bus.env } };
  storeSecret("refresh-token", "rt-ws", secrets);
  storeSecret("installation-id", IID, secrets);
  platform.on("POST", "/api/mobile/auth/refresh", {
    status: 200,
    json: { accessToken: "at-ws", refreshToken: "rt-ws-2", expiresInSeconds: 3600, session: { userId: "u-e2e" } },
  });
  platform.on("GET", "/api/mobile/producer-delegations", { status: 200, json: { delegations: [] } });
  const api = installFakeWorkspaceApi(platform, { workspaceId: WS, userId: "u-e2e" });
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  app = await startApp({ home, env: { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: file } });
  await waitForWorkspaceStart(app, platform);

  const selected = await app.invoke("quorin_workspace_select", { workspaceId: ` ${WS} ` });
  assert.deepEqual(selected, {
    ok: true,
    value: { expiresAtUtc: "2030-01-01T00:09:00Z", access: { workspaceId: WS, userId: "u-e2e", membershipId: "m-u-e2e", role: "owner" } },
  });
  const session = platform.requests.find((r) => r.path === `${api.root}/session`);
  assert.equal(session.headers.authorization, "Bearer at-ws");

  const teams = await app.invoke("quorin_workspace_request", {
    workspaceId: WS,
    request: { method: "GET", path: `${api.root}/teams?limit=100` },
  });
  assert.deepEqual(teams, { ok: true, value: { items: [{ teamId: "t-1", name: "Team" }] } });
  const call = platform.requests.find((r) => r.path === `${api.root}/teams`);
  assert.equal(call.host, "workspaces.quorin.test");
  assert.equal(call.target, `${api.root}/teams?limit=100`);
  const pairs = [];
  for (let i = 0; i < call.rawHeaders.length; i += 2) pairs.push(`${call.rawHeaders[i]}: ${call.rawHeaders[i + 1]}`);
  assert.deepEqual(pairs, [
    "Host: workspaces.quorin.test",
    "User-Agent: QuorinDesktop/0.1.104",
    "Accept: application/json",
    "x-dorvi-app-id: quorin",
    `x-quorin-device-id: ${IID}`,
    "x-quorin-client-version: 0.1.104",
    "x-dorvi-platform: windows",
    `Authorization: Bearer ${api.usedLeases()[0]}`,
  ]);

  const paused = "[workspace-http-status:429] Workspace-Anfragen sind vorübergehend pausiert. Erneuter Versuch in 120 Sekunden.";
  const busy = await app.invoke("quorin_workspace_request", { workspaceId: WS, request: { method: "GET", path: `${api.root}/busy` } });
  assert.equal(busy.ok, false);
  assert.equal(busy.error, paused);
  // The signed-in messenger polls the mobile API meanwhile; only workspace traffic counts here.
  // The desktop notifier's reads open sessions of their own and read the notifications; they do not count.
  const workspaceRequests = () =>
    platform.requests.filter(
      (r) => r.host === "workspaces.quorin.test" && r.path !== `${api.root}/session` && !r.path.startsWith(`${api.root}/notifications`),
    ).length;
  const before429 = workspaceRequests();
  const held = await app.invoke("quorin_workspace_request", { workspaceId: WS, request: { method: "GET", path: `${api.root}/teams` } });
  assert.equal(held.ok, false);
  assert.match(held.error, /^\[workspace-http-status:429\] Workspace-Anfragen sind vorübergehend pausiert\. Erneuter Versuch in 1[12]\d Sekunden\.$/);
  assert.equal(workspaceRequests(), before429, "nothing is sent during the pause");

  assert.deepEqual(await app.invoke("quorin_workspace_clear", {}), { ok: true, value: null });
  const cleared = await app.invoke("quorin_workspace_request", { workspaceId: WS, request: { method: "POST", path: `${api.root}/teams` } });
  assert.equal(cleared.error, "Der Workspace ist nicht mehr aktiv. Bitte Workspace erneut auswählen.");
  assert.equal(workspaceRequests(), before429);
});

test("a workspace toast reaches the notification server and its click reaches the page as a deep link", async () => {
  const bus = await startPrivateBus();
  let toastApp, server;
  try {
    server = await startFakeNotifications(bus);
    toastApp = await startApp({ env: bus.env });
    await toastApp.listen("deep-link://new-url");
    const link = "quorin://workspace/ws-e2e/channels/c-1?message=m-1";
    const notification = { notificationId: "n-e2e", title: "Neu", body: "Text", deepLink: link };
    assert.deepEqual(await toastApp.invoke("quorin_workspace_notify", { notification }), { ok: true, value: null });
    const [shown] = await server.waitForNotify(1);
    assert.equal(shown.summary, "Neu");
    assert.equal(shown.body, "Text");
    await server.invokeAction(shown.id, "default");
    await toastApp.waitFor(async () => (await toastApp.events("deep-link://new-url")).length === 1, { what: "the deep link" });
    assert.deepEqual(await toastApp.events("deep-link://new-url"), [[link]]);

    const refused = await toastApp.invoke("quorin_workspace_notify", { notification: { ...notification, deepLink: "https://example.org/" } });
    assert.equal(refused.error, "Invalid workspace notification link.");
    assert.deepEqual(await toastApp.invoke("quorin_notification_test", { title: "Test", body: "Hallo" }), { ok: true, value: null });
    const calls = await server.waitForNotify(2);
    assert.equal(calls[1].summary, "Test");
  } finally {
    await toastApp?.stop();
    await server?.stop();
    await bus.stop();
  }
});
