// Callback channels: the updater's download progress reaches the page's channel handler in order.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:https";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repoRoot, startApp } from "./lib/app.mjs";

const fixtures = join(repoRoot, "tests/fixtures/updater");
let work, server, app, pkg;
const requests = [];

before(async () => {
  work = mkdtempSync(join(tmpdir(), "quorin-updater-e2e-"));
  const openssl = (...args) => execFileSync("openssl", args, { stdio: "ignore" });
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
    "-subj", "/CN=updates.quorin.test", "-addext", "subjectAltName=DNS:updates.quorin.test",
    "-keyout", join(work, "key.pem"), "-out", join(work, "cert.pem"));
  pkg = join(work, "package.bin");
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
      } else if (req.url === "/package.bin") {
        res.setHeader("content-type", "application/octet-stream");
        res.end(readFileSync(pkg));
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

test("download progress arrives on the page's channel", async () => {
  const found = await app.invoke("plugin:updater|check", { target: "stable-linux", timeout: 15000 });
  assert.equal(found.ok, true, found.error);
  const r = await app.executeAsync(`
    const [rid, done] = arguments;
    const messages = [];
    const onEvent = window.__QUORIN_SHELL__.channel((m) => messages.push(m));
    window.__QUORIN_SHELL__.invoke("plugin:updater|download", { rid, onEvent }).then(
      () => setTimeout(() => done({ ok: true, messages }), 300),
      (error) => done({ ok: false, error, messages }));`, [found.value.rid]);
  assert.equal(r.ok, true, r.error);
  assert.equal(r.messages[0].event, "Started");
  assert.equal(r.messages.at(-1).event, "Finished");
  const bytes = r.messages.filter((m) => m.event === "Progress").reduce((n, m) => n + m.data.chunkLength, 0);
  assert.equal(bytes, "new program".length);
});
