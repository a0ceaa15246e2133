// The documents connector in the real program against a fake documents service: status from a
// stored link after a start, unlinking, device-code linking, a documents request and a download.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startApp, makeHome } from "./lib/app.mjs";
import { clearSecrets, lookupSecret as lookupShared, storeSecret as storeShared } from "./lib/secrets.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";
import { installFakeDocuments } from "../fakes/fake_documents.mjs";

// The connector's entry has no test-mode service.
const SERVICE = "app.quorin.desktop";
const ACCOUNT = "dorvi-documents-refresh-token";
const AUTH = "/api/quorin-documents-connector/auth";
const DOCS = "/api/quorin-documents-connector/documents";

const entry = { service: SERVICE };
const storeSecret = (value) => storeShared(ACCOUNT, value, entry);
const lookupSecret = () => lookupShared(ACCOUNT, entry);
const clearSecret = () => clearSecrets([ACCOUNT], entry);

let platform;
let app;
before(async () => {
  platform = await startFakePlatform();
});
after(async () => {
  await app?.stop();
  await platform?.close();
  clearSecret();
});

test("documents: stored link, unlink, device-code link, status, a list request and a download", async () => {
  clearSecret();
  const docs = installFakeDocuments(platform);
  docs.seedRefreshToken("drt-stored");
  storeSecret("drt-stored");
  const home = makeHome();
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  app = await startApp({ home, env: { QUORIN_DESKTOP_TEST_PLATFORM: file } });
  const documentsRequests = () => platform.requests.filter((r) => r.host === platform.hosts.documents);

  // After a start with a stored link the first status refreshes once and reads the bootstrap.
  let r = await app.invoke("documents_status", {});
  assert.deepEqual(r, { ok: true, value: { linked: true, bootstrap: { libraries: docs.state.libraries } } });
  assert.equal(platform.count("POST", `${AUTH}/refresh`), 1);
  const refresh = documentsRequests().find((q) => q.path === `${AUTH}/refresh`);
  assert.equal(refresh.headers["user-agent"], "QuorinDesktopDocumentsConnector/0.1.104");
  assert.equal(JSON.parse(refresh.body).refreshToken, "drt-stored");
  const rotated = lookupSecret();
  assert.ok(rotated?.startsWith("drt-") && rotated !== "drt-stored", "the rotated refresh token is stored");

  // Unlink revokes that token and removes it.
  r = await app.invoke("documents_unlink", {});
  assert.deepEqual(r, { ok: true, value: { linked: false } });
  const revoke = documentsRequests().find((q) => q.path === `${AUTH}/revoke`);
  assert.equal(JSON.parse(revoke.body).refreshToken, rotated);
  assert.equal(revoke.headers.authorization, undefined);
  assert.equal(lookupSecret(), null);
  const before = documentsRequests().length;
  assert.deepEqual(await app.invoke("documents_status", {}), { ok: true, value: { linked: false } });
  assert.equal(documentsRequests().length, before, "not linked: nothing is sent");

  // Device-code link: start opens the verification page, polls stay pending until confirmed.
  r = await app.invoke("documents_link_poll", {});
  assert.deepEqual(r, { ok: false, error: "Keine offene Dorvi-Documents-Verknüpfung vorhanden.", errorType: "string" });
  r = await app.invoke("documents_link_start", {});
  const verify = `https://${platform.hosts.documents}${AUTH}/device/verify?user_code=QRDN-7K2M`;
  assert.deepEqual(r, {
    ok: true,
    value: { pending: true, userCode: "QRDN-7K2M", verificationUriComplete: verify, expiresAtUtc: "2030-01-01T00:10:00Z", intervalSeconds: 1 },
  });
  assert.ok(app.openedUrls().includes(verify), "the verification page was opened");
  assert.deepEqual(await app.invoke("documents_link_poll", {}), { ok: true, value: { pending: true } });
  docs.confirm();
  assert.deepEqual(await app.invoke("documents_link_poll", {}), { ok: true, value: { linked: true } });
  const linkedToken = lookupSecret();
  assert.ok(docs.refreshTokens.has(linkedToken), "the link's refresh token is in the credential store");

  // Linked: status from the cached token (no refresh), then a documents list request.
  const refreshes = platform.count("POST", `${AUTH}/refresh`);
  r = await app.invoke("documents_status", {});
  assert.equal(r.ok, true);
  assert.equal(r.value.linked, true);
  r = await app.invoke("documents_request", { request: { method: "GET", path: `${DOCS}/libraries/team/items?folder=f1` } });
  assert.deepEqual(r, { ok: true, value: { items: [{ id: "doc-1", title: "Protokoll.pdf" }], folder: "f1" } });
  assert.equal(platform.count("POST", `${AUTH}/refresh`), refreshes);
  r = await app.invoke("documents_request", { request: { method: "DELETE", path: `${DOCS}/libraries/team/items` } });
  assert.deepEqual(r, { ok: false, error: "Nur lesende und anlegende Documents-Aufrufe sind erlaubt.", errorType: "string" });

  // Downloads open in the browser only for the vault bucket.
  const download = "https://quorin-document-vault.s3.eu-central-1.amazonaws.com/team/doc-1.pdf?X-Amz-Signature=abc";
  assert.deepEqual(await app.invoke("documents_open_download", { url: download }), { ok: true, value: null });
  assert.ok(app.openedUrls().includes(download));
  r = await app.invoke("documents_open_download", { url: "https://evil.test/doc-1.pdf" });
  assert.deepEqual(r, { ok: false, error: "Documents-Dateiadresse ist nicht vertrauenswürdig.", errorType: "string" });

  assert.deepEqual(await app.invoke("documents_unlink", {}), { ok: true, value: { linked: false } });
  assert.equal(lookupSecret(), null);
  assert.equal(docs.refreshTokens.has(linkedToken), false, "the service revoked the link");
});
