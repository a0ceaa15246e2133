// The real program on a private session bus: the notification permission probe with and without a
// notification server.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./lib/app.mjs";
import { startPrivateBus, startFakeNotifications } from "../fakes/fake_notifications.mjs";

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
