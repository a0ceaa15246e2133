// Uploads in the real program: a file picked through the dialog (the test build's dialog answer)
// goes to the fake storage host with its exact bytes, and the page sees the upload's progress.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome } from "./lib/app.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";

let platform;
let app;
let content;
before(async () => {
  platform = await startFakePlatform();
  const home = makeHome();
  content = randomBytes(300_000);
  const picked = join(home.HOME, "Quartalsbericht.PDF");
  writeFileSync(picked, content);
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  app = await startApp({ home, env: { QUORIN_DESKTOP_TEST_PLATFORM: file, QUORIN_TEST_OPEN_DIALOG: picked } });
});
after(async () => {
  await app?.stop();
  await platform?.close();
});

// WebDriver sorts object keys: the page serialises the answer to keep its order.
async function invokeOrdered(name, args) {
  const text = await app.executeAsync(
    `const [name, args, done] = arguments;
     window.__QUORIN_SHELL__.invoke(name, args).then(
       (value) => done(JSON.stringify({ ok: true, value })), (error) => done(JSON.stringify({ ok: false, error })));`,
    [name, args],
  );
  return JSON.parse(text);
}

test("a picked file is uploaded to the planned storage with its exact bytes and progress", async () => {
  platform.on("PUT", "/plan/object", { status: 200, headers: { "x-amz-version-id": "v-42" } }, platform.hosts.bucket);

  const picked = await invokeOrdered("quorin_pick_document_file", {});
  assert.equal(picked.ok, true, picked.error);
  const record = picked.value;
  assert.deepEqual(Object.keys(record), ["uploadToken", "fileName", "contentType", "sizeBytes", "sha256"]);
  assert.equal(record.uploadToken.length, 43);
  assert.equal(record.fileName, "Quartalsbericht.PDF");
  assert.equal(record.contentType, "application/pdf");
  assert.equal(record.sizeBytes, content.length);
  assert.equal(record.sha256, createHash("sha256").update(content).digest("hex"));

  const request = {
    uploadToken: record.uploadToken,
    url: `https://${platform.hosts.bucket}/plan/object?X-Amz-Signature=s1`,
    method: "put",
    headers: { "Content-Type": "application/pdf", Authorization: "dropped" },
  };
  const result = await app.executeAsync(
    `const [request, done] = arguments;
     window.__uploadEvents = [];
     const onProgress = window.__QUORIN_SHELL__.channel((m) => window.__uploadEvents.push(m));
     window.__QUORIN_SHELL__.invoke("quorin_upload_file", { request, onProgress }).then(
       (value) => done(JSON.stringify({ ok: true, value })),
       (error) => done(JSON.stringify({ ok: false, error })));`,
    [request],
  );
  const answer = JSON.parse(result);
  assert.equal(answer.ok, true, answer.error);
  assert.deepEqual(answer.value, { objectVersionId: "v-42" });

  const puts = platform.requests.filter((r) => r.method === "PUT");
  assert.equal(puts.length, 1);
  assert.equal(puts[0].host, platform.hosts.bucket);
  assert.equal(puts[0].target, "/plan/object?X-Amz-Signature=s1");
  assert.equal(puts[0].headers["content-length"], String(content.length));
  assert.equal(puts[0].headers["content-type"], "application/pdf");
  assert.equal(puts[0].headers.authorization, undefined);
  assert.ok(puts[0].bodyBytes.equals(content), "the stored bytes are the file's");
  assert.equal(createHash("sha256").update(puts[0].bodyBytes).digest("hex"), record.sha256);

  // Progress reached the page: started with the length, ended with every byte sent.
  const events = await app.waitFor(async () => {
    const seen = JSON.parse(await app.execute("return JSON.stringify(window.__uploadEvents)"));
    return seen.some((e) => e.event === "Finished") && seen;
  }, { what: "the upload's Finished event" });
  assert.deepEqual(events[0], { event: "Started", data: { contentLength: content.length } });
  const progress = events.filter((e) => e.event === "Progress");
  assert.deepEqual(progress.at(-1).data, { sentBytes: content.length, totalBytes: content.length });
  assert.deepEqual(events.at(-1), { event: "Finished" });

  // The token was used up by the upload.
  const again = await app.invoke("quorin_upload_file", { request });
  assert.deepEqual(again, {
    ok: false,
    error: "Die Dateiauswahl ist abgelaufen. Bitte Datei erneut auswählen.",
    errorType: "string",
  });
  assert.equal(platform.requests.filter((r) => r.method === "PUT").length, 1);
});

// A paste longer than one bridge message goes over in pieces: staged and uploaded, the stored bytes
// are the pasted ones; a long text of another command arrives joined and whole.
test("a large paste crosses the bridge in pieces and is stored exactly", async () => {
  platform.on("PUT", "/plan/pasted", { status: 200 }, platform.hosts.bucket);
  const media = randomBytes(2_500_001);
  const staged = await app.executeAsync(
    `const [base64, done] = arguments;
     window.__QUORIN_SHELL__
       .invoke("quorin_stage_clipboard_file", { request: { fileName: "x.png", contentType: "image/png", dataBase64: base64 } })
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
    [media.toString("base64")],
  );
  assert.equal(staged.ok, true, staged.error);
  assert.equal(staged.value.sizeBytes, media.length);
  assert.equal(staged.value.sha256, createHash("sha256").update(media).digest("hex"));
  const request = {
    uploadToken: staged.value.uploadToken,
    url: `https://${platform.hosts.bucket}/plan/pasted`,
    method: "PUT",
    headers: {},
  };
  const uploaded = await app.invoke("quorin_upload_file", { request });
  assert.equal(uploaded.ok, true, uploaded.error);
  const put = platform.requests.filter((r) => r.method === "PUT" && r.target === "/plan/pasted");
  assert.equal(put.length, 1);
  assert.ok(put[0].bodyBytes.equals(media), "the stored bytes are the pasted ones");

  // Not base64: refused as such, not as a broken call.
  const bad = await app.invoke("quorin_stage_clipboard_file", {
    request: { fileName: "x.png", contentType: "image/png", dataBase64: "A".repeat(1_500_000) + "*" },
  });
  assert.deepEqual(bad, { ok: false, error: "Das eingefügte Medium ist ungültig.", errorType: "string" });

  // Two-unit characters across a piece's end arrive whole.
  const long = `https://example.org/x${"\u{1F600}".repeat(600_000)}`;
  const opened = await app.invoke("quorin_open_external_url", { url: long });
  assert.equal(opened.ok, true, opened.error);
  await app.waitFor(() => app.openedUrls().length > 0, { what: "the long address to open" });
  assert.equal(app.openedUrls().at(-1), new URL(long).href);
});
