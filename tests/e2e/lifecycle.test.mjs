// The native lifecycle test end to end: first start, authorised restart, relaunch, and the visible
// restart consumed by a later instance.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  existsSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { executable, makeHome, startApp } from "./lib/app.mjs";

async function waitFor(fn, what, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const v = fn();
    if (v) return v;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

const read = (path) => (existsSync(path) ? readFileSync(path, "utf8") : null);

// Processes of the program that run with this test directory (the relaunched one is no child of ours).
function programsWith(dir, { programOnly = true } = {}) {
  const program = realpathSync(executable);
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const environ = readFileSync(`/proc/${name}/environ`, "utf8").split("\0");
      if (!environ.includes(`QUORIN_DESKTOP_NATIVE_LIFECYCLE_DIRECTORY=${dir}`)) continue;
      if (programOnly && readlinkSync(`/proc/${name}/exe`) !== program) continue;
      found.push(Number(name));
    } catch {
      /* gone or not ours */
    }
  }
  return found;
}

function killAll(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      /* gone */
    }
  }
}

test("first start, authorised restart, relaunch and the consumed visible restart", async (t) => {
  const dir = mkdtempSync(join(realpathSync(tmpdir()), "QuorinDesktopNativeLifecycle-"));
  const home = makeHome();
  const env = {
    ...process.env,
    ...home,
    QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST: "1",
    QUORIN_DESKTOP_NATIVE_LIFECYCLE_DIRECTORY: dir,
  };
  let later;
  t.after(async () => {
    await later?.stop();
    killAll(programsWith(dir, { programOnly: false }));
    rmSync(dir, { recursive: true, force: true });
    rmSync(home.HOME, { recursive: true, force: true });
  });

  const first = spawn(executable, [], { env, stdio: "ignore" });
  await waitFor(() => read(join(dir, "webview-ready")) === "ready\n", "webview-ready");
  assert.equal(existsSync(join(dir, "restart-requested")), false);
  assert.equal(existsSync(join(dir, "relaunch-webview-ready")), false);

  writeFileSync(join(dir, "relaunch-authorized"), "");
  await waitFor(() => read(join(dir, "restart-requested")) === "restart\n", "restart-requested");
  // The first instance records its process id and ends; the relaunched one loads its page.
  await waitFor(() => first.exitCode !== null, "the first instance to end");
  assert.equal(first.exitCode, 0);
  assert.equal(read(join(dir, "visible-restart-v2")), String(first.pid));
  await waitFor(() => read(join(dir, "relaunch-webview-ready")) === "ready\n", "relaunch-webview-ready");
  const relaunched = programsWith(dir);
  assert.equal(relaunched.length, 1);
  assert.notEqual(relaunched[0], first.pid);
  // The application-data folder is not used in test mode.
  assert.equal(existsSync(join(home.XDG_DATA_HOME, "app.quorin.desktop", "visible-restart-v2")), false);
  killAll(programsWith(dir, { programOnly: false }));

  // A later instance consumes the intent of the ended process and brings its window forward.
  rmSync(join(dir, "relaunch-webview-ready"));
  later = await startApp({ home: makeHome(), env: { QUORIN_DESKTOP_NATIVE_LIFECYCLE_DIRECTORY: dir } });
  await waitFor(() => read(join(dir, "relaunch-webview-ready")) === "ready\n", "relaunch-webview-ready again");
  const restored = await later.invoke("desktop_restore_visible_restart");
  assert.equal(restored.ok, true);
  if (restored.value === false) {
    // The web UI consumed it at start already.
    assert.equal(existsSync(join(dir, "visible-restart-v2")), false);
  } else {
    assert.equal(restored.value, true);
  }
  assert.equal(read(join(dir, "visible-restart-consumed")), "visible\n");
  assert.equal(existsSync(join(dir, "visible-restart-v2")), false);
  assert.deepEqual(await later.invoke("desktop_restore_visible_restart"), { ok: true, value: false });
  assert.equal(read(join(dir, "webview-ready")), "ready\n"); // untouched by the later instances
});

test("without a valid test directory the restart commands refuse and nothing is written", async (t) => {
  const app = await startApp({ env: { QUORIN_DESKTOP_NATIVE_LIFECYCLE_DIRECTORY: join(tmpdir(), "elsewhere") } });
  t.after(() => app.stop());
  for (const name of ["desktop_restart_visible", "desktop_restore_visible_restart"])
    assert.deepEqual(await app.invoke(name), {
      ok: false,
      error: "Isolated restart directory unavailable",
      errorType: "string",
    });
  assert.deepEqual(await app.invoke("desktop_show_main_window"), { ok: true, value: null });
  assert.equal(await app.execute("return window.__quorinCallDiagnosticsInstalled === undefined"), true);
  assert.deepEqual(await app.invoke("desktop_call_diagnostics_enabled"), { ok: true, value: false });
  assert.deepEqual(await app.invoke("quorin_windows_store_migration"), {
    ok: true,
    value: { available: false, packaged: false, message: "Die Store-Migration ist noch nicht freigegeben." },
  });
});

test("call diagnostics: the injected script samples the page into native-media.jsonl", async (t) => {
  const dir = mkdtempSync(join(realpathSync(tmpdir()), "QuorinDesktopCall-"));
  const expiresAtMs = Date.now() + 120_000;
  writeFileSync(
    join(dir, "binding.json"),
    JSON.stringify({ executionId: "e2e-1", caseId: "lifecycle.diagnostics", sourceCommit: "a".repeat(40), expiresAtMs }),
  );
  const app = await startApp({ env: { QUORIN_DESKTOP_CALL_DIAGNOSTICS_DIRECTORY: dir } });
  t.after(async () => {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  });
  assert.deepEqual(await app.invoke("desktop_call_diagnostics_enabled"), { ok: true, value: true });
  const lines = await waitFor(() => {
    const text = read(join(dir, "native-media.jsonl")) ?? "";
    const all = text.split("\n").filter(Boolean);
    return all.length >= 3 ? all : null;
  }, "two samples");
  const header = JSON.parse(lines[0]);
  assert.deepEqual(header.binding, {
    caseId: "lifecycle.diagnostics",
    executionId: "e2e-1",
    expiresAtMs,
    sourceCommit: "a".repeat(40),
  });
  assert.equal(header.build, "0.1.104");
  assert.equal(header.schemaVersion, "quorin-desktop-call-diagnostics/v1");
  const samples = lines.slice(1).map((l) => JSON.parse(l).sample);
  assert.deepEqual(samples.slice(0, 2).map((s) => s.sequence), [1, 2]);
  assert.equal(samples[0].openPeers, 0);
  assert.equal(samples[0].offerHash, "");
  assert.equal(await app.execute("return window.__quorinCallDiagnosticsInstalled === true"), true);
  // A sample out of sequence from the page is refused and not written.
  const refused = await app.invoke("desktop_call_diagnostics_sample", {
    value: { ...samples[0], sequence: 1 },
  });
  assert.deepEqual(refused, { ok: false, error: "Invalid or expired diagnostics sample", errorType: "string" });
});
