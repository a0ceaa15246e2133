// The page's storage survives a restart of the program (the web UI keeps markers there).
import { test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { gdbusCall, makeHome, startApp } from "./lib/app.mjs";
import { onDisk, stopKeepingHome } from "./lib/storage.mjs";

test("local storage persists across starts with the same home", async (t) => {
  const home = makeHome();
  t.after(() => rmSync(home.HOME, { recursive: true, force: true }));
  const first = await startApp({ home });
  try {
    await first.execute("localStorage.setItem('e2e-marker', 'pending'); return true;");
    // stop() kills every process of the program at once: wait until the storage has reached the disk
    await first.waitFor(() => onDisk(home.HOME, "e2e-marker"), { timeoutMs: 20_000, what: "the storage on disk" });
  } finally {
    first.stopped = false;
    await stopKeepingHome(first);
  }
  const second = await startApp({ home });
  try {
    assert.equal(await second.execute("return localStorage.getItem('e2e-marker');"), "pending");
  } finally {
    await second.stop();
  }
});

test("storage written just before quitting from the tray is kept", async (t) => {
  const home = makeHome();
  t.after(() => rmSync(home.HOME, { recursive: true, force: true }));
  const first = await startApp({ home });
  try {
    await first.execute("localStorage.setItem('e2e-quit', 'kept'); return true;");
    const name = `org.kde.StatusNotifierItem-${first.pid}-1`;
    const layout = gdbusCall(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", ["0", "int32 -1", "@as []"], first.env);
    const quit = [...layout.matchAll(/\((\d+), \{[^}]*'label': <'Quorin beenden'>/g)][0][1];
    const pid = first.pid;
    try {
      gdbusCall(name, "/MenuBar", "com.canonical.dbusmenu.Event", [quit, "clicked", "<0>", "0"], first.env);
    } catch {
      /* the program may end before its reply leaves */
    }
    await first.waitFor(() => { try { process.kill(pid, 0); return false; } catch { return true; } }, { what: "the exit" });
  } finally {
    await stopKeepingHome(first);
  }
  const second = await startApp({ home });
  try {
    assert.equal(await second.execute("return localStorage.getItem('e2e-quit');"), "kept");
  } finally {
    await second.stop();
  }
});
