// The addresses the web UI opens in the browser pass the program's permission set: the support
// button in the signed-in page, and the workspace administration, store and documents verification
// addresses on the hosts of the build's settings.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { buildSetting, makeHome, startApp } from "./lib/app.mjs";
import { storeSecret } from "./lib/secrets.mjs";
import { startPrivateBus } from "../fakes/fake_notifications.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";

const web = `https://${buildSetting("QUORIN_CSP_WEB_DOMAIN")}`;
const verify = `${buildSetting("QUORIN_DOCUMENTS_BASE")}/api/quorin-documents-connector/auth/device/verify`;
const store = `https://${buildSetting("QUORIN_STORE_WEB_HOST")}/detail/${buildSetting("QUORIN_STORE_PRODUCT_ID")}`;

test("the page's opener addresses are admitted and others on the same hosts are not", async () => {
  const home = makeHome();
  const bus = await startPrivateBus({ keyring: true, home });
  let app, platform;
  try {
    platform = await startFakePlatform();
    platform.on("POST", "/api/mobile/auth/refresh", () => ({
      status: 200,
      json: { accessToken: "at-open", refreshToken: "rt-open-2", expiresInSeconds: 3600, session: { userId: "u" } },
    }));
    storeSecret("refresh-token", "rt-open", { env: { ...process.env, ...home, ...bus.env } });
    const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
    app = await startApp({ home, env: { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: file } });

    // Signed in from the stored session: help, then the support button.
    const help = await app.waitFor(() => app.find('.product-dock button[aria-label="Hilfe"]'), {
      timeoutMs: 20_000,
      what: "the frame's help button",
    });
    await app.click(help);
    const support = await app.waitFor(
      () => app.command("POST", "/element", { using: "xpath", value: "//button[normalize-space()='Quorin Support öffnen']" }),
      { what: "the support button" },
    );
    await app.click(Object.values(support)[0]);
    await app.waitFor(() => app.openedUrls().includes(`${web}/support`), { what: "the support page to open" });

    const admin =
      `${web}/messenger?view=admin&workspaceDeepLink=${encodeURIComponent(`${web}/workspace/ws_123/admin`)}`;
    for (const url of [admin, store, `${verify}?user_code=QRDN-7K2M`])
      assert.deepEqual(await app.invoke("plugin:opener|open_url", { url }), { ok: true, value: null }, url);
    for (const url of [web, web.replace("https:", "http:") + "/support", `${new URL(verify).origin}/api/other`])
      assert.deepEqual(
        await app.invoke("plugin:opener|open_url", { url }),
        { ok: false, error: `Not allowed to open url ${url}`, errorType: "string" },
        url,
      );
    assert.deepEqual(app.openedUrls(), [`${web}/support`, admin, store, `${verify}?user_code=QRDN-7K2M`]);
  } finally {
    await app?.stop();
    await platform?.close();
    await bus.stop();
  }
});
