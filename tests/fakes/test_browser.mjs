#!/usr/bin/env node
// Plays the user's browser for the sign-in e2e test: receives the authorize address as its one
// argument, loads it from the fake sign-in page (which answers with a redirect to the loopback
// callback) and follows that redirect. The fake's port and CA come from QUORIN_E2E_FAKE_PORT and
// QUORIN_E2E_FAKE_CA; what the browser saw is written to QUORIN_E2E_BROWSER_LOG.
import { appendFileSync, readFileSync } from "node:fs";
import { request as httpsRequest } from "node:https";

const authorize = new URL(process.argv[2]);
const log = (line) => process.env.QUORIN_E2E_BROWSER_LOG && appendFileSync(process.env.QUORIN_E2E_BROWSER_LOG, line + "\n");
log(`authorize ${authorize.href}`);

const location = await new Promise((resolve, reject) => {
  const req = httpsRequest({
    host: "127.0.0.1",
    port: Number(process.env.QUORIN_E2E_FAKE_PORT),
    servername: authorize.hostname,
    path: authorize.pathname + authorize.search,
    headers: { host: authorize.host },
    ca: readFileSync(process.env.QUORIN_E2E_FAKE_CA),
  }, (res) => {
    res.resume();
    resolve(res.headers.location);
  });
  req.on("error", reject);
  req.end();
});
log(`redirect ${location}`);
const answer = await fetch(location);
log(`callback ${answer.status} ${(await answer.text()).length}`);
