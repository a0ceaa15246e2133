// The real program under Xvfb: the page's only roads out, and the bridge key under a hostile page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./lib/app.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test("the bridge key is never seen by a toJSON hook of the page", async () => {
  const r = await app.executeAsync(`
    const done = arguments[0];
    const seen = [];
    Object.defineProperty(Object.prototype, "toJSON", {
      configurable: true, writable: true,
      value: function () {
        for (const k of Object.getOwnPropertyNames(this)) {
          try { if (typeof this[k] === "string") seen.push(this[k]); } catch (e) {}
        }
        return this;
      },
    });
    const finish = (answer) => { delete Object.prototype.toJSON; done({ answer, seen }); };
    window.__QUORIN_SHELL__.invoke("plugin:app|version", { nested: { list: [1, "x"] } })
      .then((v) => finish({ ok: true, v }), (e) => finish({ ok: false, e: String(e) }));`);
  assert.deepEqual(r.answer, { ok: true, v: "0.1.104" });
  assert.ok(r.seen.includes("x"), "the hook ran on the arguments");
  assert.deepEqual(r.seen.filter((s) => /^[0-9a-f]{48}$/.test(s)), []);
});

test("navigations away from the app origin are cancelled; only a user's https link opens the browser", async () => {
  const link = async (id, href) => {
    await app.execute(`const a = document.createElement("a");
      a.id = arguments[0]; a.href = arguments[1]; a.textContent = arguments[0];
      a.style.display = "block";
      document.body.prepend(a);`, [id, href]);
    return app.find(`#${id}`);
  };
  await app.execute(`window.__doc = "first";`);
  const start = await app.url();
  // Each refused road in turn; none may open anything or replace the document.
  await app.execute(`location.href = "about:blank";`);
  await app.execute(`location.href = "https://pay.example.com/by-script";`);
  await app.execute(`history.back();`);
  await app.click(await link("e2e-http", "http://pay.example.com/plain-http"));
  await app.click(await link("e2e-creds", "https://user:pw@pay.example.com/credentials"));
  assert.equal(await app.execute(`return window.__doc;`), "first");
  // The last one is allowed: once it is in the opener log, the ones before it were decided.
  await app.click(await link("e2e-https", "HTTPS://Pay.Example.COM/done?x=1"));
  await app.waitFor(() => app.openedUrls().length > 0, { what: "the opener log" });
  assert.deepEqual(app.openedUrls(), ["https://pay.example.com/done?x=1"]);
  assert.equal(await app.execute(`return window.__doc;`), "first");
  assert.equal(await app.url(), start);
});
