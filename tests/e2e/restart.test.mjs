// "plugin:process|restart": the program starts again (after releasing the single-instance lock, so
// the new process does not hand over to the ending one) and the old process ends.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { alive, startApp, gdbusCall } from "./lib/app.mjs";

let app;
let restarted;
after(async () => {
  if (restarted) {
    try {
      process.kill(restarted, "SIGKILL");
    } catch {
      /* gone */
    }
  }
  await app?.stop();
});

// Programs of this test only: their environment holds this test's HOME.
const ours = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${app.env.HOME}`);
  } catch {
    return false;
  }
};


test("restart starts a new instance and ends this one", async () => {
  app = await startApp();
  const old = app.pid;
  // The driver relays script results through the program, which is ending: the restart starts after the
  // script has answered, and an answer lost to the ending program does not count.
  await app
    .execute("setTimeout(() => window.__QUORIN_SHELL__.invoke('plugin:process|restart', {}), 100); return true;")
    .catch(() => undefined);
  const end = Date.now() + 15_000;
  while (Date.now() < end && !restarted) {
    try {
      const names = gdbusCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames", [], app.env);
      for (const m of names.matchAll(/org\.kde\.StatusNotifierItem-(\d+)-1/g)) {
        const pid = Number(m[1]);
        if (pid !== old && alive(pid) && ours(pid)) restarted = pid;
      }
    } catch {
      /* bus busy */
    }
    if (!restarted) await sleep(100);
  }
  assert.ok(restarted, "a new instance owns a tray icon");
  const gone = Date.now() + 5_000;
  while (Date.now() < gone && alive(old)) await sleep(50);
  assert.equal(alive(old), false, "the old instance ended");
  assert.equal(alive(restarted), true, "the new instance runs (it did not hand over and exit)");
});
