// A private D-Bus session bus and the fake notification server for the end-to-end tests (Node).
//
//   const bus = await startPrivateBus();                 // { address, env, stop() }; { keyring: true, home }
//                                                        // adds an unlocked gnome-keyring (Secret Service)
//   const server = await startFakeNotifications(bus);    // owns org.freedesktop.Notifications there
//   const app = await startApp({ env: bus.env });        // the program talks to this bus only
//   await server.waitForNotify(1);                       // server.notifications: the recorded Notify calls
//   await server.invokeAction(server.notifications[0].id, "default");
//   await server.close(id, 2);                           // NotificationClosed with a reason
//   await server.stop(); await bus.stop();
//
// The private bus has no activatable services, so only what a test starts is on it, and tests that
// run at the same time on the shared session bus never see this server.
import { spawn, spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { createInterface } from "node:readline";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, "../..");
const buildDir = resolve(repoRoot, process.env.QUORIN_BUILD_DIR ?? "build-test");
export const fakeNotificationsProgram = join(buildDir, "tests/fakes/quorin-fake-notifications");
const busConfig = join(here, "private-bus.conf");

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, rej) => {
      timer = setTimeout(() => rej(new Error(`${what}: no answer after ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((res) => child.once("exit", res));
  child.kill("SIGTERM");
  const done = await Promise.race([gone.then(() => true), sleep(3000).then(() => false)]);
  if (!done) {
    child.kill("SIGKILL");
    await gone;
  }
}

function nameHasOwner(name, env) {
  const r = spawnSync(
    "dbus-send",
    ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", `string:${name}`],
    { env: { ...process.env, ...env }, encoding: "utf8", timeout: 5_000 },
  );
  return r.status === 0 && /boolean true/.test(r.stdout);
}

async function waitForName(name, env, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!nameHasOwner(name, env)) {
    if (Date.now() > deadline) throw new Error(`${name} did not appear on the private bus within ${timeoutMs} ms`);
    await sleep(50);
  }
}

/** Starts a dbus-daemon of our own; resolves { address, env, stop }. With `keyring`, an unlocked
 *  gnome-keyring joins it, keeping its files under `home` (a makeHome() environment). */
export async function startPrivateBus({ keyring = false, home = {}, timeoutMs = 10_000 } = {}) {
  const daemon = spawn("dbus-daemon", [`--config-file=${busConfig}`, "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = createInterface({ input: daemon.stdout });
  const address = await withTimeout(
    new Promise((res, rej) => {
      lines.once("line", (line) => res(line.trim()));
      daemon.once("exit", (code) => rej(new Error(`dbus-daemon ended (${code})`)));
    }),
    timeoutMs,
    "dbus-daemon",
  );
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  if (keyring) {
    const r = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], {
      input: "quorin-e2e",
      env: { ...process.env, ...home, ...env },
      timeout: timeoutMs,
    });
    if (r.status !== 0) throw new Error(`gnome-keyring-daemon: ${r.stderr}`);
    // The daemon may still be claiming its name when --unlock returns, and this bus activates nothing.
    await waitForName("org.freedesktop.secrets", env, timeoutMs);
  }
  return {
    address,
    env,
    async stop() {
      lines.close();
      await stopChild(daemon);
    },
  };
}

/** Starts the fake notification server on `bus` (from startPrivateBus). */
export async function startFakeNotifications(bus, { timeoutMs = 10_000 } = {}) {
  if (!existsSync(fakeNotificationsProgram)) throw new Error(`${fakeNotificationsProgram} is missing; build with QUORIN_TESTING=ON`);
  const child = spawn(fakeNotificationsProgram, ["--address", bus.address], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const notifications = [];
  const closeRequests = [];
  const informationCallers = [];  // process names of the callers of GetServerInformation
  const waiters = new Set();
  const pending = [];  // resolvers of sent commands, answered in order by {"done": …}
  let ready;
  const readyPromise = new Promise((res, rej) => {
    ready = res;
    child.once("exit", (code) => rej(new Error(`quorin-fake-notifications ended (${code})`)));
  });
  lines.on("line", (line) => {
    const message = JSON.parse(line);
    if (message.ready) ready();
    if (message.notify) notifications.push(message.notify);
    if (message.closeRequested !== undefined) closeRequests.push(message.closeRequested);
    if (message.informationRequested !== undefined) informationCallers.push(message.informationRequested);
    if (message.done) pending.shift()?.();
    for (const w of waiters) w();
  });
  await withTimeout(readyPromise, timeoutMs, "quorin-fake-notifications");
  // Resolves once the server has carried the command out (signals are then on the bus).
  const send = (command) =>
    withTimeout(
      new Promise((res) => {
        pending.push(res);
        child.stdin.write(`${JSON.stringify(command)}\n`);
      }),
      timeoutMs,
      `fake notification command ${command.emit ?? "failNotify"}`,
    );
  return {
    notifications,
    closeRequests,
    informationCallers,
    /** Resolves once at least n Notify calls were recorded. */
    waitForNotify(n = 1, ms = 10_000) {
      return withTimeout(
        new Promise((res) => {
          const check = () => {
            if (notifications.length >= n) {
              waiters.delete(check);
              res(notifications.slice());
            }
          };
          waiters.add(check);
          check();
        }),
        ms,
        `waiting for ${n} notification(s)`,
      );
    },
    invokeAction(id, key = "default") {
      return send({ emit: "ActionInvoked", id, key });
    },
    close(id, reason = 2) {
      return send({ emit: "NotificationClosed", id, reason });
    },
    /** While set, Notify fails with this D-Bus error text; null clears it. */
    failNotify(text) {
      return send({ failNotify: text });
    },
    async stop() {
      child.stdin.end();
      lines.close();
      await stopChild(child);
    },
  };
}
