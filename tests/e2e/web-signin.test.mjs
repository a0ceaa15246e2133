// The web UI in the real program: the sign-in card, a real click on its button, the browser sign-in
// through the test browser against the fake HTTPS platform, and the frame signed in.
// The program gets a keyring of its own (a private D-Bus session), so other test files that store or
// clear the shared test keyring at the same time cannot change what this one sees.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startApp, makeHome, repoRoot } from "./lib/app.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";

const SERVICE = "app.quorin.desktop.lifecycle-test"; // the program runs in test mode
const testBrowser = resolve(repoRoot, "tests/fakes/test_browser.mjs");

/** A session bus with an unlocked gnome-keyring of its own; stop() ends both. */
async function startPrivateKeyring() {
  const dir = mkdtempSync(join(tmpdir(), "quorin-e2e-keyring-"));
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  let keyring;
  const stop = () => {
    for (const p of [keyring, bus]) if (p && p.exitCode === null && p.signalCode === null) p.kill("SIGTERM");
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    bus.stdout.setEncoding("utf8");
    let out = "";
    const ready = (async () => {
      while (!out.includes("\n")) out += (await once(bus.stdout, "data"))[0];
    })();
    await Promise.race([ready, sleep(10_000).then(() => Promise.reject(new Error("dbus-daemon gave no address")))]);
    const env = {
      ...process.env,
      DBUS_SESSION_BUS_ADDRESS: out.trim(),
      HOME: dir,
      XDG_DATA_HOME: join(dir, "data"),
      XDG_RUNTIME_DIR: dir,
    };
    keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets", `--control-directory=${join(dir, "control")}`], {
      env,
      stdio: ["pipe", "ignore", "ignore"],
    });
    keyring.stdin.end("quorin-e2e");
    const nameOwned = () =>
      execFileSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"], { env, encoding: "utf8", timeout: 5_000 });
    const end = Date.now() + 10_000;
    while (!/boolean true/.test(nameOwned())) {
      if (Date.now() > end) throw new Error("the private keyring did not start");
      await sleep(100);
    }
    return { address: env.DBUS_SESSION_BUS_ADDRESS, env, stop };
  } catch (e) {
    stop();
    throw e;
  }
}

/** Width and height of a PNG, after checking its signature. */
function pngSize(path) {
  const data = readFileSync(path);
  assert.equal(data.subarray(0, 8).toString("hex"), "89504e470d0a1a0a", `${path} is a PNG`);
  return { width: data.readUInt32BE(16), height: data.readUInt32BE(20) };
}

let platform;
let keyring;
let app;
let shots;
before(async () => {
  platform = await startFakePlatform();
  keyring = await startPrivateKeyring();
  shots = mkdtempSync(join(tmpdir(), "quorin-e2e-screens-"));
});
after(async () => {
  await app?.stop();
  await platform?.close();
  keyring?.stop();
  if (shots && !process.env.QUORIN_E2E_KEEP_HOME) rmSync(shots, { recursive: true, force: true });
});

