// The media library in the real program: a picked image goes through the upload plan, the storage
// upload and the confirmation, and the screen shows it; the team documents switch opens that screen.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome } from "./lib/app.mjs";
import { clearSecrets, storeSecret } from "./lib/secrets.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";

const clearAll = () => clearSecrets(["refresh-token", "installation-id"]);
const LIB = "/api/mobile/library";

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

// Clicks the first button whose text is exactly `label`; answers whether there was one.
const clickButton = (label) =>
  app.execute(
    `const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === arguments[0]);
     if (b) b.click();
     return !!b;`,
    [label],
  );
const pageText = () => app.execute("return document.body.innerText;");

test("library: upload a picked image into the chosen folder, then open the team documents", async () => {
  clearAll();
  storeSecret("refresh-token", "rt-library");
  storeSecret("installation-id", "e2e0installation0id0000000000001");
  platform.on("POST", "/api/mobile/auth/refresh", {
    status: 200,
    json: { accessToken: "at-lib", refreshToken: "rt-lib-2", expiresInSeconds: 3600, session: { userId: "u-lib", pseudo: "anna" } },
  });
  platform.on("GET", LIB, {
    status: 200,
    json: { items: [], folders: [{ folderId: "f1", name: "Kampagnen", parentFolderId: "" }], connectors: [] },
  });
  const objectPath = "/library/object";
  platform.on("POST", `${LIB}/items/upload-plan`, {
    status: 200,
    json: { url: `https://${platform.hosts.bucket}${objectPath}?X-Amz-Signature=s`, method: "PUT", headers: { "Content-Type": "image/png" }, item: { itemId: "it1" } },
  });
  platform.on("PUT", objectPath, { status: 200 }, platform.hosts.bucket);
  platform.on("POST", `${LIB}/items/it1/confirm`, {
    status: 200,
    json: { itemId: "it1", name: "Hafen.png", status: "approved", mediaType: "image", sizeBytes: 2048, folderId: "f1" },
  });

  const home = makeHome();
  const content = randomBytes(2048);
  const picked = join(home.HOME, "Hafen.png");
  writeFileSync(picked, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), content]));
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  app = await startApp({ home, env: { QUORIN_DESKTOP_TEST_PLATFORM: file, QUORIN_TEST_OPEN_DIALOG: picked } });

  await app.waitFor(() => clickButton("Bibliothek"), { what: "the library entry of the dock", timeoutMs: 20_000 });
  await app.waitFor(() => clickButton("Kampagnen"), { what: "the folder tree" });
  await app.waitFor(() => clickButton("Medien hochladen"), { what: "the upload button" });
  await app.waitFor(async () => (await pageText()).includes("Hafen.png ist verfügbar."), { what: "the upload notice", timeoutMs: 20_000 });

  const plan = platform.requests.find((r) => r.path === `${LIB}/items/upload-plan`);
  const body = JSON.parse(plan.body);
  assert.equal(body.folderId, "f1");
  assert.equal(body.name, "Hafen.png");
  assert.equal(body.fileName, "Hafen.png");
  const puts = platform.requests.filter((r) => r.method === "PUT" && r.host === platform.hosts.bucket);
  assert.equal(puts.length, 1);
  assert.equal(puts[0].bodyBytes.length, body.sizeBytes);
  assert.equal(platform.count("POST", `${LIB}/items/it1/confirm`), 1);

  assert.equal(await clickButton("Team-Dokumente"), true);
  await app.waitFor(() => app.execute(`return !!document.querySelector('[data-testid="documents-screen"]');`), { what: "the documents screen" });
});
