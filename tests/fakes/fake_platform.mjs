// Fake HTTPS platform for the end-to-end tests (Node): a throw-away CA and server certificate made
// with the openssl program, one https server on 127.0.0.1 for every platform host, every request
// recorded with its raw headers in order. The program reaches it through a test platform file
// (tests/README.md) with `caFile` and `connectTo`.
//
//   const platform = await startFakePlatform();
//   platform.on("POST", "/api/mobile/auth/refresh", () => ({ status: 200, json: {...} }));
//   platform.writePlatformFile(path);    // then start the program with QUORIN_DESKTOP_TEST_PLATFORM=path
//   platform.requests                    // [{ method, host, path, target, rawHeaders, headers, body, bodyBytes }]
//   await platform.close();
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const hosts = {
  mobileApi: "api.quorin.test",
  messengerApi: "messenger.quorin.test",
  webSignIn: "signin.quorin.test",
  workspaceApi: "workspaces.quorin.test",
  documents: "documents.quorin.test",
  updateFeed: "updates.quorin.test",
  storage: "storage.quorin.test",
  uploads: "uploads.quorin.test",
  bucket: "test-workspace-files.s3.eu-central-1.objects.quorin.test",
};

function makeCertificates(dir) {
  const openssl = (...args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  const p = (name) => join(dir, name);
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "1",
    "-subj", "/CN=Quorin Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", p("ca-key.pem"), "-out", p("ca.pem"));
  openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=Quorin Test Server",
    "-keyout", p("server-key.pem"), "-out", p("server.csr"));
  const san = ["DNS:localhost", "IP:127.0.0.1", ...Object.values(hosts).map((h) => `DNS:${h}`)].join(",");
  writeFileSync(p("ext.cnf"), `subjectAltName=${san}\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n`);
  openssl("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca-key.pem"), "-CAcreateserial",
    "-days", "1", "-extfile", p("ext.cnf"), "-out", p("server.pem"));
  return { ca: p("ca.pem"), cert: p("server.pem"), key: p("server-key.pem") };
}

export async function startFakePlatform() {
  const dir = mkdtempSync(join(tmpdir(), "quorin-fake-platform-"));
  const files = makeCertificates(dir);
  const routes = [];
  const requests = [];
  const server = createServer({ cert: readFileSync(files.cert), key: readFileSync(files.key) }, (req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const url = new URL(req.url, "https://placeholder");
      const record = {
        method: req.method,
        host: (req.headers.host ?? "").replace(/:\d+$/, ""),
        path: url.pathname,
        target: req.url,
        rawHeaders: req.rawHeaders,
        headers: req.headers,
        body: Buffer.concat(chunks).toString("utf8"),
        bodyBytes: Buffer.concat(chunks),
      };
      requests.push(record);
      const route = [...routes].reverse().find((r) => r.method === record.method && (r.path instanceof RegExp ? r.path.test(record.path) : r.path === record.path) && (!r.host || r.host === record.host));
      let answer = { status: 404, json: { detail: "no fake route" } };
      if (route) answer = await route.handler(record);
      const headers = { ...(answer.headers ?? {}) };
      let body = answer.body ?? "";
      if (answer.json !== undefined) {
        body = JSON.stringify(answer.json);
        headers["content-type"] = "application/json";
      }
      res.writeHead(answer.status ?? 200, headers);
      res.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;

  return {
    port,
    caFile: files.ca,
    requests,
    hosts,
    // path: the exact path, or a regular expression it must match.
    on(method, path, handler, host) {
      routes.push({ method, path, host, handler: typeof handler === "function" ? handler : () => handler });
    },
    count(method, path) {
      return requests.filter((r) => r.method === method && r.path === path).length;
    },
    settings() {
      return {
        mobileApiBase: `https://${hosts.mobileApi}`,
        messengerApiBase: `https://${hosts.messengerApi}`,
        webSignInBase: `https://${hosts.webSignIn}`,
        workspaceApiBase: `https://${hosts.workspaceApi}`,
        documentsBase: `https://${hosts.documents}`,
        updateFeedBase: `https://${hosts.updateFeed}`,
        storageHosts: [hosts.storage],
        uploadsHost: hosts.uploads,
        storageServiceDomain: "objects.quorin.test",
        storageBuckets: ["test-channel-media", "test-document-vault", "test-workspace-files"],
        workspaceStorageHost: hosts.storage,
        caFile: files.ca,
        connectTo: Object.values(hosts).map((h) => `${h}:443:127.0.0.1:${port}`),
      };
    },
    writePlatformFile(path) {
      writeFileSync(path, JSON.stringify(this.settings()), { mode: 0o600 });
      return path;
    },
    async close() {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
