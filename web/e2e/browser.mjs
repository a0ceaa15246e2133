// Drives Debian's Chromium against the built page on 127.0.0.1; screenshots go to test-results/.
import { createServer } from "node:http";
import { readFileSync, mkdirSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import { prosodyAvailable, startProsody } from "./lib/prosody.mjs";
import { channelPaneChecks } from "./ws-channels.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "dist");
const results = join(here, "..", "test-results");
mkdirSync(results, { recursive: true });
const fakeShell = readFileSync(join(here, "fake-shell.js"), "utf8");

// Small pages that mount single building blocks (e2e/fixtures), built beside the app.
const fixtureNames = ["scroll-anchor", "realtime-live", "frame", "ws-channels"];
const fixtures = mkdtempSync(join(tmpdir(), "quorin-fixtures-"));
// The fixtures' realtime domain; the browser maps it to 127.0.0.1.
const realtimeDomain = "rt.test";
process.env.VITE_QUORIN_REALTIME_DOMAIN = realtimeDomain;
await build({
  root: join(here, "fixtures"),
  configFile: false,
  base: "/fixtures/",
  logLevel: "warn",
  plugins: [react()],
  build: {
    outDir: fixtures,
    modulePreload: { polyfill: false },
    rollupOptions: { input: Object.fromEntries(fixtureNames.map((n) => [n, join(here, "fixtures", `${n}.html`)])) },
  },
});

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
const server = createServer((req, res) => {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  const fixture = url.pathname.startsWith("/fixtures/");
  const root = fixture ? fixtures : dist;
  const path = normalize(url.pathname === "/" ? "/index.html" : fixture ? url.pathname.slice("/fixtures".length) : url.pathname);
  if (path === "/favicon.ico") {
    res.writeHead(204).end();
    return;
  }
  const file = join(root, path);
  if (!file.startsWith(root) || !existsSync(file)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, {
    "content-type": types[extname(file)] ?? "application/octet-stream",
    "content-security-policy":
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:" +
      (fixture ? `; connect-src 'self' wss://${realtimeDomain}:*` : ""),
  });
  res.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    `--host-resolver-rules=MAP ${realtimeDomain} 127.0.0.1`,
  ],
  // Playwright gives every launch a fresh, temporary profile.
  timeout: 60_000,
});

