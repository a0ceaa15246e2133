// A fake https update feed for the real program: a throwaway certificate for updates.quorin.test,
// a signed 0.1.105 entry for the stable-linux target (204 once withdrawn), 204 for "current", 404 otherwise, and a test
// platform file that points the program at it.
import { execFileSync } from "node:child_process";
import { createServer } from "node:https";
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { executable, repoRoot } from "./app.mjs";

const fixtures = join(repoRoot, "tests/fixtures/updater");

// A program started against this feed finds a signed update, and the page's own update check may
// install it: such tests run `program`, a copy of the executable, so the build's program stays intact.
// servePackage: also answer /package.bin with the signed package, whose content makePackage(work)
// gives (work: the feed's own folder). After holdNextPackage(), the next package request waits until
// releasePackage() is called. After withdraw(), the feed offers no update any more (204).
export async function startUpdateFeed({ servePackage = false, makePackage = () => "new program" } = {}) {
  let releasePackage = () => {};
  let held = null;
  let offered = true;
  const work = mkdtempSync(join(tmpdir(), "quorin-updater-e2e-"));
  const requests = [];
  const openssl = (...args) => execFileSync("openssl", args, { stdio: "ignore" });
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
    "-subj", "/CN=updates.quorin.test", "-addext", "subjectAltName=DNS:updates.quorin.test",
    "-keyout", join(work, "key.pem"), "-out", join(work, "cert.pem"));
  const pkg = join(work, "package.bin");
  writeFileSync(pkg, makePackage(work));
  execFileSync("minisign", ["-S", "-s", join(fixtures, "test-updater.key"), "-t", "version:0.1.105", "-m", pkg],
    { stdio: "ignore" });
  const signature = readFileSync(`${pkg}.minisig`).toString("base64");
  const server = createServer({ key: readFileSync(join(work, "key.pem")), cert: readFileSync(join(work, "cert.pem")) },
    (req, res) => {
      requests.push(req.url);
      if (req.url.endsWith("/latest.json") && req.url.includes("/stable-linux/") && offered) {
        res.setHeader("content-type", "application/json");
        res.end(JSON.stringify({ version: "0.1.105", url: "https://updates.quorin.test/package.bin", signature,
          notes: "Fixes", pub_date: "2026-12-01T00:00:00Z", rollback_from: "0.1.104" }));
      } else if (servePackage && req.url === "/package.bin") {
        const wait = held ?? Promise.resolve();
        held = null;
        wait.then(() => {
          res.setHeader("content-type", "application/octet-stream");
          res.end(readFileSync(pkg));
        });
      } else if (req.url.includes("/current/") || req.url.includes("/stable-linux/")) {
        res.statusCode = 204;
        res.end();
      } else {
        res.statusCode = 404;
        res.end();
      }
    });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const program = join(work, "quorin-desktop");
  copyFileSync(executable, program);
  const platform = join(work, "platform.json");
  writeFileSync(platform, JSON.stringify({
    updateFeedBase: "https://updates.quorin.test",
    caFile: join(work, "cert.pem"),
    connectTo: [`updates.quorin.test:443:127.0.0.1:${server.address().port}`],
  }));
  return {
    requests,
    platform,
    program,
    work,
    packageFile: pkg,
    withdraw() {
      offered = false;
    },
    holdNextPackage() {
      held = new Promise((resolve) => { releasePackage = resolve; });
    },
    releasePackage: () => releasePackage(),
    close() {
      server.close();
      rmSync(work, { recursive: true, force: true });
    },
  };
}
