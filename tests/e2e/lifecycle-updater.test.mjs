// The updater, resources and process plugins in the real program, against a fake https feed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:https";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repoRoot, startApp } from "./lib/app.mjs";

const fixtures = join(repoRoot, "tests/fixtures/updater");
let work, server, app;
const requests = [];

before(async () => {
  work = mkdtempSync(join(tmpdir(), "quorin-updater-e2e-"));
  const openssl = (...args) => execFileSync("openssl", args, { stdio: "ignore" });
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
    "-subj", "/CN=updates.quorin.test", "-addext", "subjectAltName=DNS:updates.quorin.test",
    "-keyout", join(work, "key.pem"), "-out", join(work, "cert.pem"));
  const pkg = join(work, "package.bin");
  writeFileSync(pkg, "new program");
  execFileSync("minisign", ["-S", "-s", join(fixtures, "test-updater.key"), "-t", "version:0.1.105", "-m", pkg],
    { stdio: "ignore" });
  const signature = readFileSync(`${pkg}.minisig`).toString("base64");
  server = createServer({ key: readFileSync(join(work, "key.pem")), cert: readFileSync(join(work, "cert.pem")) },
    (req, res) => {
      requests.push(req.url);
      if (req.url.endsWith("/latest.json") && req.url.includes("/stable-linux/")) {
        res.setHeader("content-type", "application/json");
        res.end(JSON.stringify({ version: "0.1.105", url: "https://updates.quorin.test/package.bin", signature,
          notes: "Fixes", pub_date: "2026-12-01T00:00:00Z", rollback_from: "0.1.104" }));
      } else if (req.url.includes("/current/")) {
        res.statusCode = 204;
        res.end();
      } else {
        res.statusCode = 404;
        res.end();
      }
    });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const platform = join(work, "platform.json");
  writeFileSync(platform, JSON.stringify({
    updateFeedBase: "https://updates.quorin.test",
    caFile: join(work, "cert.pem"),
    connectTo: [`updates.quorin.test:443:127.0.0.1:${server.address().port}`],
  }));
  app = await startApp({ env: { QUORIN_DESKTOP_TEST_PLATFORM: platform } });
});

after(async () => {
  await app?.stop();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test("a signed feed entry is offered with its handle, and closing releases it", async () => {
  const found = await app.invoke("plugin:updater|check", { target: "stable-linux", allowDowngrades: false, timeout: 15000 });
  assert.equal(found.ok, true, found.error);
  assert.equal(found.value.version, "0.1.105");
  assert.equal(found.value.currentVersion, "0.1.104");
  assert.equal(found.value.body, "Fixes");
  assert.equal(found.value.rawJson.rollback_from, "0.1.104");
  assert.ok(requests.some((u) => /^\/quorin-desktop\/updates\/stable-linux\/[a-z0-9_]+\/latest\.json$/.test(u)));
  assert.deepEqual(await app.invoke("plugin:resources|close", { rid: found.value.rid }), { ok: true, value: null });
  const again = await app.invoke("plugin:resources|close", { rid: found.value.rid });
  assert.equal(again.ok, false);
  assert.equal(again.error, `resource id ${found.value.rid} is invalid`);
});

test("no update, unknown handles and the refused exit", async () => {
  assert.deepEqual(await app.invoke("plugin:updater|check", { target: "current" }), { ok: true, value: null });
  const missing = await app.invoke("plugin:updater|download_and_install", { rid: 4242 });
  assert.equal(missing.error, "resource id 4242 is invalid");
  const exit = await app.invoke("plugin:process|exit", { code: 0 });
  assert.equal(exit.ok, false);
  assert.match(exit.error, /not allowed/);
});
