// The real program on a private session bus: the notification permission probe with and without a
// notification server, and native push (registration through the push broker, preferences, and an
// activation written by the broker reaching the page).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome, buildDir } from "./lib/app.mjs";
import { startPrivateBus, startFakeNotifications } from "../fakes/fake_notifications.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";

const broker = join(buildDir, "quorin-push-broker");

test("the permission probe answers granted with a notification server and its failure without one", async () => {
  const bus = await startPrivateBus();
  let app, server;
  try {
    app = await startApp({ env: bus.env });
    const without = await app.invoke("quorin_notification_permission", { request: false });
    assert.equal(without.ok, false);
    assert.match(without.error, /^Notification status could not be read: .*org\.freedesktop\.Notifications/);

    server = await startFakeNotifications(bus);
    for (const request of [true, false]) {
      assert.deepEqual(await app.invoke("quorin_notification_permission", { request }), { ok: true, value: "granted" });
    }
    // the page's notification plugin sees the same server
    assert.deepEqual(await app.invoke("plugin:notification|notify", { options: { title: "Titel", body: "Text" } }), {
      ok: true,
      value: null,
    });
    const [shown] = await server.waitForNotify(1);
    assert.equal(shown.summary, "Titel");
    assert.equal(shown.body, "Text");
  } finally {
    await app?.stop();
    await server?.stop();
    await bus.stop();
  }
});

test("native push: the signed-in page registers through the broker, preferences, and a broker activation is taken", async () => {
  const home = makeHome();
  const bus = await startPrivateBus({ keyring: true, home });
  const busEnv = { ...process.env, ...home, ...bus.env };
  let app, server, platform;
  try {
    server = await startFakeNotifications(bus);
    platform = await startFakePlatform();
    platform.on("POST", "/api/mobile/auth/refresh", () => ({
      status: 200,
      json: { accessToken: "at-push", refreshToken: "rt-push-2", expiresInSeconds: 3600, session: { userId: "u" } },
    }));
    execFileSync("secret-tool", ["store", "--label=quorin-e2e", "service", "app.quorin.desktop.lifecycle-test",
      "account", "refresh-token"], { input: "rt-push", env: busEnv });
    const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
    app = await startApp({ home, env: { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: file } });

    // The page registers at sign-in by itself: the broker it starts asks the notification server.
    await app.waitFor(async () => server.informationCallers.includes("quorin-push-bro"), {
      timeoutMs: 30_000,
      what: "the page's push registration to start the broker",
    });
    const registration = await app.invoke("quorin_register_native_push", {});
    assert.deepEqual(registration, {
      ok: true,
      value: {
        status: "unavailable",
        provider: "wns",
        platform: "windows",
        notificationsAuthorized: true,
        message: "Auf diesem System steht kein Hintergrund-Pushdienst zur Verfügung.",
      },
    });
    assert.equal(platform.count("PUT", `/api/mobile/devices/${installationId(platform)}/push`), 0, "no channel, no registration");

    const id = installationId(platform);
    platform.on("GET", "/api/mobile/devices", () => ({ status: 200, json: [{ installationId: id, messagePreviewEnabled: true }] }));
    platform.on("PATCH", `/api/mobile/devices/${id}/push/preferences`, () => ({ status: 200, json: { messagePreviewEnabled: false } }));
    assert.deepEqual(await app.invoke("quorin_get_native_push_preferences", {}), { ok: true, value: { messagePreviewEnabled: true } });
    assert.deepEqual(await app.invoke("quorin_update_native_push_preferences", { request: { messagePreviewEnabled: false } }), {
      ok: true,
      value: { messagePreviewEnabled: false },
    });
    const patch = platform.requests.find((r) => r.method === "PATCH");
    assert.equal(patch.body, '{"messagePreviewEnabled":false}');

    // An activation written by the broker's second mode reaches the page once, and its file is gone.
    const events = join(home.XDG_DATA_HOME, "Quorin", "Push", "events");
    const activation = { activation: "clicked", deepLink: "quorin://chats/c1", conversationId: "c1" };
    execFileSync(broker, ["--write-event", JSON.stringify(activation)], { env: { ...process.env, ...home } });
    assert.equal(readdirSync(events).length, 1);
    assert.deepEqual(await app.invoke("quorin_take_native_push_events", {}), { ok: true, value: [activation] });
    assert.deepEqual(readdirSync(events), []);
    assert.deepEqual(await app.invoke("quorin_take_native_push_events", {}), { ok: true, value: [] });
  } finally {
    await app?.stop();
    await server?.stop();
    await platform?.close();
    await bus.stop();
  }
});

function installationId(platform) {
  const refresh = platform.requests.find((r) => r.path === "/api/mobile/auth/refresh");
  assert.ok(refresh, "the stored session was refreshed");
  return JSON.parse(refresh.body).installationId;
}

test("the broker without a notification server: authorized false; a bad event is refused", () => {
  const home = makeHome();
  const env = { ...process.env, ...home, DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/quorin-bus" };
  const out = execFileSync(broker, ["--channel"], { env, encoding: "utf8" });
  assert.equal(out, '{"status":"unavailable","token":"","authorized":false,"message":"Auf diesem System steht kein Hintergrund-Pushdienst zur Verfügung."}\n');
  assert.throws(() => execFileSync(broker, ["--write-event", "{oops"], { env, stdio: "pipe" }), /status 2|code 2|Command failed/);
  assert.equal(existsSync(join(home.XDG_DATA_HOME, "Quorin", "Push", "events")), false);
});
