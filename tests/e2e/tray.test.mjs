// A background start outside test mode: hidden window, the tray icon with its menu, a left click
// (Activate) that shows the window, close-to-hide, and "Quorin beenden" ending with exit code 0.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { makeHome, spawnProgram, windowState, closeWindowOf, gdbusCall } from "./lib/app.mjs";
import { setTimeout as sleep } from "node:timers/promises";

const home = makeHome();
const env = { ...process.env, ...home };
delete env.QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST;
let child;
after(() => {
  if (child && child.exitCode === null) child.kill("SIGKILL");
});

async function waitFor(fn, what, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch {
      /* not yet */
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

test("background start, tray activation, close to tray and quit", async () => {
  child = spawnProgram(["--background"], { env });
  const name = `org.kde.StatusNotifierItem-${child.pid}-1`;
  await waitFor(
    () => gdbusCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames", [], env).includes(name),
    "the tray icon",
  );
  const prop = (p) =>
    gdbusCall(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", ["org.kde.StatusNotifierItem", p], env);
  assert.match(prop("Id"), /'quorin-main-tray'/);
  assert.match(prop("ToolTip"), /'Quorin'/);
  assert.match(prop("ItemIsMenu"), /false/);
  assert.match(prop("IconPixmap"), /32, 32/);
  const layout = gdbusCall(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", ["0", "int32 -1", "@as []"], env);
  const items = [...layout.matchAll(/\((\d+), \{([^}]*)\}/g)].slice(1).map((m) => ({ id: Number(m[1]), props: m[2] }));
  assert.equal(items.length, 3, layout);
  assert.match(items[0].props, /'label': <'Quorin öffnen'>/);
  assert.match(items[1].props, /'type': <'separator'>/);
  assert.match(items[2].props, /'label': <'Quorin beenden'>/);

  await sleep(500);
  assert.equal(windowState(child.pid, env), "hidden", "a background start keeps the window hidden");

  gdbusCall(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", ["0", "0"], env);
  await waitFor(() => windowState(child.pid, env) === "shown", "the window after a left click");

  closeWindowOf(child.pid, env);
  await waitFor(() => windowState(child.pid, env) === "hidden", "the window to hide");
  assert.equal(child.exitCode, null, "the program keeps running");

  gdbusCall(name, "/MenuBar", "com.canonical.dbusmenu.Event", [String(items[0].id), "clicked", "<0>", "0"], env);
  await waitFor(() => windowState(child.pid, env) === "shown", "the window after \"Quorin öffnen\"");

  try {
    gdbusCall(name, "/MenuBar", "com.canonical.dbusmenu.Event", [String(items[2].id), "clicked", "<0>", "0"], env);
  } catch (e) {
    // the program may end before its reply leaves
    assert.match(String(e), /NoReply|disconnected/);
  }
  const exit = await Promise.race([child.exited, sleep(10_000).then(() => ({ code: "timeout" }))]);
  assert.deepEqual(exit, { code: 0, signal: null }, child.output);
});

test("a start error ends with exit code 101 and one message", async () => {
  const noDisplay = { ...env };
  delete noDisplay.DISPLAY;
  const p = spawnProgram([], { env: noDisplay });
  const exit = await Promise.race([p.exited, sleep(10_000).then(() => ({ code: "timeout" }))]);
  assert.equal(exit.code, 101);
  assert.match(p.output, /^error while running Quorin Desktop: /m);
});
