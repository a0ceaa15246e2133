// The media library in the real program: a picked image goes through the upload plan, the storage
// upload and the confirmation, and the screen shows it; its questions are the program's own dialogs; the team
// documents switch opens that screen.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome, pressKeys, windowTitles } from "./lib/app.mjs";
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

// Presses a button after the script call has returned: its handler's question blocks the page until
// it is answered, so the script call must not wait for it.
const pressSoon = (label, inRowOf = "") =>
  app.execute(
    `const rows = [...document.querySelectorAll("button")].filter((b) => (b.getAttribute("aria-label") || b.textContent.trim()) === arguments[0]);
     const b = rows.find((e) => !arguments[1] || e.closest(".library-folder-row")?.textContent.includes(arguments[1]));
     if (b) setTimeout(() => b.click(), 300);
     return !!b;`,
    [label, inRowOf],
  );
const dialogShown = () => windowTitles(app.pid, app.env).includes("Quorin [dialog]");
// Answers the program's own dialog titled "Quorin" with keys, then waits until it has gone. A lone
// key (Alt+…, Return) is pressed again while the dialog stays: on a loaded machine a dialog that has
// just been mapped can miss the first press, and a second one changes nothing once it is answered
// (keys only ever go to a shown dialog).
async function answerDialog(keys, what) {
  await app.waitFor(dialogShown, { what: `the dialog: ${what}` });
  const again = keys.length === 1;
  for (let press = 0; ; press++) {
    const pressed = pressKeys(app.pid, "Quorin", keys, app.env);
    if (!pressed && press > 0 && !dialogShown()) return; // the earlier press closed it meanwhile
    assert.equal(pressed, true);
    try {
      await app.waitFor(() => !dialogShown(), { what: `the dialog answered: ${what}`, timeoutMs: again && press < 2 ? 3_000 : 10_000 });
      return;
    } catch (failure) {
      if (!again || press >= 2) throw failure;
    }
  }
}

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

  // The page's questions are the program's own dialogs, titled "Quorin", their buttons in the
  // interface's language: a prompt takes the typed name, Alt+A is "Abbrechen" in German and Alt+C
  // "Cancel" in English, Return confirms.
  platform.on("POST", `${LIB}/folders`, (r) => ({ status: 200, json: { folderId: "f2", name: JSON.parse(r.body).name, parentFolderId: "f1" } }));
  platform.on("DELETE", `${LIB}/folders/f1`, { status: 200, json: {} });
  assert.equal(await pressSoon("Neuer Ordner"), true);
  await answerDialog(["n", "e", "u", "Return"], "the new folder's name");
  await app.waitFor(async () => (await pageText()).includes("Ordner wurde erstellt."), { what: "the created folder" });
  assert.equal(JSON.parse(platform.requests.find((r) => r.method === "POST" && r.path === `${LIB}/folders`).body).name, "neu");

  assert.equal(await pressSoon("Ordner löschen", "Kampagnen"), true);
  await answerDialog(["Alt+a"], "the German deletion question, cancelled");
  assert.equal(platform.count("DELETE", `${LIB}/folders/f1`), 0);

  await app.execute(
    `const select = document.querySelector("select.dock-language");
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, "en");
     select.dispatchEvent(new Event("change", { bubbles: true }));`,
  );
  await app.waitFor(() => app.execute("return document.documentElement.lang === 'en';"), { what: "the English interface" });
  assert.equal(await pressSoon("Delete folder", "Kampagnen"), true);
  await answerDialog(["Alt+c"], "the English deletion question, cancelled");
  assert.equal(platform.count("DELETE", `${LIB}/folders/f1`), 0);
  assert.equal(await pressSoon("Delete folder", "Kampagnen"), true);
  await answerDialog(["Return"], "the deletion question, confirmed");
  await app.waitFor(() => platform.count("DELETE", `${LIB}/folders/f1`) === 1, { what: "the confirmed deletion" });

  assert.equal(await clickButton("Team documents"), true);
  await app.waitFor(() => app.execute(`return !!document.querySelector('[data-testid="documents-screen"]');`), { what: "the documents screen" });
});