test('the sign-in card, a click on "Im Browser anmelden", and the frame signed in', async (t) => {
  // The authorize page waits for the test's word, so the page can be seen while the sign-in runs.
  let letAuthorize;
  const authorizeGate = new Promise((r) => (letAuthorize = r));
  platform.on("GET", "/oauth/authorize", async (req) => {
    await authorizeGate;
    const q = new URL(req.target, "https://x").searchParams;
    return { status: 302, headers: { location: `${q.get("redirect_uri")}?code=web-code&state=${encodeURIComponent(q.get("state"))}` } };
  });
  platform.on("POST", "/api/mobile/auth/desktop/token", {
    status: 200,
    json: { accessToken: "at-web", refreshToken: "rt-web", expiresInSeconds: 3600, session: { userId: "u-web" } },
  });
  platform.on("GET", "/api/mobile/producer-delegations", { status: 200, json: { delegations: [] } });

  const home = makeHome();
  const browserLog = join(home.HOME, "browser.log");
  app = await startApp({
    home,
    env: {
      // With compositing off (the runner's default) a screenshot of an idle page never finishes.
      WEBKIT_DISABLE_COMPOSITING_MODE: "0",
      DBUS_SESSION_BUS_ADDRESS: keyring.address,
      QUORIN_DESKTOP_TEST_PLATFORM: platform.writePlatformFile(join(home.HOME, "test-platform.json")),
      QUORIN_DESKTOP_TEST_BROWSER: testBrowser,
      QUORIN_E2E_FAKE_PORT: String(platform.port),
      QUORIN_E2E_FAKE_CA: platform.caFile,
      QUORIN_E2E_BROWSER_LOG: browserLog,
    },
  });
  t.diagnostic(`screenshots in ${shots}`);
  const displayed = (el) => app.command("GET", `/element/${el}/displayed`);
  const enabled = (el) => app.command("GET", `/element/${el}/enabled`);
  const present = async (css) => (await app.findAll(css)).length > 0;
  // A screenshot shows the last frame the page presented: let it render the current state first.
  const shoot = async (name) => {
    await app.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    return pngSize(await app.screenshot(join(shots, name)));
  };

  // Signed out: the card with its button, ready once the stored session was checked (none here).
  const card = await app.waitFor(() => app.find(".desktop-login__card"), { what: "the sign-in card" });
  assert.equal(await displayed(card), true);
  assert.match(await app.text(await app.find(".desktop-login__card h1")), /Deine Nachrichten\. Ein ruhiger Arbeitsplatz\./);
  const button = await app.find(".desktop-login__button");
  await app.waitFor(async () => (await enabled(button)) && (await app.text(button)) === "Im Browser anmelden", {
    what: "the enabled sign-in button",
  });
  assert.equal(await present(".app-frame"), false, "no frame while signed out");
  const size = await app.execute("return [window.innerWidth, window.innerHeight]");
  assert.deepEqual(Object.values(await shoot("signed-out.png")), size);

  // A real click starts the browser sign-in; the button shows it and waits.
  await app.click(button);
  await app.waitFor(async () => (await app.text(button)) === "Browser-Anmeldung läuft …" && !(await enabled(button)), {
    what: "the button showing the running sign-in",
  });
  await app.waitFor(() => platform.count("GET", "/oauth/authorize") === 1, { what: "the test browser at the authorize page" });
  letAuthorize();

  // Signed in: the frame with its titlebar and dock, and no card.
  const titlebar = await app.waitFor(() => app.find(".app-frame .app-titlebar"), { timeoutMs: 20_000, what: "the frame" });
  assert.equal(await displayed(titlebar), true);
  assert.match(await app.text(await app.find(".app-titlebar__brand")), /Quorin/);
  const dock = await app.find("nav.product-dock");
  assert.equal(await displayed(dock), true);
  const items = await Promise.all((await app.findAll(".product-dock__primary .dock-item")).map((el) => app.text(el)));
  assert.deepEqual(items, ["Chats", "Konto", "Channels", "Bibliothek"]);
  assert.equal(await present(".desktop-login"), false, "the sign-in card is gone");
  assert.deepEqual(Object.values(await shoot("signed-in.png")), size);

  // The sign-in went the browser's way and the host holds the session.
  const seen = readFileSync(browserLog, "utf8");
  assert.match(seen, /^authorize https:\/\/signin\.quorin\.test\/oauth\/authorize\?client_id=quorin-desktop&redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Foauth%2Fcallback&state=/m);
  assert.match(seen, /^callback 200 /m);
  const exchange = platform.requests.find((r) => r.path === "/api/mobile/auth/desktop/token");
  assert.equal(JSON.parse(exchange.body).authorizationCode, "web-code");
  const status = await app.invoke("auth_status", {});
  assert.deepEqual(status, { ok: true, value: { authenticated: true, session: { userId: "u-web" }, delegations: [] } });
  assert.equal(
    execFileSync("secret-tool", ["lookup", "service", SERVICE, "account", "refresh-token"], { env: keyring.env, encoding: "utf8" }),
    "rt-web",
  );
});
