// A throw-away prosody on 127.0.0.1 for the live realtime test: one virtual host, one account, the
// WebSocket endpoint over https with a fresh test certificate, and a test-only HTTP route that sends a
// message from the host itself (as the realtime service does).
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const prosodyAvailable = () => existsSync("/usr/bin/prosody");

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

// prosody stores a node part with every non-alphanumeric byte as %xx.
const storeName = (text) => text.replace(/[^A-Za-z0-9]/g, (c) => `%${c.charCodeAt(0).toString(16).padStart(2, "0")}`);
const lua = (text) => JSON.stringify(text);

const testModule = `
local st = require "util.stanza";
module:depends("http");
module:provides("http", {
  route = {
    ["POST /headline"] = function (event)
      local headers = event.request.headers;
      module:send(st.message({ from = headers.x_from or module.host, to = headers.x_to, type = headers.x_type or "headline" })
        :tag("body"):text(event.request.body));
      return 204;
    end;
  };
});
`;

export async function startProsody({ domain, username, password }) {
  const dir = mkdtempSync(join(tmpdir(), "quorin-prosody-"));
  const data = join(dir, "data");
  mkdirSync(join(data, storeName(domain), "accounts"), { recursive: true });
  mkdirSync(join(dir, "plugins"));
  writeFileSync(join(dir, "plugins", "mod_quorintest.lua"), testModule);
  writeFileSync(
    join(data, storeName(domain), "accounts", `${storeName(username)}.dat`),
    `return { ["password"] = ${lua(password)}; };\n`,
  );
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", `/CN=${domain}`,
    "-addext", `subjectAltName=DNS:${domain}`, "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem"),
  ], { stdio: ["ignore", "ignore", "pipe"] }); // a failure's message carries openssl's own words
  const port = await freePort();
  const ssl = `{ certificate = ${lua(join(dir, "cert.pem"))}; key = ${lua(join(dir, "key.pem"))}; }`;
  writeFileSync(
    join(dir, "prosody.cfg.lua"),
    `
run_as_root = true
daemonize = false
pidfile = ${lua(join(dir, "prosody.pid"))}
data_path = ${lua(data)}
plugin_paths = { ${lua(join(dir, "plugins"))} }
log = { { levels = { min = "error" }, to = "console" } }
modules_enabled = { "disco"; "roster"; "saslauth"; "tls"; "ping"; "websocket"; "http" }
modules_disabled = { "s2s" }
authentication = "internal_plain"
storage = "internal"
c2s_ports = {}
s2s_ports = {}
http_ports = {}
https_ports = { ${port} }
https_interfaces = { "127.0.0.1" }
https_ssl = ${ssl}
http_default_host = ${lua(domain)}
consider_websocket_secure = true
VirtualHost ${lua(domain)}
  ssl = ${ssl}
  modules_enabled = { "quorintest" }
`,
  );
  const child = spawn("/usr/bin/prosody", ["--config", join(dir, "prosody.cfg.lua")], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.on("exit", resolve));

  const post = (headers, body) =>
    new Promise((resolve, reject) => {
      const req = request(
        { host: "127.0.0.1", port, path: "/quorintest/headline", method: "POST", rejectUnauthorized: false, headers: { host: domain, ...headers } },
        (res) => {
          res.resume();
          res.on("end", () => (res.statusCode === 204 ? resolve() : reject(new Error(`prosody answered ${res.statusCode}`))));
        },
      );
      req.on("error", reject);
      req.setTimeout(5000, () => req.destroy(new Error("prosody did not answer")));
      req.end(body);
    });

  // Ready once the test route answers (bounded: 10 s).
  const deadline = Date.now() + 10_000;
  for (;;) {
    try {
      await post({ "x-to": `nobody@${domain}` }, "ping");
      break;
    } catch (error) {
      if (child.exitCode !== null || Date.now() > deadline) {
        child.kill("SIGKILL");
        rmSync(dir, { recursive: true, force: true });
        throw new Error(`prosody did not start: ${error.message}\n${output}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  return {
    port,
    /** Sends a message to the user; from defaults to the bare domain, type to headline. */
    send: (to, body, { from, type } = {}) =>
      post({ "x-to": to, ...(from ? { "x-from": from } : {}), ...(type ? { "x-type": type } : {}) }, body),
    output: () => output,
    async stop() {
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
