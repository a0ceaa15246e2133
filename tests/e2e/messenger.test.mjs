// The messenger in the real program against the fake platform: a picture pasted into the composer is
// staged and uploaded through the native commands, and the message is sent with its image id; a send
// answered after the messenger was left is settled in storage and shows once when it opens again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startApp, makeHome } from "./lib/app.mjs";
import { storeSecret } from "./lib/secrets.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";
import { startPrivateBus } from "../fakes/fake_notifications.mjs";

// A 1×1 PNG.
const png = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

let platform;
let app;
let bus;
// While set, answers the message POST in place of the default answer.
let held = null;
before(async () => {
  platform = await startFakePlatform();
  const home = makeHome();
  bus = await startPrivateBus({ keyring: true, home });
  const secrets = { env: { ...process.env, ...home, ...bus.env } };
  storeSecret("refresh-token", "rt-msg", secrets);
  storeSecret("installation-id", "e2e0messenger0installation000000", secrets);
  platform.on("POST", "/api/mobile/auth/refresh", {
    status: 200,
    json: { accessToken: "at-msg", refreshToken: "rt-msg-2", expiresInSeconds: 3600, session: { userId: "u-msg", pseudo: "anna" } },
  });
  platform.on("GET", "/api/mobile/producer-delegations", { status: 200, json: { delegations: [] } });
  platform.on("GET", "/api/mobile/messenger/conversations", {
    status: 200,
    json: {
      items: [{ conversationId: "c-e2e", counterpartDisplayName: "Bea", producerId: "p-e2e", lastSendUtc: new Date().toISOString() }],
      page: 1,
      pageSize: 30,
      hasMore: false,
      nextPage: 0,
    },
  });
  platform.on("GET", "/api/mobile/messenger/conversations/c-e2e", {
    status: 200,
    json: { messages: { items: [], page: 1, pageSize: 50, hasMore: false, nextPage: 0 } },
  });
  platform.on("POST", "/api/mobile/messenger/uploads/images", {
    status: 200,
    json: { success: true, media: { mediaId: "img-e2e", type: "image", title: "Eingefügtes Bild" } },
  });
  platform.on("POST", "/api/mobile/messenger/conversations/c-e2e/messages", (req) => (held ? held(req) : { status: 200, json: { messageId: "msg-e2e" } }));
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  app = await startApp({ home, env: { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: file } });
});
after(async () => {
  await app?.stop();
  await platform?.close();
  await bus?.stop();
});

test("a pasted picture is staged, uploaded natively and sent with its image id", async () => {
  await app.waitFor(async () => (await app.execute("return !!document.querySelector('textarea[aria-label=\"Nachricht\"]')")), {
    what: "the open conversation's composer",
  });
  await app.execute(
    `const [bytes] = arguments;
     const file = new File([new Uint8Array(bytes)], "image", { type: "image/png" });
     const transfer = new DataTransfer();
     transfer.items.add(file);
     const field = document.querySelector('textarea[aria-label="Nachricht"]');
     field.dispatchEvent(new ClipboardEvent("paste", { clipboardData: transfer, bubbles: true, cancelable: true }));`,
    [[...png]],
  );
  await app.waitFor(async () => app.execute("return !!document.querySelector('.composer-attachment[data-kind=image]')"), {
    what: "the attachment tile",
  });
  const upload = platform.requests.find((r) => r.method === "POST" && r.path === "/api/mobile/messenger/uploads/images");
  assert.equal(upload.headers.authorization, "Bearer at-msg");
  assert.match(upload.headers["content-type"], /^multipart\/form-data; boundary=/);
  assert.ok(upload.bodyBytes.includes(png), "the part holds the pasted bytes");
  assert.match(upload.body, /filename="quorin-bild-\d+-1\.png"/);

  await app.execute(`document.querySelector('button[aria-label="Nachricht senden"]').click();`);
  await app.waitFor(async () => platform.count("POST", "/api/mobile/messenger/conversations/c-e2e/messages") === 1, {
    what: "the sent message",
  });
  const sent = JSON.parse(platform.requests.find((r) => r.path === "/api/mobile/messenger/conversations/c-e2e/messages").body);
  assert.deepEqual(sent.imageIds, ["img-e2e"]);
  assert.equal(sent.producerId, "p-e2e");
  assert.match(sent.clientMessageId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

const dockButton = (label) =>
  app.executeInTask(
    `const button = [...document.querySelectorAll(".dock-item")].find((b) => b.textContent.trim() === arguments[0]);
     if (!button) return false;
     button.click();
     return true;`,
    [label],
  );

test("a send answered after the messenger was left shows once when it opens again", async () => {
  const posts = () => platform.requests.filter((r) => r.method === "POST" && r.path === "/api/mobile/messenger/conversations/c-e2e/messages");
  const before = posts().length;
  let answer;
  held = () => new Promise((resolve) => (answer = resolve));
  const field = await app.find('textarea[aria-label="Nachricht"]');
  await app.sendKeys(field, "Unterwegs\uE007");
  await app.waitFor(() => posts().length === before + 1, { what: "the held message POST" });
  const { clientMessageId } = JSON.parse(posts().at(-1).body);

  // The messenger is left while the send is under way; then the service accepts the message and lists it.
  assert.equal(await dockButton("Konto"), true);
  await app.waitFor(async () => !(await app.execute("return !!document.querySelector('textarea[aria-label=\"Nachricht\"]')")), {
    what: "the messenger to close",
  });
  platform.on("GET", "/api/mobile/messenger/conversations/c-e2e", {
    status: 200,
    json: {
      messages: {
        items: [{ messageId: "msg-late", conversationId: "c-e2e", messageText: "Unterwegs", isOutgoing: true, sendTimestampUtc: new Date().toISOString(), clientMessageId }],
        page: 1, pageSize: 50, hasMore: false, nextPage: 0,
      },
    },
  });
  held = null;
  answer({ status: 200, json: { messageId: "msg-late" } });
  const outbox = () => app.execute("return localStorage.getItem('quorin.desktop.outbox.v1:u-msg');");
  await app.waitFor(async () => (await outbox()) === "[]", { what: "the stored entry to be settled" });

  assert.equal(await dockButton("Chats"), true);
  const articles = () =>
    app.execute("return [...document.querySelectorAll('article[data-message-id]')].filter((a) => a.textContent.includes('Unterwegs')).length;");
  await app.waitFor(async () => (await articles()) === 1, { what: "the delivered message in the list" });
  assert.equal(await app.execute("return document.body.innerText.includes('Senden fehlgeschlagen');"), false);
  assert.equal(posts().length, before + 1);
});