let failures = 0;
// BROWSER_CHECKS=text runs only the checks whose name contains the text (while working on one screen).
const only = process.env.BROWSER_CHECKS ?? "";
async function check(name, body) {
  if (only && !name.includes(only)) return;
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (error) {
    failures += 1;
    console.log(`FAIL ${name}\n     ${String(error?.stack ?? error).split("\n").slice(0, 4).join("\n     ")}`);
  }
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

const sizes = [
  { width: 1440, height: 900 },
  { width: 1280, height: 720 },
  { width: 1000, height: 560 },
  { width: 420, height: 640 },
];

// fixture: a page of e2e/fixtures by name; globals: window members set before the page's scripts.
async function openPage({ shell, frame, fixture = frame ? "frame" : null, globals = {}, theme = "light", size = sizes[0] }) {
  const context = await browser.newContext({ viewport: size, colorScheme: theme });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  if (shell) {
    await page.addInitScript(`window.__fakeShellConfig = ${JSON.stringify(shell)};`);
    await page.addInitScript(fakeShell);
  }
  if (frame) await page.addInitScript(`window.__frameHarness = ${JSON.stringify(frame)};`);
  for (const [name, value] of Object.entries(globals)) await page.addInitScript(`window[${JSON.stringify(name)}] = ${JSON.stringify(value)};`);
  await page.goto(fixture ? `${base}fixtures/${fixture}.html` : base, { waitUntil: "load" });
  return { context, page, problems };
}

try {
  const documentsLibraries = [
    { key: "lib_a", name: "Team-Handbuch", description: "Richtlinien, Vorlagen und Abläufe", accessLevel: "Beitragen", canContribute: true },
    { key: "lib_b", name: "Archiv", description: "", accessLevel: "Lesen", canContribute: false },
  ];
  const documentsShell = (linked) => ({
    signedIn: true,
    answers: {
      "plugin:deep-link|get_current": ["quorin://internal/documents"],
      documents_status: linked ? { linked: true, bootstrap: { libraries: documentsLibraries } } : { linked: false },
      documents_link_start: { pending: true, userCode: "QRN-4821", verificationUriComplete: "https://documents.quorin.app/api/quorin-documents-connector/auth/device/verify?code=QRN-4821", expiresAtUtc: null, intervalSeconds: 600 },
    },
    documentsRoutes: {
      "GET /api/quorin-documents-connector/documents/drive?view=my&library=lib_a": {
        folders: [{ id: "f1", name: "Verträge" }, { id: "f2", name: "Onboarding" }],
        documents: [
          { id: "d1", title: "Leitfaden Barrierefreiheit", fileName: "leitfaden.pdf", sizeBytes: 1_500_000, currentVersionNumber: 3 },
          { id: "d2", title: "", fileName: "reisekosten-vorlage.xlsx", sizeBytes: 48_213, currentVersionNumber: 1 },
        ],
        breadcrumbs: [],
      },
    },
  });
  for (const theme of ["light", "dark"]) {
    await check(`team documents: code and listing (${theme})`, async () => {
      const first = await openPage({ shell: documentsShell(false), theme });
      await first.page.getByRole("button", { name: "Team-Dokumente verbinden" }).click();
      await first.page.getByTestId("documents-user-code").waitFor();
      await first.page.screenshot({ path: join(results, `documents-link-${theme}.png`) });
      assert(first.problems.length === 0, `console: ${first.problems.join("; ")}`);
      await first.context.close();

      const { context, page, problems } = await openPage({ shell: documentsShell(true), theme });
      await page.getByRole("button", { name: /Leitfaden Barrierefreiheit/ }).waitFor();
      assert((await page.getByRole("button", { name: /Leitfaden/ }).textContent()).includes("1.5 MB · v3"), "document card");
      await page.screenshot({ path: join(results, `documents-${theme}.png`) });
      assert(problems.length === 0, `console: ${problems.join("; ")}`);
      await context.close();
    });
  }

  await check("outside any shell: desktop-only view, nothing but the page's own files", async () => {
    const { context, page, problems } = await openPage({});
    const requests = [];
    page.on("request", (r) => requests.push(r.url()));
    await page.reload({ waitUntil: "load" });
    await page.getByText("Diese Oberfläche ist ausschließlich in der signierten Desktop-App verfügbar.").waitFor();
    assert(await page.locator(".desktop-only-view h1").textContent() === "Quorin Desktop", "heading");
    assert(requests.every((u) => u.startsWith(base)), `foreign request: ${requests.join(", ")}`);
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await page.screenshot({ path: join(results, "desktop-only.png") });
    await context.close();
  });

  const longName = "Arbeitsgruppe Stadtentwicklung und Bürgerbeteiligung Nord";
  const workspaceFrame = {
    workspaces: [{ workspaceId: "ws_1", name: longName }, { workspaceId: "ws_2", name: "Süd" }],
    activeWorkspaceId: "ws_1",
    notificationCount: 120,
  };
  const visible = (locator) => locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && style.visibility !== "hidden" &&
      r.left >= 0 && r.top >= 0 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
  });
  // Entries cut off by the dock's edges, and whether the dock shows a cue at that edge.
  const dockReport = (page) => page.evaluate(() => {
    const list = document.querySelector(".product-dock__primary");
    const scroller = list.parentElement;
    const box = list.getBoundingClientRect();
    const vertical = getComputedStyle(list).flexDirection === "column";
    let cutBefore = 0;
    let cutAfter = 0;
    for (const item of list.querySelectorAll(".dock-item")) {
      const r = item.getBoundingClientRect();
      const [start, end, min, max] = vertical ? [r.top, r.bottom, box.top, box.bottom] : [r.left, r.right, box.left, box.right];
      if (start < min - 0.5) cutBefore += 1;
      else if (end > max + 0.5) cutAfter += 1;
    }
    const cue = (side) => {
      const el = scroller.querySelector(`.dock-scroll-cue--${side}`);
      if (!el) return false;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
    };
    return { count: list.querySelectorAll(".dock-item").length, cutBefore, cutAfter, cueBefore: cue("before"), cueAfter: cue("after") };
  });
  const assertDock = async (page, mustFit) => {
    const dock = await dockReport(page);
    if (mustFit) assert(dock.cutBefore + dock.cutAfter === 0, `every entry fits: ${JSON.stringify(dock)}`);
    assert(!dock.cutBefore || dock.cueBefore, `entries cut at the start show a cue: ${JSON.stringify(dock)}`);
    assert(!dock.cutAfter || dock.cueAfter, `entries cut at the end show a cue: ${JSON.stringify(dock)}`);
    assert(dock.cueBefore === dock.cutBefore > 0 && dock.cueAfter === dock.cutAfter > 0, `cues only where entries hide: ${JSON.stringify(dock)}`);
    return dock;
  };

  for (const theme of ["light", "dark"]) {
    for (const size of sizes) {
      const tag = `${theme}-${size.width}x${size.height}`;
      await check(`sign-in card ${tag}`, async () => {
        const { context, page, problems } = await openPage({ shell: { signedIn: false }, theme, size });
        await page.getByRole("button", { name: "Im Browser anmelden" }).waitFor();
        assert((await page.evaluate(() => document.documentElement.dataset.theme)) === theme, "theme attribute");
        const card = await page.locator(".desktop-login__card").boundingBox();
        assert(card && card.x >= 0 && card.x + card.width <= size.width + 1, "card fits the window");
        assert(problems.length === 0, `console: ${problems.join("; ")}`);
        await page.screenshot({ path: join(results, `signin-${tag}.png`) });
        await context.close();
      });

      await check(`frame ${tag}`, async () => {
        const { context, page, problems } = await openPage({ shell: { signedIn: false }, theme, size });
        await page.getByRole("button", { name: "Im Browser anmelden" }).click();
        await page.locator(".app-frame").waitFor();
        await page.getByTestId("screen-chats").waitFor();
        const titlebar = page.locator(".app-titlebar");
        assert((await titlebar.getAttribute("data-quorin-drag-region")) !== null, "drag region");
        await assertDock(page, false);
        assert(problems.length === 0, `console: ${problems.join("; ")}`);
        await page.screenshot({ path: join(results, `frame-${tag}.png`) });
        await context.close();
      });
    }
  }

  for (const theme of ["light", "dark"]) {
    for (const size of sizes) {
      const tag = `${theme}-${size.width}x${size.height}`;
      await check(`workspace frame ${tag}: dock, badge, context switcher, utilities`, async () => {
        const { context, page, problems } = await openPage({ frame: workspaceFrame, theme, size });
        await page.getByTestId("screen-chats").waitFor();
        const narrow = size.width <= 900;
        const dock = await assertDock(page, size.width === 1440);
        assert(dock.count === 9, `workspace dock entries: ${dock.count}`);

        const select = page.locator(".context-switcher select");
        const look = await select.evaluate((el) => {
          const style = getComputedStyle(el);
          const r = el.getBoundingClientRect();
          const bar = el.closest(".app-titlebar").getBoundingClientRect();
          return { appearance: style.appearance, overflow: style.textOverflow, width: r.width, fits: r.left >= bar.left && r.right <= bar.right,
            cut: el.scrollWidth > el.clientWidth };
        });
        assert(look.appearance === "none" && look.overflow === "ellipsis", `switcher look: ${JSON.stringify(look)}`);
        assert(look.width <= 221 && look.fits, `switcher size: ${JSON.stringify(look)}`);

        const more = page.getByRole("button", { name: "Mehr" });
        assert((await more.isVisible()) === narrow, "the more entry shows only in a narrow window");
        if (narrow) await more.click();
        for (const name of ["Sprache", "Einstellungen", "Hilfe", "Benachrichtigungen", "Befehlspalette öffnen"]) {
          assert(await visible(page.getByLabel(name, { exact: true })), `${name} reachable`);
        }
        const [bell, badge] = await Promise.all([
          page.locator(".notification-dock-button svg").boundingBox(),
          page.locator(".dock-badge").boundingBox(),
        ]);
        const overlap = Math.max(0, Math.min(bell.x + bell.width, badge.x + badge.width) - Math.max(bell.x, badge.x)) *
          Math.max(0, Math.min(bell.y + bell.height, badge.y + badge.height) - Math.max(bell.y, badge.y));
        assert(overlap <= 1, `the badge leaves the bell free: ${JSON.stringify({ bell, badge })}`);
        assert((await page.locator(".dock-badge").textContent()) === "99+", "badge text");

        if (theme === "dark") {
          const pressed = await page.locator(".theme-toggle").evaluate((el) => [el.getAttribute("aria-pressed"), getComputedStyle(el).color]);
          assert(pressed[0] === "true" && pressed[1] !== "rgb(189, 51, 41)", `pressed theme button: ${pressed}`);
        }
        await page.screenshot({ path: join(results, `workspace-${tag}.png`) });

        if (narrow) {
          await page.getByLabel("Hilfe", { exact: true }).click();
          await page.getByTestId("screen-help").waitFor();
          assert(!(await page.locator(".product-dock__utility").isVisible()), "the menu closes after navigating");
        }
        if (dock.cutAfter) {
          await page.locator(".dock-scroll-cue--after").click();
          await page.waitForFunction(() => document.querySelector(".product-dock__scroller").dataset.scrollBefore === "true");
        }
        // The personal dock with a workspace choice: five entries.
        await select.selectOption("personal");
        const personal = await assertDock(page, size.width === 1440);
        assert(personal.count === 5, `personal dock entries: ${personal.count}`);
        await page.screenshot({ path: join(results, `personal-${tag}.png`) });
        assert(problems.length === 0, `console: ${problems.join("; ")}`);
        await context.close();
      });
    }
  }

  const account = {
    userId: "u1", pseudo: "anna", email: "anna@example.org", avatarUrl: "", primaryPhoneNumber: "",
    requiresProfileCompletion: false, newsletterEnabled: true, missingYouEnabled: false, notificationPhoneNumber: "",
    passwordNeedsToBeChanged: true,
    linkedAuthMethods: [
      { provider: "email", value: "anna@example.org", label: "anna@example.org", primary: true },
      { provider: "phone", value: "+4930123", label: "+49 30 123", primary: false },
    ],
  };
  const update = { rid: 1, currentVersion: "0.1.104", version: "0.1.105", date: null, body: "", rawJson: {} };
  for (const theme of ["light", "dark"]) {
    await check(`account pages and help ${theme}: each page draws without overflow`, async () => {
      const { context, page, problems } = await openPage({ shell: { signedIn: true, account, update }, theme, size: sizes[1] });
      await page.locator(".app-frame").waitFor();
      await page.getByRole("button", { name: "Konto", exact: true }).first().click();
      await page.getByRole("heading", { name: "Mein Konto" }).waitFor();
      await page.getByRole("button", { name: "Profilvorschau einblenden" }).click();
      await page.getByRole("heading", { name: "Profilvorschau" }).waitFor();
      for (const [name, heading] of [["Profil", "Mein Konto"], ["Sicherheit", "Sicherheit"], ["Benachrichtigungen", "Benachrichtigungen"], ["Konto löschen", "Konto löschen"]]) {
        await page.locator(".secondary-rail").getByRole("button", { name, exact: true }).click();
        await page.getByRole("heading", { name: heading, exact: true }).first().waitFor();
        if (name === "Benachrichtigungen") await page.getByText("Systemmitteilungen sind noch nicht aktiviert.").waitFor();
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert(overflow <= 0, `${name}: horizontal overflow ${overflow}`);
        await page.screenshot({ path: join(results, `account-${name.replace(/ /g, "-").toLowerCase()}-${theme}.png`) });
      }
      await page.getByRole("button", { name: "Hilfe", exact: true }).first().click();
      await page.getByRole("heading", { name: "Hilfe & Updates" }).waitFor();
      await page.getByRole("button", { name: "Nach Updates suchen" }).click();
      await page.getByRole("button", { name: "Version 0.1.105 installieren" }).waitFor();
      await page.getByText("Update 0.1.105 ist verfügbar", { exact: true }).waitFor();
      await page.screenshot({ path: join(results, `help-${theme}.png`) });
      await page.evaluate(() => window.__fakeShellEmit("deep-link://new-url", ["quorin://producer-link/p_1/c-2"]));
      await page.getByRole("dialog", { name: "Nachrichtenprofil verknüpfen" }).waitFor();
      await page.screenshot({ path: join(results, `pairing-${theme}.png`) });
      assert(problems.length === 0, `console: ${problems.join("; ")}`);
      await context.close();
    });
  }

  await check("a failed sign-in shows the native text; palette navigates; a deep link navigates", async () => {
    const { context, page } = await openPage({ shell: { signedIn: false, loginFails: "Die Anmeldung wurde im Browser abgebrochen." } });
    await page.getByRole("button", { name: "Im Browser anmelden" }).click();
    await page.getByRole("alert").filter({ hasText: "Die Anmeldung wurde im Browser abgebrochen." }).waitFor();
    await context.close();

    const signed = await openPage({ shell: { signedIn: true } });
    const p = signed.page;
    await p.locator(".app-frame").waitFor();
    await p.keyboard.press("Control+K");
    await p.getByRole("dialog", { name: "Befehlspalette" }).waitFor();
    await p.keyboard.type("library");
    await p.screenshot({ path: join(results, "palette-light-1440x900.png") });
    await p.keyboard.press("Enter");
    await p.getByTestId("screen-library").waitFor();
    await p.waitForFunction(() => window.__fakeShellCalls.includes("plugin:deep-link|get_current"));
    await p.evaluate(() => window.__fakeShellEmit("deep-link://new-url", ["quorin://chats/c_1"]));
    await p.getByTestId("screen-chats").waitFor();
    await signed.context.close();
  });
  await check("scroll anchor: 79 px from the bottom follows, 80 px keeps the first visible message", async () => {
    const context = await browser.newContext({ viewport: sizes[0] });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    await page.goto(`${base}fixtures/scroll-anchor.html`, { waitUntil: "load" });
    await page.waitForFunction(() => window.fixture?.rendered === 20);
    const gap = () => page.evaluate(() => {
      const list = document.getElementById("list");
      return list.scrollHeight - list.scrollTop - list.clientHeight;
    });
    // Scrolls to a distance from the bottom and waits until the list has seen the scroll event.
    const scrollTo = (distance) =>
      page.evaluate(
        (d) =>
          new Promise((resolve) => {
            const list = document.getElementById("list");
            list.addEventListener("scroll", () => requestAnimationFrame(() => resolve()), { once: true });
            list.scrollTop = list.scrollHeight - list.clientHeight - d;
          }),
        distance,
      );
    const firstVisible = () => page.evaluate(() => {
      const list = document.getElementById("list");
      const top = list.getBoundingClientRect().top;
      const item = [...list.querySelectorAll("article")].find((a) => a.getBoundingClientRect().bottom > top);
      return { id: item.dataset.messageId, offset: Math.round(item.getBoundingClientRect().top - top) };
    });
    const grow = async (how, count) => {
      const before = await page.evaluate(() => window.fixture.rendered);
      await page.evaluate(([h, c]) => window.fixture[h](c), [how, count]);
      await page.waitForFunction((n) => window.fixture.rendered === n, before + count);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    };

    assert((await gap()) <= 1, "starts at the bottom");
    await scrollTo(79);
    await grow("append", 2);
    assert((await gap()) <= 1, `79 px: follows new messages (gap ${await gap()})`);

    await scrollTo(80);
    const anchor = await firstVisible();
    await grow("append", 3);
    assert(JSON.stringify(await firstVisible()) === JSON.stringify(anchor), "80 px: appending keeps the first visible message");
    await grow("prepend", 5);
    const after = await firstVisible();
    assert(JSON.stringify(after) === JSON.stringify(anchor), `older messages above keep it too: ${JSON.stringify([anchor, after])}`);
    assert(problems.length === 0, `page errors: ${problems.join("; ")}`);
    await context.close();
  });
  await channelPaneChecks({ openPage, check, assert, results });
  if (!prosodyAvailable()) console.log("skip realtime against prosody: /usr/bin/prosody is not installed");
  else
    await check("realtime: the personal channel against prosody dispatches host headlines once", async () => {
      const username = `mp-anna-${"0123456789abcdef".repeat(2)}`;
      const password = "5e".repeat(32);
      const prosody = await startProsody({ domain: realtimeDomain, username, password });
      const context = await browser.newContext({ ignoreHTTPSErrors: true });
      try {
        const page = await context.newPage();
        const problems = [];
        page.on("pageerror", (error) => problems.push(String(error)));
        const scripts = [];
        page.on("request", (r) => r.resourceType() === "script" && scripts.push(r.url()));
        const query = new URLSearchParams({ domain: realtimeDomain, port: String(prosody.port), user: username, password });
        await page.goto(`${base}fixtures/realtime-live.html?${query}`, { waitUntil: "load" });
        await page.waitForFunction(() => window.live.reconciles >= 1, null, { timeout: 20_000 });
        const to = `${username}@${realtimeDomain}`;
        const event = (eventId, extra = {}) =>
          JSON.stringify({
            contract: "quorin-personal-realtime/v1",
            eventId,
            type: "personal.message.created",
            conversationId: "conv_1",
            messageId: "msg_1",
            occurredAtUtc: new Date().toISOString(),
            ...extra,
          });
        await prosody.send(to, event("evt_live_1"));
        await prosody.send(to, event("evt_live_1"));
        await prosody.send(to, event("evt_from_resource"), { from: `${realtimeDomain}/other` });
        await prosody.send(to, event("evt_chat"), { type: "chat" });
        await prosody.send(to, event("evt_big").padEnd(2049, " "));
        await prosody.send(to, event("evt_live_2"));
        await page.waitForFunction(() => window.live.events.includes("evt_live_2"), null, { timeout: 10_000 });
        const live = await page.evaluate(() => JSON.stringify(window.live));
        const state = JSON.parse(live);
        assert(JSON.stringify(state.events) === JSON.stringify(["evt_live_1", "evt_live_2"]), `events: ${live}`);
        assert(state.drops.oversized === 1 && state.drops.session === 0, `drops: ${live}`);
        assert(scripts.length >= 2, `the XMPP client loads as its own chunk: ${scripts.join(", ")}`);
        assert(problems.length === 0, `page errors: ${problems.join("; ")}`);
      } finally {
        await context.close();
        await prosody.stop();
      }
    });
} finally {
  await browser.close();
  server.close();
  rmSync(fixtures, { recursive: true, force: true });
}

console.log(failures ? `browser tests: ${failures} failed` : "browser tests: all passed");
process.exit(failures ? 1 : 0);
