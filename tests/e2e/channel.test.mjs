// Callback channels: the updater's download progress reaches the page's channel handler in order.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./lib/app.mjs";
import { startUpdateFeed } from "./lib/update_feed.mjs";

let feed, app;

before(async () => {
  feed = await startUpdateFeed({ servePackage: true });
  app = await startApp({ binary: feed.program, env: { QUORIN_DESKTOP_TEST_PLATFORM: feed.platform } });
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

// Channel ids start at 1 again in a reloaded page: a download started by the page before the
// reload must not reach the new page's channel 1.
test("a channel belongs to the page load that opened it", async () => {
  const check = async () => {
    const found = await app.invoke("plugin:updater|check", { target: "stable-linux", timeout: 15000 });
    assert.equal(found.ok, true, found.error);
    return found.value.rid;
  };
  const before = feed.requests.filter((u) => u === "/package.bin").length;
  const oldRid = await check();
  feed.holdNextPackage();
  await app.execute(`const onEvent = window.__QUORIN_SHELL__.channel(() => {});
    window.__QUORIN_SHELL__.invoke("plugin:updater|download", { rid: ${oldRid}, onEvent });`);
  await app.waitFor(async () => feed.requests.filter((u) => u === "/package.bin").length > before,
    { what: "the held download to reach the feed" });
  await app.execute("window.__beforeReload = true; setTimeout(() => location.reload(), 0);");
  await app.waitFor(async () => {
    try {
      return await app.execute("return !window.__beforeReload && !!window.__QUORIN_SHELL__ && document.readyState === 'complete'");
    } catch {
      return false; // the page is between loads
    }
  }, { what: "the reloaded page" });
  const rid = await check();
  // The new page's first channels take the ids the old page used (the first test's page had one too).
  await app.execute(`window.__oldChannel = [];
    for (let i = 0; i < 3; i++) window.__QUORIN_SHELL__.channel((m) => window.__oldChannel.push(m));`);
  feed.releasePackage();
  // A download of the new page on its own channel: once it has finished, so has the held one.
  const r = await app.executeAsync(`const [rid, done] = arguments;
    const messages = [];
    const onEvent = window.__QUORIN_SHELL__.channel((m) => messages.push(m));
    window.__QUORIN_SHELL__.invoke("plugin:updater|download", { rid, onEvent }).then(
      () => done({ ok: true, messages }), (error) => done({ ok: false, error }));`, [rid]);
  assert.equal(r.ok, true, r.error);
  assert.deepEqual(r.messages.map((m) => m.event), ["Started", "Progress", "Finished"]);
  assert.deepEqual(await app.execute("return window.__oldChannel"), []);
});
