// The messenger in the real program against the fake platform: a picture pasted into the composer is
// staged and uploaded through the native commands, and the message is sent with its image id.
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
  platform.on("POST", "/api/mobile/messenger/conversations/c-e2e/messages", { status: 200, json: { messageId: "msg-e2e" } });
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
