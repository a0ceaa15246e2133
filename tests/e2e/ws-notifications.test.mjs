// The desktop notifier in the real program: against the fake workspace API and a fake notification
// server on a private bus, its first pass only records the notifications it finds, and a new one
// raises exactly one desktop notification titled with the workspace's name.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome } from "./lib/app.mjs";
import { storeSecret } from "./lib/secrets.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";
import { installFakeWorkspaceApi } from "../fakes/fake_workspace_api.mjs";
import { startPrivateBus, startFakeNotifications } from "../fakes/fake_notifications.mjs";

const WS = "ws-notify";
const USER = "u-notify";
let platform;
let app;
let bus;
let server;
before(async () => {
  platform = await startFakePlatform();
});
after(async () => {
  await app?.stop();
  await server?.stop();
  await platform?.close();
  await bus?.stop();
});

const note = (id, over = {}) => ({
  notificationId: id,
  kind: "mention",
  title: "Mention in Allgemein",
  body: `Text ${id}`,
  deepLink: `quorin://workspace/${WS}/channels/c-1?message=m-${id}`,
  createdAtUtc: new Date(Date.now() - 60_000).toISOString(),
  readAtUtc: null,
  ...over,
});

test("the first pass records; a new notification gives one desktop notification titled with the workspace", async (t) => {
  const home = makeHome();
  t.after(() => rmSync(home.HOME, { recursive: true, force: true }));
  bus = await startPrivateBus({ keyring: true, home });
  server = await startFakeNotifications(bus);
  const secrets = { env: { ...process.env, ...home, ...bus.env } };
  storeSecret("refresh-token", "rt-notify", secrets);
  storeSecret("installation-id", "e2e0notifier0installation000000", secrets);
  platform.on("POST", "/api/mobile/auth/refresh", {
    status: 200,
    json: { accessToken: "at-notify", refreshToken: "rt-notify", expiresInSeconds: 3600, session: { userId: USER } },
  });
  platform.on("GET", "/api/mobile/producer-delegations", { status: 200, json: { delegations: [] } });
  const api = installFakeWorkspaceApi(platform, { workspaceId: WS, userId: USER });
  api.notifications.push(note("n-old"));
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  app = await startApp({ home, env: { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: file } });

  const key = `quorin-workspace-native-notifications-v2:${WS}:m-${USER}`;
  const seen = () => app.execute(`return JSON.parse(localStorage.getItem(arguments[0]) ?? "null");`, [key]);
  await app.waitFor(async () => (await seen())?.length === 1, { timeoutMs: 20_000, what: "the first pass's record" });
  assert.deepEqual(await seen(), ["n-old"]);
  assert.equal(server.notifications.length, 0, "the first pass raises nothing");

  api.notifications.unshift(note("n-new"));
  // A focus of the window starts a pass at once instead of the 30-second timer.
  await app.execute(`window.dispatchEvent(new Event("focus")); return true;`);
  const [shown] = await server.waitForNotify(1, 20_000);
  assert.equal(shown.summary, "E2E Workspace · Erwähnung in Allgemein");
  assert.equal(shown.body, "Text n-new");
  await app.waitFor(async () => (await seen())?.length === 2, { what: "the second pass's record" });

  assert.deepEqual(await seen(), ["n-old", "n-new"]);
  assert.equal(server.notifications.length, 1);
});
