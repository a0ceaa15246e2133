// Callback channels: the updater's download progress reaches the page's channel handler in order.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./lib/app.mjs";
import { startUpdateFeed } from "./lib/update_feed.mjs";

let feed, app;

before(async () => {
  feed = await startUpdateFeed({ servePackage: true });
  app = await startApp({ env: { QUORIN_DESKTOP_TEST_PLATFORM: feed.platform } });
});

after(async () => {
  await app?.stop();
  feed?.close();
});

test("download progress arrives on the page's channel", async () => {
  const found = await app.invoke("plugin:updater|check", { target: "stable-linux", timeout: 15000 });
  assert.equal(found.ok, true, found.error);
  const r = await app.executeAsync(`
    const [rid, done] = arguments;
    const messages = [];
    const onEvent = window.__QUORIN_SHELL__.channel((m) => messages.push(m));
    const finished = () => messages.length > 0 && messages[messages.length - 1].event === "Finished";
    window.__QUORIN_SHELL__.invoke("plugin:updater|download", { rid, onEvent }).then(
      () => {
        const wait = () => (finished() ? done({ ok: true, messages }) : requestAnimationFrame(wait));
        wait();
      },
      (error) => done({ ok: false, error, messages }));`, [found.value.rid]);
  assert.equal(r.ok, true, r.error);
  assert.equal(r.messages[0].event, "Started");
  assert.equal(r.messages.at(-1).event, "Finished");
  const bytes = r.messages.filter((m) => m.event === "Progress").reduce((n, m) => n + m.data.chunkLength, 0);
  assert.equal(bytes, "new program".length);
});
