// The page's own update flow in the real program: the poller finds the signed update of the fake feed,
// downloads and installs it over the program file, and "Neu starten" restarts visibly into the
// installed program. The package is a small script that records its start and runs a second copy of
// the program, so the new process is the installed file's.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { alive, executable, startApp, windowState } from "./lib/app.mjs";
import { startUpdateFeed } from "./lib/update_feed.mjs";

let feed, app, dir, restarted;
const read = (path) => (existsSync(path) ? readFileSync(path, "utf8") : null);

before(async () => {
  feed = await startUpdateFeed({
    servePackage: true,
    makePackage: (work) => {
      copyFileSync(executable, join(work, "quorin-desktop-next"));
      return `#!/bin/sh\necho $$ > '${join(work, "installed-started")}'\nexec '${join(work, "quorin-desktop-next")}' "$@"\n`;
    },
  });
  dir = mkdtempSync(join(realpathSync(tmpdir()), "QuorinDesktopNativeLifecycle-"));
  feed.holdNextPackage();
  app = await startApp({
    binary: feed.program,
    env: { QUORIN_DESKTOP_TEST_PLATFORM: feed.platform, QUORIN_DESKTOP_NATIVE_LIFECYCLE_DIRECTORY: dir },
  });
});

after(async () => {
  if (restarted && alive(restarted)) process.kill(restarted, "SIGKILL");
  await app?.stop();
  feed?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test("the poller installs the signed update with its banner, and the restart shows the installed program", async () => {
  // The test directory's first page load hides the window; show it for the clicks below.
  await app.waitFor(() => read(join(dir, "webview-ready")) === "ready\n", { what: "the first page load" });
  assert.deepEqual(await app.invoke("desktop_show_main_window"), { ok: true, value: null });

  // Automatic mode (the default): the background check installs at once; the held package keeps the
  // download running while the banner is looked at.
  const title = async () => {
    const found = await app.findAll(".release-notice[data-kind=update] strong");
    return found.length ? app.text(found[0]) : null;
  };
  await app.waitFor(async () => (await title()) === "Update 0.1.105 wird installiert", {
    timeoutMs: 30_000,
    what: "the download banner",
  });
  assert.ok(feed.requests.some((u) => u.includes("/stable-linux/")), "the page checked the stable channel");
  feed.releasePackage();
  await app.waitFor(async () => (await title()) === "Quorin ist aktualisiert", { what: "the installed banner" });
  assert.equal(
    await app.text(await app.find(".release-notice span")),
    "Update geprüft und installiert. Ein Neustart schließt die Aktualisierung ab.",
  );
  assert.equal(readFileSync(feed.program, "utf8"), readFileSync(feed.packageFile, "utf8"), "the package replaced the program");

  // The restarted program checks again: nothing more is offered. The marker stands for the relaunch
  // that the test directory's own restart would record.
  feed.withdraw();
  writeFileSync(join(dir, "restart-requested"), "restart\n");
  const old = app.pid;
  const button = await app.find(".release-notice button");
  assert.equal(await app.text(button), "Neu starten");
  await app.click(button);

  const started = join(feed.work, "installed-started");
  await app.waitFor(() => read(started)?.trim(), { timeoutMs: 20_000, what: "the installed program to start" });
  restarted = Number(read(started).trim());
  assert.notEqual(restarted, old);
  assert.equal(readlinkSync(`/proc/${restarted}/exe`), realpathSync(join(feed.work, "quorin-desktop-next")));
  await app.waitFor(() => !alive(old), { what: "the old process to end" });

  // The new page consumes the restart intent and brings its window forward.
  await app.waitFor(() => read(join(dir, "visible-restart-consumed")) === "visible\n", {
    timeoutMs: 30_000,
    what: "the visible restart",
  });
  assert.equal(read(join(dir, "relaunch-webview-ready")), "ready\n");
  assert.equal(existsSync(join(dir, "visible-restart-v2")), false);
  assert.equal(windowState(restarted, app.env), "shown");
  assert.equal(alive(restarted), true);
});
