// The remote-debugging port: a loopback inspector server in test mode only.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";
import { makeHome, spawnProgram, freePort, gdbusCall } from "./lib/app.mjs";

const children = [];
after(() => {
  for (const c of children) if (c.exitCode === null) c.kill("SIGKILL");
});

const canConnect = (port) =>
  new Promise((res) => {
    const s = connect({ host: "127.0.0.1", port }, () => {
      s.destroy();
      res(true);
    });
    s.on("error", () => res(false));
    s.setTimeout(1000, () => {
      s.destroy();
      res(false);
    });
  });

async function started(child, env) {
  const name = `org.kde.StatusNotifierItem-${child.pid}-1`;
  const end = Date.now() + 15_000;
  while (Date.now() < end) {
    try {
      if (gdbusCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames", [], env).includes(name)) return;
    } catch {
      /* not yet */
    }
    await sleep(100);
  }
  throw new Error("the program did not start");
}

for (const [mode, testMode, listening] of [
  ["in test mode the port listens on loopback", "1", true],
  ["outside test mode the port is ignored", "true", false],
]) {
  test(mode, async () => {
    const port = await freePort();
    const env = { ...process.env, ...makeHome(), QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST: testMode, QUORIN_DESKTOP_NATIVE_DEBUG_PORT: `0${port}` };
    const child = spawnProgram([], { env });
    children.push(child);
    await started(child, env);
    if (listening) {
      const end = Date.now() + 10_000;
      let ok = false;
      while (!ok && Date.now() < end) {
        ok = await canConnect(port);
        if (!ok) await sleep(100);
      }
      assert.equal(ok, true);
    } else {
      await sleep(1000);
      assert.equal(await canConnect(port), false);
    }
    child.kill("SIGTERM");
    await child.exited;
  });
}
