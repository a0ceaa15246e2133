// The real program under Xvfb: embedded page, policy, bridge and command table.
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

test("the window loads the embedded page from the app origin", async () => {
  assert.equal(await app.title(), "Quorin Desktop");
  const info = await app.execute(
    "return { origin: location.origin, lang: document.documentElement.lang, root: !!document.getElementById('root'), secure: window.isSecureContext }",
  );
  assert.equal(info.origin, "quorin-app://localhost");
  assert.equal(info.lang, "de");
  assert.equal(info.root, true);
  assert.equal(info.secure, true);
});

test("the policy header blocks an unhashed inline script", async () => {
  const ran = await app.executeAsync(`
    const done = arguments[0];
    window.__inlineRan = false;
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.head.appendChild(s);
    setTimeout(() => done(window.__inlineRan), 200);`);
  assert.equal(ran, false);
  const evalRefused = await app.execute("try { return eval('1') !== 1; } catch (e) { return true; }");
  assert.equal(evalRefused, true);
});

test("the bridge is fixed on the window", async () => {
  const r = await app.execute(`
    const before = window.__QUORIN_SHELL__;
    try { window.__QUORIN_SHELL__ = null; } catch (e) {}
    return window.__QUORIN_SHELL__ === before && Object.isFrozen(before);`);
  assert.equal(r, true);
});

test("unknown names and bad arguments reject with the shell's exact texts", async () => {
  const cases = [
    ["Auth_status", {}, "Command Auth_status not found"],
    ["auth_status ", {}, "Command auth_status  not found"],
    ["auth_log", {}, "Command auth_log not found"],
    [
      "quorin_notification_permission",
      { request: "yes" },
      "invalid args `request` for command `quorin_notification_permission`: invalid type: a string, expected a boolean",
    ],
    [
      "quorin_upload_file",
      {},
      "invalid args `request` for command `quorin_upload_file`: command quorin_upload_file missing required key request",
    ],
  ];
  for (const [name, args, text] of cases) {
    const r = await app.invoke(name, args);
    assert.deepEqual({ ok: r.ok, error: r.error, type: r.errorType }, { ok: false, error: text, type: "string" }, name);
  }
});

test("a command of a subsystem not built yet rejects with its fixed text", async () => {
  const r = await app.invoke("quorin_automation_status", { extra: 1 });
  assert.equal(r.ok, false);
  assert.equal(r.error, "This command is not available yet.");
});

test("raw messages without the bridge's key are refused", async () => {
  const r = await app.executeAsync(`
    const done = arguments[0];
    window.webkit.messageHandlers.quorinShell
      .postMessage(JSON.stringify({ key: "guess", command: "auth_status", args: {} }))
      .then((v) => done(JSON.parse(v)), (e) => done({ thrown: String(e) }));`);
  assert.deepEqual(r, { ok: false, error: "invalid call" });
});
