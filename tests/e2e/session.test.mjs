// The desktop session in the real program: auth status, the API proxy after a refresh from the
// stored token, and the browser sign-in with logout, against the fake HTTPS platform.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { startApp, makeHome, repoRoot } from "./lib/app.mjs";
import { storeSecret, lookupSecret, clearSecrets } from "./lib/secrets.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";

const testBrowser = resolve(repoRoot, "tests/fakes/test_browser.mjs");
const clearAll = () => clearSecrets(["refresh-token", "installation-id", "account-deletion-receipt"]);

const tokenAnswer = (access, refresh, session) => ({
  status: 200,
  json: { accessToken: access, refreshToken: refresh, expiresInSeconds: 3600, session },
});

let platform;
let app;
before(async () => {
  platform = await startFakePlatform();
});
after(async () => {
  await app?.stop();
  await platform?.close();
  clearAll();
});

async function start(extraEnv = {}) {
  await app?.stop();
  const home = makeHome();
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  app = await startApp({ home, env: { QUORIN_DESKTOP_TEST_PLATFORM: file, ...extraEnv } });
  return app;
}

test("auth_status answers the signed-out record when nothing is stored, and sends nothing", async () => {
  // (The web UI's own start-up auth_status runs too; with nothing stored it sends nothing either.)
  clearAll();
  platform.requests.length = 0;
  await start();
  const r = await app.invoke("auth_status", {});
  assert.deepEqual(r, { ok: true, value: { authenticated: false, session: null, delegations: [] } });
  // WebDriver does not keep key order: read it in the page.
  const keys = await app.executeAsync(
    `const done = arguments[0];
     window.__QUORIN_SHELL__.invoke("auth_status", {}).then((v) => done(Object.keys(v).join(",")), (e) => done(String(e)));`,
  );
  assert.equal(keys, "authenticated,session,delegations", "the record keeps its key order");
  assert.equal(platform.requests.length, 0);
});

test("quorin_api_request goes out with the exact headers after the stored token was refreshed", async () => {
  clearAll();
  storeSecret("refresh-token", "rt-stored");
  storeSecret("installation-id", "e2e0installation0id0000000000000");
  platform.requests.length = 0;
  platform.on("POST", "/api/mobile/auth/refresh", tokenAnswer("at-e2e", "rt-rotated", { userId: "u-e2e" }));
  platform.on("GET", "/api/mobile/messenger/conversations", (req) =>
    req.headers.authorization === "Bearer at-e2e" ? { status: 200, json: { items: [1, 2] } } : { status: 401 });
  await start();

  const r = await app.invoke("quorin_api_request", { request: { method: "GET", path: "/api/mobile/messenger/conversations?limit=2" } });
  assert.deepEqual(r, { ok: true, value: { items: [1, 2] } });

  // The web UI asks auth_status by itself at start; both share the one refresh.
  assert.equal(platform.count("POST", "/api/mobile/auth/refresh"), 1);
  const refresh = platform.requests.find((r) => r.path === "/api/mobile/auth/refresh");
  const call = platform.requests.find((r) => r.path === "/api/mobile/messenger/conversations");
  const body = JSON.parse(refresh.body);
  assert.equal(body.refreshToken, "rt-stored");
  assert.equal(body.installationId, "e2e0installation0id0000000000000");
  assert.equal(lookupSecret("refresh-token"), "rt-rotated");

  assert.equal(call.target, "/api/mobile/messenger/conversations?limit=2");
  assert.equal(call.host, "api.quorin.test");
  const pairs = [];
  for (let i = 0; i < call.rawHeaders.length; i += 2) pairs.push(`${call.rawHeaders[i]}: ${call.rawHeaders[i + 1]}`);
  assert.deepEqual(pairs, [
    "Host: api.quorin.test",
    "User-Agent: QuorinDesktop/0.1.104",
    "Accept: application/json",
    "x-dorvi-app-id: quorin",
    "x-dorvi-app-bundle-id: com.dorvi.quorin",
    "x-dorvi-platform: windows",
    "x-dorvi-messenger-contract-version: 4",
    "Authorization: Bearer at-e2e",
  ]);
  assert.equal(call.body, "");
});

test("sign-in in the test browser, then auth_status has the session and auth_logout clears it", async () => {
  clearAll();
  platform.requests.length = 0;
  platform.on("GET", "/oauth/authorize", (req) => {
    const q = new URL(req.target, "https://x").searchParams;
    const target = `${q.get("redirect_uri")}?code=e2e-code&state=${encodeURIComponent(q.get("state"))}`;
    return { status: 302, headers: { location: target } };
  });
  platform.on("POST", "/api/mobile/auth/desktop/token", tokenAnswer("at-signed-in", "rt-signed-in", { userId: "u-42" }));
  platform.on("GET", "/api/mobile/producer-delegations", { status: 200, json: { delegations: [{ producerId: "p-1" }] } });
  platform.on("POST", "/api/mobile/auth/logout", { status: 204 });
  const home = makeHome();
  const browserLog = join(home.HOME, "browser.log");
  await app?.stop();
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  app = await startApp({
    home,
    env: {
      QUORIN_DESKTOP_TEST_PLATFORM: file,
      QUORIN_DESKTOP_TEST_BROWSER: testBrowser,
      QUORIN_E2E_FAKE_PORT: String(platform.port),
      QUORIN_E2E_FAKE_CA: platform.caFile,
      QUORIN_E2E_BROWSER_LOG: browserLog,
    },
  });

  const signedIn = await app.invoke("auth_login", {});
  assert.deepEqual(signedIn, {
    ok: true,
    value: { authenticated: true, session: { userId: "u-42" }, delegations: [{ producerId: "p-1" }] },
  });
  const seen = readFileSync(browserLog, "utf8");
  assert.match(seen, /^authorize https:\/\/signin\.quorin\.test\/oauth\/authorize\?client_id=quorin-desktop&redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Foauth%2Fcallback&state=/m);
  assert.match(seen, /^callback 200 /m);
  const exchange = platform.requests.find((r) => r.path === "/api/mobile/auth/desktop/token");
  assert.equal(JSON.parse(exchange.body).authorizationCode, "e2e-code");
  assert.equal(lookupSecret("refresh-token"), "rt-signed-in");

  const status = await app.invoke("auth_status", {});
  assert.deepEqual(status.value, { authenticated: true, session: { userId: "u-42" }, delegations: [{ producerId: "p-1" }] });

  const installationId = lookupSecret("installation-id");
  const out = await app.invoke("auth_logout", {});
  assert.deepEqual(out, { ok: true, value: null });
  const logout = platform.requests.find((r) => r.path === "/api/mobile/auth/logout");
  assert.deepEqual(JSON.parse(logout.body), { refreshToken: "rt-signed-in", installationId, revokeAllForInstallation: true });
  assert.ok(platform.requests.some((r) => r.method === "DELETE" && r.path === `/api/mobile/devices/${installationId}/push`));
  assert.equal(lookupSecret("refresh-token"), null);
  const after = await app.invoke("auth_status", {});
  assert.deepEqual(after.value, { authenticated: false, session: null, delegations: [] });
  assert.ok(existsSync(browserLog));
});
