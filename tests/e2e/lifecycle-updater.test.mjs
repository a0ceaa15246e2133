// The updater, resources and process plugins in the real program, against a fake https feed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./lib/app.mjs";
import { startUpdateFeed } from "./lib/update_feed.mjs";

let feed, app;

before(async () => {
  feed = await startUpdateFeed();
  app = await startApp({ binary: feed.program, env: { QUORIN_DESKTOP_TEST_PLATFORM: feed.platform } });
});

after(async () => {
  await app?.stop();
  feed?.close();
});

test("a signed feed entry is offered with its handle, and closing releases it", async () => {
  const found = await app.invoke("plugin:updater|check", { target: "stable-linux", allowDowngrades: false, timeout: 15000 });
  assert.equal(found.ok, true, found.error);
  assert.equal(found.value.version, "0.1.105");
  assert.equal(found.value.currentVersion, "0.1.104");
  assert.equal(found.value.body, "Fixes");
  assert.equal(found.value.rawJson.rollback_from, "0.1.104");
  assert.ok(feed.requests.some((u) => /^\/quorin-desktop\/updates\/stable-linux\/[a-z0-9_]+\/latest\.json$/.test(u)));
  assert.deepEqual(await app.invoke("plugin:resources|close", { rid: found.value.rid }), { ok: true, value: null });
  const again = await app.invoke("plugin:resources|close", { rid: found.value.rid });
  assert.equal(again.ok, false);
  assert.equal(again.error, `resource id ${found.value.rid} is invalid`);
});

test("no update, unknown handles and the refused exit", async () => {
  assert.deepEqual(await app.invoke("plugin:updater|check", { target: "current" }), { ok: true, value: null });
  const missing = await app.invoke("plugin:updater|download_and_install", { rid: 4242 });
  assert.equal(missing.error, "resource id 4242 is invalid");
  const exit = await app.invoke("plugin:process|exit", { code: 0 });
  assert.equal(exit.ok, false);
  assert.match(exit.error, /not allowed/);
});
