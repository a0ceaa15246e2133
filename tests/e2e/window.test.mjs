// Main window, second start with a deep link, permission refusals and external links.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { buildSetting, startApp } from "./lib/app.mjs";

const web = `https://${buildSetting("QUORIN_CSP_WEB_DOMAIN")}`;

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

const visible = async () => (await app.invoke("plugin:window|is_visible", {})).value;

test("closing the window hides it; a second start with a link shows it and the page gets the link", async () => {
  assert.equal(await visible(), true);
  assert.deepEqual(await app.invoke("plugin:deep-link|get_current", {}), { ok: true, value: null });
  const sub = await app.listen("deep-link://new-url");
  assert.equal(sub.ok, true);

  await app.closeWindow();
  await app.waitFor(async () => (await visible()) === false, { what: "the window to hide" });
  // the process stays and still answers
  assert.equal((await app.invoke("plugin:app|name", {})).value, "Quorin Desktop");

  const second = await app.secondStart(["quorin://chats"]);
  assert.equal(second.code, 0, second.stderr);
  await app.waitFor(async () => (await app.events("deep-link://new-url")).length === 1, { what: "the event" });
  assert.deepEqual(await app.events("deep-link://new-url"), [["quorin://chats"]]);
  await app.waitFor(visible, { what: "the window to show" });
  assert.deepEqual(await app.invoke("plugin:deep-link|get_current", {}), { ok: true, value: ["quorin://chats"] });
});

test("a second start without a link, or with two arguments, shows the window and hands over nothing", async () => {
  await app.closeWindow();
  await app.waitFor(async () => (await visible()) === false, { what: "the window to hide" });
  const second = await app.secondStart(["quorin://settings", "--background"]);
  assert.equal(second.code, 0, second.stderr);
  await app.waitFor(visible, { what: "the window to show" });
  assert.equal((await app.events("deep-link://new-url")).length, 1);
  const other = await app.secondStart(["https://quorin.chat/x"]);
  assert.equal(other.code, 0);
  // the handover needs no display
  const noDisplay = { ...app.env };
  delete noDisplay.DISPLAY;
  assert.equal((await app.secondStart([], { env: noDisplay })).code, 0);
  assert.deepEqual((await app.invoke("plugin:deep-link|get_current", {})).value, ["quorin://chats"]);
});

test("the permission set refuses what it does not grant", async () => {
  const cases = [
    ["plugin:app|set_app_theme", { theme: "light" }, "Command plugin:app|set_app_theme not allowed by ACL"],
    ["plugin:process|exit", { code: 0 }, "Command plugin:process|exit not allowed by ACL"],
    ["plugin:dialog|confirm", { message: "?" }, "Command plugin:dialog|confirm not allowed by ACL"],
    ["plugin:window|start_dragging", {}, "Command plugin:window|start_dragging not allowed by ACL"],
    ["plugin:deep-link|register", { protocol: "x" }, "Command plugin:deep-link|register not allowed by ACL"],
    // granted, but not registered in test mode
    ["plugin:autostart|is_enabled", {}, "plugin autostart not found"],
  ];
  for (const [name, args, text] of cases) assert.deepEqual(await app.invoke(name, args), { ok: false, error: text, errorType: "string" }, name);
  assert.deepEqual(await app.invoke("plugin:app|version", {}), { ok: true, value: "0.1.104" });
});

test("external links: https through the opener, everything else refused with its text", async () => {
  assert.deepEqual(await app.invoke("quorin_open_external_url", { url: "  HTTPS://Pay.Example.COM/done?x=1 " }), { ok: true, value: null });
  assert.deepEqual(await app.invoke("quorin_open_external_url", { url: "http://pay.example.com/" }), {
    ok: false, error: "Die externe Adresse ist nicht erlaubt.", errorType: "string",
  });
  assert.deepEqual(await app.invoke("quorin_open_external_url", { url: "pay.example.com" }), {
    ok: false, error: "Die externe Adresse ist ungültig.", errorType: "string",
  });
  assert.deepEqual(await app.invoke("plugin:opener|open_url", { url: `${web}/support` }), { ok: true, value: null });
  assert.deepEqual(await app.invoke("plugin:opener|open_url", { url: "https://evil.example/" }), {
    ok: false, error: "Not allowed to open url https://evil.example/", errorType: "string",
  });
  // a link meant for a new window goes to the opener through the link-click script
  await app.execute(`const a = document.createElement("a");
    a.id = "e2e-link"; a.href = "${web}/workspaces/admin?tab=1"; a.target = "_blank"; a.textContent = "admin";
    document.body.appendChild(a);`);
  await app.click(await app.find("#e2e-link"));
  await app.waitFor(() => app.openedUrls().length === 3, { what: "the opener log" });
  assert.deepEqual(app.openedUrls(), [
    "https://pay.example.com/done?x=1",
    `${web}/support`,
    `${web}/workspaces/admin?tab=1`,
  ]);
  assert.ok((await app.url()).startsWith("quorin-app://localhost/"), "the page stays on the app origin");
});

test("internal_toggle_maximize is admitted", async () => {
  // Without a window manager (Xvfb) the state does not change; the call is answered.
  assert.deepEqual(await app.invoke("plugin:window|internal_toggle_maximize", {}), { ok: true, value: null });
});
