// The real program under Xvfb: embedded page, policy, bridge and command table.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { startApp, descendants, processName } from "./lib/app.mjs";
import { colouredEmojiPixels } from "../../web/e2e/lib/emoji.mjs";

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

test("the web and network processes start with heap thresholds that give freed memory back", () => {
  const webkit = descendants(app.pid).filter((pid) => /^WebKit(Web|Network)Pr/.test(processName(pid)));
  assert.ok(webkit.length >= 2, "a web and a network process");
  for (const pid of webkit) {
    const environment = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
    assert.ok(environment.includes("MALLOC_TRIM_THRESHOLD_=131072") && environment.includes("MALLOC_MMAP_THRESHOLD_=131072"), `process ${pid}`);
  }
});

test("the policy header blocks an unhashed inline script", async () => {
  const ran = await app.executeAsync(`
    const done = arguments[0];
    window.__inlineRan = false;
    document.addEventListener("securitypolicyviolation", () => done(window.__inlineRan), { once: true });
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.head.appendChild(s);`);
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

test("a task command ignores members it does not declare and answers its record", async () => {
  const r = await app.invoke("quorin_automation_status", { extra: 1 });
  assert.deepEqual(r, { ok: true, value: { enabled: false, workspaceId: null, capabilities: [], expiresAtUnix: null } });
});

test("the bridge exists in the top frame only", async () => {
  const inFrame = await app.executeAsync(`
    const done = arguments[0];
    const f = document.createElement("iframe");
    f.src = "/index.html";
    f.onload = () => done(typeof f.contentWindow.__QUORIN_SHELL__);
    document.body.appendChild(f);`);
  assert.equal(inFrame, "undefined");
});

test("notifications answer through the desktop's notification server (none in this session)", async () => {
  assert.deepEqual(await app.invoke("plugin:notification|is_permission_granted", {}), { ok: true, value: false });
  const shown = await app.invoke("plugin:notification|notify", { options: { title: "t", body: "b" } });
  assert.equal(shown.ok, false);
  assert.match(shown.error, /org\.freedesktop\.Notifications/);
  // the page's standard interface is served by the plugin's page script
  const state = await app.executeAsync("const done = arguments[0]; Notification.requestPermission().then(done, (e) => done('error ' + e));");
  assert.equal(state, "denied");
  // granted commands without a meaning here answer a fixed text instead of hanging
  assert.deepEqual(await app.invoke("plugin:notification|list_channels", {}), {
    ok: false, error: "plugin:notification|list_channels is not supported by Quorin Desktop", errorType: "string",
  });
  assert.equal((await app.invoke("plugin:menu|new", {})).ok, false);
});

test("events reach listeners as parsed JSON, and not after unlisten", async () => {
  const payload = { text: "\"'</script><b>\u2028\\", n: [1, 2.5, null, true], nested: { a: {} } };
  const r = await app.executeAsync(`
    const [payload, done] = arguments;
    const got = [];
    const shell = window.__QUORIN_SHELL__;
    const until = (test) => new Promise((resolve) => {
      const poll = () => (test() ? resolve() : requestAnimationFrame(poll));
      poll();
    });
    let marked = false;
    shell.listen("e2e-event", (p) => got.push(p)).then(async (id) => {
      await shell.invoke("plugin:event|emit", { event: "e2e-event", payload });
      await until(() => got.length > 0);
      await shell.unlisten("e2e-event", id);
      await shell.listen("e2e-marker", () => (marked = true));
      await shell.invoke("plugin:event|emit", { event: "e2e-event", payload: "late" });
      await shell.invoke("plugin:event|emit", { event: "e2e-marker", payload: null });
      await until(() => marked);
      done({ id, got });
    }, (e) => done({ error: e }));`, [payload]);
  assert.equal(typeof r.id, "number");
  assert.deepEqual(r.got, [payload]);
  const bad = await app.invoke("plugin:event|listen", { event: "no spaces" });
  assert.equal(bad.ok, false);
});

test("raw messages without the bridge's key are refused", async () => {
  const r = await app.executeAsync(`
    const done = arguments[0];
    window.webkit.messageHandlers.quorinShell
      .postMessage(JSON.stringify({ key: "guess", command: "auth_status", args: {} }))
      .then((v) => done(JSON.parse(v)), (e) => done({ thrown: String(e) }));`);
  assert.deepEqual(r, { ok: false, error: "invalid call" });
});

test("the webview draws emoji in colour in the page's font, smileys too (the colour emoji font is a run dependency)", async () => {
  const coloured = await app.executeAsync(`
    const done = arguments[0];
    (${colouredEmojiPixels})(document.body).then((counts) => done(JSON.stringify(counts)), (e) => done(JSON.stringify({ thrown: String(e) })));`);
  const counts = JSON.parse(coloured);
  assert.ok(Object.keys(counts).length === 4 && Object.values(counts).every((n) => n > 50), `coloured pixels per emoji: ${coloured}`);
});

test("native controls follow the theme: dark fields and the theme's accent on radio buttons", async () => {
  const looks = await app.execute(`
    const root = document.documentElement;
    const before = [root.dataset.theme, root.style.colorScheme];
    const box = document.createElement("div");
    box.innerHTML = '<input type="date"><select><option>a</option></select><input type="radio">';
    document.body.append(box);
    const [date, select, radio] = box.children;
    const out = {};
    for (const theme of ["light", "dark"]) {
      // As the app switches its theme.
      root.dataset.theme = theme;
      root.style.colorScheme = theme;
      const style = getComputedStyle(root);
      out[theme] = {
        date: getComputedStyle(date).backgroundColor,
        select: getComputedStyle(select).backgroundColor,
        accent: getComputedStyle(radio).accentColor,
        surface: style.getPropertyValue(theme === "dark" ? "--accent-text" : "--accent").trim(),
      };
    }
    box.remove();
    if (before[0] === undefined) delete root.dataset.theme; else root.dataset.theme = before[0];
    root.style.colorScheme = before[1];
    return JSON.stringify(out);`);
  const { light, dark } = JSON.parse(looks);
  const level = (rgb) => Math.max(...rgb.match(/\d+/g).slice(0, 3).map(Number));
  assert.ok(level(dark.date) < 80 && level(dark.select) < 80 && level(light.date) > 200, `field backgrounds: ${looks}`);
  const hex = (rgb) => "#" + rgb.match(/\d+/g).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, "0")).join("");
  assert.equal(hex(light.accent), light.surface, `light accent: ${looks}`);
  assert.equal(hex(dark.accent), dark.surface, `dark accent: ${looks}`);
});
