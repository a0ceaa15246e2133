// Starts the real program (the QUORIN_TESTING build) under WebKitWebDriver and drives it.
// See ../README.md for the API.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, readFileSync, readdirSync, writeFileSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../../..");
export const buildDir = resolve(repoRoot, process.env.QUORIN_BUILD_DIR ?? "build-test");
export const executable = process.env.QUORIN_E2E_EXECUTABLE ?? join(buildDir, "quorin-desktop");

const REQUEST_TIMEOUT_MS = 15_000;
// WebDriver's own limit for a script, which the session keeps.
const DEFAULT_SCRIPT_TIMEOUT_MS = 30_000;

export async function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", rej);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

// Children of a process, from /proc (the driver starts the program as its child).
function childPids(pid) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) out.push(Number(name));
    } catch {
      /* gone */
    }
  }
  return out;
}

/** The process's name (its command, as the kernel shortens it), or "" once it is gone. */
export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

/** Polls fn until it returns a truthy value (which it answers) or the time is up; a throw counts as not yet. */
export async function waitFor(fn, { timeoutMs = 10_000, intervalMs = 100, what = "condition" } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${what}: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
}

/** Every process below a process (children, their children, …). */
export function descendants(pid) {
  const all = [];
  const queue = [pid];
  while (queue.length) {
    const p = queue.shift();
    for (const c of childPids(p)) {
      all.push(c);
      queue.push(c);
    }
  }
  return all;
}

/** PSS, anonymous PSS, file-backed PSS and own memory of a whole process in kB (from smaps_rollup); zeros once it is gone. */
export function memoryOf(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    const field = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
    const pss = field(rollup, "Pss");
    const file = field(rollup, "Pss_File");
    // "own" counts file pages whole: a file page's share in PSS moves as other programs map the same
    // libraries, so only this process's use moves it.
    return { pss, anon: field(rollup, "Pss_Anon"), file, own: pss - file + field(status, "RssFile") };
  } catch {
    return { pss: 0, anon: 0, file: 0, own: 0 };
  }
}

