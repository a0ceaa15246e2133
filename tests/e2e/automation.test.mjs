// The automation channel in the real program: a grant enabled through the bridge, the local client
// reading the credential and asking over loopback, revocation closing the channel.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { join } from "node:path";
import { startApp, makeHome, buildDir } from "./lib/app.mjs";
import { waitForWorkspaceStart } from "./lib/workspace.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";

const SERVICE = "app.quorin.desktop.lifecycle-test";
const WS = "ws-auto";
const client = join(buildDir, "quorin-automation-client");

function storeSecret(account, value) {
  execFileSync("secret-tool", ["store", "--label=quorin-e2e", "service", SERVICE, "account", account], { input: value });
}
function clearSecret(service, account) {
  try {
    execFileSync("secret-tool", ["clear", "service", service, "account", account]);
  } catch {
    /* nothing stored */
  }
}
function ask(operation, ...flags) {
  return new Promise((resolve) => {
    execFile(client, [...flags, JSON.stringify(operation)], { timeout: 20_000 }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code : 0, answer: stdout ? JSON.parse(stdout) : null, stderr }));
  });
}

let platform;
let app;
before(async () => {
  platform = await startFakePlatform();
});
after(async () => {
  await app?.stop();
  await platform?.close();
  for (const account of ["refresh-token", "installation-id"]) clearSecret(SERVICE, account);
  clearSecret("app.quorin.desktop.automation.v1", "local-cli");
});

test("enable through the bridge, grantGet and channelsList from the client, revoke closes the channel", async (t) => {
  storeSecret("refresh-token", "rt-auto");
  storeSecret("installation-id", "e2e0automation0installation0000");
  platform.on("POST", "/api/mobile/auth/refresh", {
    status: 200,
    json: { accessToken: "at-auto", refreshToken: "rt-auto-2", expiresInSeconds: 3600, session: { userId: "u-auto" } },
  });
  platform.on("GET", "/api/mobile/producer-delegations", { status: 200, json: { delegations: [] } });
  const api = { root: `/api/workspaces/v1/${WS}` };
  platform.on("POST", `${api.root}/session`, () => ({
    status: 200,
    json: {
      accessToken: "lease-auto",
      expiresAtUtc: "2030-01-01T00:09:00Z",
      access: { workspaceId: WS, userId: "u-auto", membershipId: "m-u-auto", role: "owner" },
    },
  }));
  platform.on("GET", `${api.root}/bootstrap`, () => ({
    status: 200,
    json: { currentMembership: { membershipId: "m-u-auto" }, capabilities: [] },
  }));
  platform.on("GET", `${api.root}/channels`, () => ({ status: 200, json: { items: [{ name: "Allgemein", channelId: "c-1" }] } }));
  const home = makeHome();
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  app = await startApp({ home, env: { QUORIN_DESKTOP_TEST_PLATFORM: file } });
  await waitForWorkspaceStart(app, platform);

  const badConfig = await app.invoke("quorin_automation_enable", { config: { workspaceId: WS, capabilities: [] } });
  assert.equal(badConfig.ok, false);
  assert.match(badConfig.error, /^invalid args `config` for command `quorin_automation_enable`: /);

  const selected = await app.invoke("quorin_workspace_select", { workspaceId: WS });
  if (selected.error === "This command is not available yet.") {
    t.skip("the workspace services are not in this build");
    return;
  }
  assert.equal(selected.ok, true, selected.error);
  const enabled = await app.invoke("quorin_automation_enable", {
    config: { workspaceId: WS, capabilities: ["workspaceRead"], durationMinutes: 15 },
  });
  assert.equal(enabled.ok, true, enabled.error);
  assert.equal(enabled.value.enabled, true);
  assert.deepEqual(enabled.value.capabilities, ["workspaceRead"]);

  const grant = await ask({ type: "grantGet" }, "--request-id", "r-1");
  assert.equal(grant.code, 0, grant.stderr);
  assert.equal(grant.answer.ok, true);
  assert.equal(grant.answer.requestId, "r-1");
  assert.deepEqual(grant.answer.data, enabled.value);

  const channels = await ask({ type: "channelsList", page: { limit: 20 } });
  assert.equal(channels.code, 0, channels.stderr);
  assert.deepEqual(channels.answer.data, { items: [{ channelId: "c-1", name: "Allgemein" }] });
  const sent = platform.requests.find((r) => r.path === `${api.root}/channels`);
  assert.equal(sent.target, `${api.root}/channels?limit=20`);

  const revoked = await app.invoke("quorin_automation_revoke", {});
  assert.deepEqual(revoked, { ok: true, value: null });
  const status = await app.invoke("quorin_automation_status", {});
  assert.deepEqual(status.value, { enabled: false, workspaceId: null, capabilities: [], expiresAtUnix: null });
  const after = await ask({ type: "grantGet" });
  assert.notEqual(after.code, 0, "the credential is gone and the channel closed");
});