/** Whether a process of that id still runs. */
export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** A fresh HOME with XDG folders (0700), so WebKit, autostart and settings stay inside it. */
export function makeHome(prefix = "quorin-e2e-") {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const dirs = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_STATE_HOME: join(home, ".local/state"),
    // A private runtime folder per program, so parallel tests are not second starts of each other.
    XDG_RUNTIME_DIR: join(home, "runtime"),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

/** A setting of the build under test, from its CMake cache (e.g. "QUORIN_CSP_WEB_DOMAIN"). */
export function buildSetting(name) {
  const line = readFileSync(join(buildDir, "CMakeCache.txt"), "utf8")
    .split("\n")
    .find((l) => l.startsWith(`${name}:`));
  if (line === undefined) throw new Error(`${name} is not in the build's CMake cache`);
  return line.slice(line.indexOf("=") + 1);
}

class WebDriverError extends Error {}

/** Sends a window-manager close request to the windows of a process. */
export function closeWindowOf(pid, env = process.env) {
  const r = spawnSync(join(buildDir, "quorin-e2e-x11"), ["close", String(pid)], { env, timeout: 5_000 });
  if (r.status !== 0) throw new Error(`close request failed: ${r.stderr}`);
}

/** "shown" when the process has a viewable window, else "hidden" (X11, no driver needed). */
export function windowState(pid, env = process.env) {
  const r = spawnSync(join(buildDir, "quorin-e2e-x11"), ["state", String(pid)], { env, timeout: 5_000, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`window state failed: ${r.stderr}`);
  return r.stdout.trim();
}

/** The titles of the process's shown windows (X11). */
export function windowTitles(pid, env = process.env) {
  const r = spawnSync(join(buildDir, "quorin-e2e-x11"), ["titles", String(pid)], { env, timeout: 5_000, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`window titles failed: ${r.stderr}`);
  return r.stdout.split("\n").filter((line) => line !== "");
}

/** Types keys ("Escape", "Alt+a") into the process's shown window of that title; false when there is none. */
export function pressKeys(pid, title, keys, env = process.env) {
  const r = spawnSync(join(buildDir, "quorin-e2e-x11"), ["keys", String(pid), title, ...keys], { env, timeout: 5_000, encoding: "utf8" });
  if (r.status === 1) return false;
  if (r.status !== 0) throw new Error(`key press failed (${r.status}): ${r.stderr}`);
  return true;
}

/** Calls a D-Bus method on the session bus with gdbus; returns its text output. */
export function gdbusCall(dest, path, method, args = [], env = process.env) {
  const r = spawnSync("gdbus", ["call", "--session", "--dest", dest, "--object-path", path, "--method", method, ...args], {
    env,
    timeout: 5_000,
    encoding: "utf8",
  });
  if (r.status !== 0) throw new Error(`gdbus ${method}: ${r.stderr}`);
  return r.stdout;
}

/** Runs the program directly (no driver) and resolves with {code, signal, stdout, stderr}; killed
 *  after timeoutMs. */
export function runProgram(args = [], { env = process.env, timeoutMs = 15_000 } = {}) {
  return new Promise((res) => {
    const child = spawn(executable, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      res({ code, signal, stdout, stderr, pid: child.pid });
    });
    // The program could not be started at all (e.g. while it is being rebuilt).
    child.on("error", (error) => {
      clearTimeout(timer);
      res({ code: null, signal: null, stdout, stderr: stderr + error.message, pid: child.pid });
    });
  });
}

/** Starts the program directly (no driver) for tests that watch its process; call kill() at the end. */
export function spawnProgram(args = [], { env = process.env } = {}) {
  const child = spawn(executable, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  child.output = "";
  child.stdout.on("data", (d) => (child.output += d));
  child.stderr.on("data", (d) => (child.output += d));
  child.exited = new Promise((res) => child.on("exit", (code, signal) => res({ code, signal })));
  return child;
}

export class App {
  constructor({ driver, port, sessionId, env, home, log }) {
    this.driver = driver;
    this.port = port;
    this.sessionId = sessionId;
    this.env = env;
    this.home = home;
    this.log = log;
    this.stopped = false;
  }

  get base() {
    return `http://127.0.0.1:${this.port}/session/${this.sessionId}`;
  }

  /** The program's process id (the driver's child). */
  get pid() {
    return childPids(this.driver.pid)[0];
  }

  async command(method, path, body, { timeoutMs = REQUEST_TIMEOUT_MS } = {}) {
    const res = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new WebDriverError(`${method} ${path}: ${json?.value?.error} ${json?.value?.message ?? ""}`);
    return json.value;
  }

  /** Runs a script in the page (WebDriver execute/sync); returns its value. */
  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  /**
   * Runs an async script; the last argument is the callback that ends it. `timeoutMs` gives a long
   * script that much time (the driver's script limit and the request's), instead of the usual limits.
   */
  async executeAsync(script, args = [], { timeoutMs } = {}) {
    if (timeoutMs === undefined) return this.command("POST", "/execute/async", { script, args });
    await this.command("POST", "/timeouts", { script: timeoutMs });
    try {
      return await this.command("POST", "/execute/async", { script, args }, { timeoutMs: timeoutMs + 10_000 });
    } finally {
      await this.command("POST", "/timeouts", { script: DEFAULT_SCRIPT_TIMEOUT_MS });
    }
  }

  /**
   * Runs a script like execute(), but in a fresh task of the page, as a user's input arrives. A script of
   * execute() itself lets the page's queued work run between the listeners of an event it dispatches, so
   * a render queued earlier can change a control between the script's action and the page's handler.
   */
  async executeInTask(script, args = []) {
    const answer = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       const args = [...arguments].slice(0, -1);
       setTimeout(() => {
         try {
           done({ ok: true, value: (function () { ${script}
}).apply(null, args) });
         } catch (error) {
           done({ ok: false, error: String(error) });
         }
       }, 0);`,
      args,
    );
    if (!answer.ok) throw new Error(`script in a task: ${answer.error}`);
    return answer.value;
  }

  /** Picks an option of an enabled <select> as a user does: the value, then a change event; false while it is missing or disabled. */
  chooseOption(selector, value) {
    return this.executeInTask(
      `const [selector, value] = arguments;
       const select = document.querySelector(selector);
       if (!select || select.disabled) return false;
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, value);
       select.dispatchEvent(new Event("change", { bubbles: true }));
       return true;`,
      [selector, value],
    );
  }

  /** Calls the bridge: resolves with {ok:true, value} or {ok:false, error}. */
  invoke(name, args) {
    return this.executeAsync(
      `const [name, args, done] = arguments;
       window.__QUORIN_SHELL__.invoke(name, args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error, errorType: typeof error }));`,
      [name, args === undefined ? null : args],
    );
  }

  /** Subscribes to an event through the bridge; received payloads collect in the page. */
  async listen(event) {
    return this.executeAsync(
      `const [event, done] = arguments;
       window.__e2eEvents = window.__e2eEvents || {};
       window.__e2eEvents[event] = window.__e2eEvents[event] || [];
       window.__QUORIN_SHELL__.listen(event, (p) => window.__e2eEvents[event].push(p)).then(
         (id) => done({ ok: true, value: id }), (e) => done({ ok: false, error: e }));`,
      [event],
    );
  }

  /** The payloads an event delivered so far (after listen()). */
  events(event) {
    return this.execute(`return (window.__e2eEvents && window.__e2eEvents[arguments[0]]) || [];`, [event]);
  }

  /** Polls fn until it returns a truthy value or the time is up. */
  waitFor(fn, options) {
    return waitFor(fn, options);
  }

  async find(css) {
    const v = await this.command("POST", "/element", { using: "css selector", value: css });
    return Object.values(v)[0];
  }
  async findAll(css) {
    const v = await this.command("POST", "/elements", { using: "css selector", value: css });
    return v.map((e) => Object.values(e)[0]);
  }
  click(element) {
    return this.command("POST", `/element/${element}/click`, {});
  }
  text(element) {
    return this.command("GET", `/element/${element}/text`);
  }
  sendKeys(element, text) {
    return this.command("POST", `/element/${element}/value`, { text });
  }
  title() {
    return this.command("GET", "/title");
  }
  url() {
    return this.command("GET", "/url");
  }
  /** Sends a window-manager close request to the program's windows (like the title-bar button). */
  async closeWindow() {
    closeWindowOf(this.pid, this.env);
  }

  /** Starts the program once more with these arguments and the same environment (a second start);
   *  resolves with its exit code. */
  secondStart(args = [], { timeoutMs = 15_000, env = this.env } = {}) {
    return runProgram(args, { env, timeoutMs });
  }

  /** Lines the test opener recorded (addresses the program would have opened). */
  openedUrls() {
    try {
      return readFileSync(this.env.QUORIN_TEST_OPENER_LOG, "utf8").split("\n").filter(Boolean);
    } catch {
      return [];
    }
  }

  /** Saves a PNG screenshot of the page and returns the path. */
  async screenshot(path) {
    const data = await this.command("GET", "/screenshot");
    writeFileSync(path, Buffer.from(data, "base64"));
    return path;
  }

  /** Ends the session, the program and the driver; removes the temporary HOME. */
  async stop() {
    if (this.stopped) return;
    this.stopped = true;
    const pids = descendants(this.driver.pid);
    try {
      await fetch(this.base, { method: "DELETE", signal: AbortSignal.timeout(5_000) });
    } catch {
      /* the program may already be gone */
    }
    for (const p of [this.driver.pid, ...pids]) {
      try {
        process.kill(p, "SIGTERM");
      } catch {
        /* gone */
      }
    }
    const end = Date.now() + 5_000;
    while (Date.now() < end && [this.driver.pid, ...pids].some(alive)) await sleep(50);
    for (const p of [this.driver.pid, ...pids]) {
      try {
        process.kill(p, "SIGKILL");
      } catch {
        /* gone */
      }
    }
    if (!process.env.QUORIN_E2E_KEEP_HOME) rmSync(this.home.HOME, { recursive: true, force: true });
  }
}

/**
 * Starts the program through WebKitWebDriver in test mode and waits until the page has the bridge.
 * options: env (extra variables), args (program arguments), home (from makeHome()), testMode (default true),
 *          waitForBridge (default true), timeoutMs, binary (another host to drive, default the program).
 */
export async function startApp(options = {}) {
  const { args = [], testMode = true, waitForBridge = true, timeoutMs = 20_000, binary = executable } = options;
  if (!existsSync(binary)) throw new Error(`no program at ${binary}; build with QUORIN_TESTING=ON`);
  const home = options.home ?? makeHome();
  const env = {
    ...process.env,
    ...home,
    QUORIN_TEST_OPENER_LOG: join(home.HOME, "opened-urls.log"),
    ...(testMode ? { QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST: "1" } : {}),
    ...(options.env ?? {}),
  };
  const port = await freePort();
  const log = [];
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  driver.stdout.on("data", (d) => log.push(String(d)));
  driver.stderr.on("data", (d) => log.push(String(d)));

  const deadline = Date.now() + timeoutMs;
  let sessionId;
  let lastError;
  while (Date.now() < deadline && !sessionId) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/session`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({
          capabilities: {
            alwaysMatch: { "webkitgtk:browserOptions": { binary, args } },
          },
        }),
        signal: AbortSignal.timeout(Math.max(1_000, deadline - Date.now())),
      });
      const json = await res.json();
      if (res.ok) sessionId = json.value.sessionId;
      else lastError = new Error(`session: ${json?.value?.message}`);
    } catch (e) {
      lastError = e;
      await sleep(100);
    }
  }
  const app = new App({ driver, port, sessionId, env, home, log });
  if (!sessionId) {
    await app.stop();
    throw new Error(`could not start the program: ${lastError?.message}\n${log.join("")}`);
  }
  if (waitForBridge) {
    try {
      await app.waitFor(
        () => app.execute("return document.readyState === 'complete' && typeof window.__QUORIN_SHELL__ === 'object'"),
        { timeoutMs: Math.max(1_000, deadline - Date.now()), what: "the page and its bridge" },
      );
    } catch (e) {
      await app.stop();
      e.message += `\n${log.join("")}`;
      throw e;
    }
  }
  return app;
}
