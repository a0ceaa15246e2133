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
import { startCallControl } from "./lib/call-control.mjs";
import { workspaceChecks } from "./lib/workspace.mjs";
import { workspaceAreaChecks } from "./workspace-areas.mjs";
import { channelPaneChecks } from "./ws-channels.mjs";
import { notificationChecks } from "./ws-notifications.mjs";
import { grantsCalendarChecks } from "./grants-calendar.mjs";
import { meetingRoomChecks } from "./meeting-room.mjs";
import { chatsAreaChecks } from "./ws-chats.mjs";
import { workspaceTasksChecks } from "./workspace-tasks.mjs";
import { meetingsChecks } from "./ws-meetings.mjs";
import { labelContrasts, poorContrasts, poorFocusRings, showButtonStyles } from "./lib/contrast.mjs";
import { appLayoutChecks } from "./app-layout.mjs";
import { malformedRecordChecks } from "./malformed-records.mjs";
import { sessionUserChecks } from "./session-users.mjs";
import { windowedListChecks } from "./windowed-lists.mjs";
import { auditScreenshots } from "./lib/axe.mjs";
import { checkMessageListKeys } from "./lib/keyboard.mjs";
import { readerScroll } from "./lib/reader.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "dist");
const results = join(here, "..", "test-results");
mkdirSync(results, { recursive: true });
const fakeShell = readFileSync(join(here, "fake-shell.js"), "utf8");

// Small pages that mount single building blocks (e2e/fixtures), built beside the app.
const fixtureNames = ["scroll-anchor", "realtime-live", "frame", "workspace-areas", "call-live", "ws-channels", "messenger", "ws-chats", "meeting-room", "ws-notifications", "app"];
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
      (fixture ? `; connect-src 'self' wss://${realtimeDomain}:* http://127.0.0.1:* ws://127.0.0.1:*` : ""),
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
    // A generated camera and microphone, granted without a prompt.
    "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
  ],
  // Playwright gives every launch a fresh, temporary profile.
  timeout: 60_000,
});
auditScreenshots(browser);

let failures = 0;
// QUORIN_BROWSER_CHECKS=<regular expression> runs only the checks whose names match.
const only = process.env.QUORIN_BROWSER_CHECKS ? new RegExp(process.env.QUORIN_BROWSER_CHECKS) : null;
async function check(name, body) {
  if (only && !only.test(name)) return;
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

// For state that reaches this process after the page shows it (a fake server's records).
async function eventually(condition, message, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  while (!condition() && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 20));
  assert(condition(), message);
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

  {
    // Pictures as data addresses: the page's policy admits no other image source here.
    const picture = (fill) =>
      `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96"><rect width="96" height="96" fill="${fill}"/><circle cx="66" cy="32" r="14" fill="#fff" opacity=".7"/></svg>`)}`;
    const channelAsset = (id, fileName, mediaType, fill) => ({
      [`POST /api/mobile/channels/c1/assets/${id}/confirm`]: { assetId: id, status: "approved", fileName, mediaType, mediaUrl: picture(fill) },
    });
    const channelsShell = {
      signedIn: true,
      delegations: [
        { producerId: "p1", producerPseudo: "Studio Nord", status: "active", delegationEnabled: true, permissions: { canPublishTimeline: true, canPublishTelegramVip: true } },
      ],
      answers: {
        quorin_pick_media_files: [
          { uploadToken: "t1", fileName: "werkbank.jpg", contentType: "image/jpeg", sizeBytes: 1200, sha256: "a".repeat(64) },
          { uploadToken: "t2", fileName: "skizze.webp", contentType: "image/webp", sizeBytes: 900, sha256: "b".repeat(64) },
        ],
        quorin_upload_file: null,
        quorin_discard_upload_token: null,
      },
      apiRoutes: {
        "GET /api/mobile/channels": {
          ownedChannels: [
            { channelId: "c1", name: "Werkstatt-Neuigkeiten", description: "Neue Stücke, Termine und Einblicke aus der Werkstatt.", viewerCount: 1284, isOwner: true, ownerUserId: "u1", publishing: { producerId: "p1", senderAccountName: "Studio Nord", rivoTimelineEnabled: true } },
            { channelId: "c2", name: "Kursankündigungen", viewerCount: 312, isOwner: true, ownerUserId: "u1", coverImageUrl: picture("#2f8a57") },
          ],
          sharedChannels: [{ channelId: "c3", name: "Materialbörse", viewerCount: 87, isOwner: false, ownerUserId: "u7" }],
        },
        "GET /api/mobile/library": { items: [{ itemId: "m1", name: "Frühjahrskollektion", mediaType: "image", thumbnailUrl: picture("#b7791f"), sizeBytes: 3_400_000, status: "ready" }] },
        "GET /api/mobile/channels/u1/c1/posts": {
          posts: [
            { postId: "p1", channelId: "c1", text: "Die neuen Eichenbretter sind da – ab Freitag im Laden.", status: "published", createdAtUtc: "2026-12-16T08:15:00Z", assets: [{ mediaUrl: picture("#6a655f") }], deliveries: [{ target: "rivo-timeline", status: "delivered" }] },
            { postId: "p2", channelId: "c1", text: "Werkstattführung am Samstag um 11 Uhr.", status: "scheduled", createdAtUtc: new Date().toISOString(), deliveries: [] },
            { postId: "p3", channelId: "c1", text: "Neue Öffnungszeiten ab Montag.", status: "published", createdAtUtc: new Date(Date.now() - 2 * 86_400_000).toISOString(), deliveries: [] },
          ],
        },
        "POST /api/mobile/channels/c1/assets/upload-plan": { url: "https://uploads.quorin.app/put", method: "PUT", headers: {}, asset: { assetId: "a1" } },
        ...channelAsset("a1", "werkbank.jpg", "image/jpeg", "#bd3329"),
        "GET /api/mobile/channels/c1/contacts": {
          contacts: [
            { userId: "u2", displayName: "Bea Krüger", handle: "bea", hasAccess: true },
            { userId: "u3", displayName: "Cem Arslan", handle: "cem", hasAccess: false },
          ],
        },
      },
    };
    for (const theme of ["light", "dark"]) {
      await check(`channels: composer, checked media, posts, inspector and access (${theme})`, async () => {
        const { context, page, problems } = await openPage({ shell: channelsShell, theme, size: sizes[0] });
        await page.getByRole("button", { name: "Channels", exact: true }).first().click();
        await page.getByRole("heading", { name: "Werkstatt-Neuigkeiten", level: 1 }).waitFor();
        await page.getByText("Die neuen Eichenbretter sind da").waitFor();
        const postTime = (text) => page.locator(".channel-post", { hasText: text }).locator(".channel-post-text small").textContent();
        assert(/^Heute, \d\d:\d\d$/.test(await postTime("Werkstattführung")), `today's post: ${await postTime("Werkstattführung")}`);
        const older = await postTime("Neue Öffnungszeiten");
        assert(!older.includes("Heute") && older.includes(String(new Date(Date.now() - 2 * 86_400_000).getFullYear())), `a post of two days ago: ${older}`);
        await page.getByRole("button", { name: "Medien hinzufügen" }).click();
        await page.getByPlaceholder("Was möchtest du teilen?").fill("Frisch aus der Werkstatt: unsere Frühjahrskollektion.");
        await page.getByRole("button", { name: "Dateien auswählen" }).click();
        const notice = page.locator(".channel-notice");
        await notice.filter({ hasText: "1 Medien bereit, 1 fehlgeschlagen." }).waitFor();
        assert((await notice.textContent()).includes("skizze.webp: Für Channels sind JPEG, PNG, MP4 und MOV erlaubt."), "batch notice");
        assert((await notice.getAttribute("data-tone")) === "error", "a batch with a failure takes the danger style");
        assert((await page.getByRole("button", { name: "Timeline" }).getAttribute("aria-pressed")) === "true", "saved target");
        await page.getByRole("button", { name: "Channel-Informationen einblenden" }).click();
        await page.getByText("Verknüpftes Nachrichtenprofil").waitFor();
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
        assert(!overflow, "page wider than the window");
        await page.screenshot({ path: join(results, `channels-${theme}.png`) });
        await page.getByRole("button", { name: /^Mitglieder/ }).click();
        await page.getByRole("dialog", { name: "Channel-Zugriff" }).waitFor();
        await page.screenshot({ path: join(results, `channels-access-${theme}.png`) });
        await page.getByRole("button", { name: "Abbrechen" }).click();
        await page.getByRole("button", { name: "Channel erstellen" }).click();
        await page.getByRole("dialog", { name: "Channel erstellen" }).waitFor();
        await page.screenshot({ path: join(results, `channels-create-${theme}.png`) });
        await page.keyboard.press("Escape");
        // A narrow window shows the channel list with "Channel erstellen", then a channel with a way back.
        await page.setViewportSize(sizes[3]);
        await page.getByRole("button", { name: "Channel erstellen" }).waitFor();
        await page.screenshot({ path: join(results, `channels-list-${theme}-420x640.png`) });
        await page.getByRole("button", { name: /Kursankündigungen/ }).click();
        await page.getByRole("heading", { name: "Neuer Beitrag" }).waitFor();
        assert(!(await page.getByRole("button", { name: "Channel erstellen" }).isVisible()), "the list gives way to the channel");
        assert(!(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth)), "narrow window overflows");
        await page.screenshot({ path: join(results, `channels-${theme}-420x640.png`) });
        await page.getByRole("button", { name: "Zurück zu Channels" }).click();
        await page.getByRole("button", { name: /Materialbörse/ }).waitFor();
        assert(problems.length === 0, `console: ${problems.join("; ")}`);
        await context.close();
      });
    }
  }

  // Media library: rail with the folder tree, grid with a processing medium, the inspector open.
  const picture = (a, b) =>
    "data:image/svg+xml," +
    encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="320" height="240"><defs><linearGradient id="g" x2="1" y2="1"><stop offset="0" stop-color="${a}"/><stop offset="1" stop-color="${b}"/></linearGradient></defs><rect width="320" height="240" fill="url(#g)"/><circle cx="230" cy="80" r="34" fill="#fff" fill-opacity=".55"/></svg>`);
  const libraryItem = (itemId, name, colours, extra = {}) => ({
    itemId, name, mediaType: "image", status: "ready", sizeBytes: 2_400_000, createdAtUtc: "2026-12-15T09:30:00Z",
    thumbnailUrl: picture(...colours), sourceType: "quorin-upload", ...extra,
  });
  const libraryShell = {
    signedIn: true,
    apiRoutes: {
      "GET /api/mobile/library": {
        items: [
          libraryItem("i1", "Sonnenuntergang am Hafen.jpg", ["#f6a04d", "#b33c5b"]),
          libraryItem("i2", "Atelier Rundgang", ["#2d6a8e", "#8fd0c6"], { mediaType: "video", durationSeconds: 94 }),
          libraryItem("i3", "Produktfoto Vase.png", ["#d9c8b4", "#7a5c48"], { folderId: "f2" }),
          libraryItem("i4", "Backstage Shooting.mp4", ["#43305c", "#c17fb0"], { mediaType: "video", status: "processing", durationSeconds: 31 }),
          libraryItem("i5", "Profilbild Mia.jpg", ["#5b8c51", "#e6e1a1"], { sourceType: "messenger-profile", producerId: "p_mia" }),
        ],
        folders: [
          { folderId: "f1", name: "Kampagnen", parentFolderId: "" },
          { folderId: "f2", name: "Frühjahr 2027", parentFolderId: "f1" },
          { folderId: "f3", name: "Entwürfe", parentFolderId: "f2" },
          { folderId: "f4", name: "Mia (Profil)", parentFolderId: "", connectorManaged: true, producerId: "p_mia" },
        ],
        connectors: [{ producerId: "p_mia", producerPseudo: "Mia", lastSyncedItemCount: 12 }],
      },
    },
  };
  for (const theme of ["light", "dark"]) {
    await check(`media library (${theme})`, async () => {
      const { context, page, problems } = await openPage({ shell: libraryShell, theme });
      await page.getByRole("button", { name: "Bibliothek", exact: true }).click();
      await page.getByRole("button", { name: /Atelier Rundgang/ }).click();
      await page.getByRole("complementary", { name: "Details" }).getByText("Atelier Rundgang").waitFor();
      await page.getByText("Upload in Fortschritt (1)").waitFor();
      const rows = await page.getByRole("navigation", { name: "Medienordner" }).locator(".library-folder-row").allTextContents();
      assert(rows.join("|") === "Kampagnen|Frühjahr 2027|Entwürfe|Mia (Profil)", `tree: ${rows}`);
      // Controls without a function are drawn disabled and say so.
      const inert = ["Zuletzt hochgeladen", "Alle Typen", "Alle Ordner", "Rasteransicht", "Listenansicht", "Upload abbrechen", "Weitere Aktionen"];
      for (const name of inert) {
        const control = page.getByRole("button", { name, exact: true });
        const state = await control.evaluate((b) => ({ disabled: b.disabled, title: b.title, cursor: getComputedStyle(b).cursor }));
        assert(state.disabled && state.title === `${name}: Noch nicht verfügbar` && state.cursor === "default", `${name}: ${JSON.stringify(state)}`);
      }
      const libraryPoor = await poorContrasts(page, {
        "inactive chip": ".library-chip:disabled",
        "media type": '.library-nav__item[aria-current="true"]',
        "section heading": ".library-rail__section h2",
        "upload progress overlay": ".library-card__overlay",
      });
      assert(libraryPoor.length === 0, `low contrast: ${JSON.stringify(libraryPoor)}`);
      const rings = await poorFocusRings(page, {
        "card on the page": ".library-card",
        "button on a card": '.context-inspector button.text-button',
        "entry on the rail": ".secondary-rail .library-nav__item",
      });
      assert(rings.length === 0, `focus rings below 3:1: ${JSON.stringify(rings)}`);
      await page.screenshot({ path: join(results, `library-${theme}.png`) });
      // A narrow window shows the navigation, then the media of the chosen kind with a way back.
      await page.setViewportSize(sizes[3]);
      const nav = page.getByRole("navigation", { name: "Medientypen" });
      await nav.waitFor();
      await page.screenshot({ path: join(results, `library-nav-${theme}-420x640.png`) });
      await nav.getByRole("button", { name: "Bilder" }).click();
      await page.getByRole("button", { name: /Sonnenuntergang am Hafen/ }).waitFor();
      assert(!(await nav.isVisible()), "the navigation gives way to the media");
      assert(!(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth)), "narrow library overflows");
      await page.screenshot({ path: join(results, `library-${theme}-420x640.png`) });
      await page.getByRole("button", { name: "Zurück zu Ordnern" }).click();
      await nav.waitFor();
      await page.setViewportSize(sizes[0]);
      await page.getByRole("button", { name: "Team-Dokumente" }).click();
      await page.getByTestId("documents-screen").waitFor();
      assert(problems.length === 0, `console: ${problems.join("; ")}`);
      await context.close();
    });
  }

  await workspaceChecks({ check, openPage, assert, results, join, sizes });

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
    // A smooth scroll or a change of entries may still be settling: read again until the cues agree, within bounds.
    let dock = await dockReport(page);
    for (const end = Date.now() + 3_000; Date.now() < end && (dock.cueBefore !== dock.cutBefore > 0 || dock.cueAfter !== dock.cutAfter > 0); ) {
      await page.waitForTimeout(50);
      dock = await dockReport(page);
    }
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
        // The bell's name holds the count its badge shows.
        for (const name of ["Sprache", "Einstellungen", "Hilfe", "Benachrichtigungen: 99+", "Befehlspalette öffnen"]) {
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
      // The deletion button reads clearly while it waits for the word and once it may be pressed.
      const deletion = async (disabled) => {
        const [button] = await labelContrasts(page, ".account-actions .danger-button");
        assert(button?.label === "Kontolöschung anfragen" && button.disabled === disabled && button.ratio >= 4.5, `deletion button: ${JSON.stringify(button)}`);
      };
      await deletion(true);
      const accountPoor = await poorContrasts(page, { "account navigation": ".account-nav__item.is-active", "deletion warning": ".account-line--warning" });
      assert(accountPoor.length === 0, `low contrast: ${JSON.stringify(accountPoor)}`);
      await page.getByLabel("Zur Bestätigung LÖSCHEN eingeben").fill("LÖSCHEN");
      await deletion(false);
      await page.screenshot({ path: join(results, `account-konto-löschen-ready-${theme}.png`) });
      await page.getByRole("button", { name: "Hilfe", exact: true }).first().click();
      await page.getByRole("heading", { name: "Hilfe & Updates" }).waitFor();
      await page.getByRole("button", { name: "Nach Updates suchen" }).click();
      await page.getByRole("button", { name: "Version 0.1.105 installieren" }).waitFor();
      await page.getByText("Update 0.1.105 ist verfügbar", { exact: true }).waitFor();
      const helpPoor = await poorContrasts(page, { "recommended badge": ".help-badge" });
      assert(helpPoor.length === 0, `low contrast: ${JSON.stringify(helpPoor)}`);
      await page.screenshot({ path: join(results, `help-${theme}.png`) });
      await page.evaluate(() => window.__fakeShellEmit("deep-link://new-url", ["quorin://producer-link/p_1/c-2"]));
      await page.getByRole("dialog", { name: "Nachrichtenprofil verknüpfen" }).waitFor();
      await page.screenshot({ path: join(results, `pairing-${theme}.png`) });
      await page.getByRole("dialog", { name: "Nachrichtenprofil verknüpfen" }).getByRole("button", { name: "Abbrechen" }).click();
      // A narrow window: the account row keeps "Abmelden" whole and inside the window.
      await page.setViewportSize(sizes[3]);
      await page.getByRole("button", { name: "Konto", exact: true }).first().click();
      const signOut = page.locator(".account-nav--compact .account-signout");
      await signOut.waitFor();
      // The longest page name chosen, in each language.
      await page.locator(".account-nav--compact select").selectOption("Benachrichtigungen");
      for (const locale of ["de", "en", "es"]) {
        await page.locator(".dock-more").click();
        await page.locator(".dock-language").selectOption(locale);
        await page.keyboard.press("Escape");
        const fit = await signOut.evaluate((button) => {
          const r = button.getBoundingClientRect();
          const nav = button.closest("nav");
          const range = document.createRange();
          range.selectNodeContents(button);
          const lines = new Set([...range.getClientRects()].filter((l) => l.width > 0).map((l) => Math.round(l.bottom))).size;
          return { left: r.left, right: r.right, window: innerWidth, whole: button.scrollWidth <= button.clientWidth && lines === 1, navFits: nav.scrollWidth <= nav.clientWidth };
        });
        assert(fit.left >= 0 && fit.right <= fit.window && fit.whole && fit.navFits, `sign-out at 420 px (${locale}): ${JSON.stringify(fit)}`);
        await page.screenshot({ path: join(results, `account-${theme}-${locale}-420x640.png`) });
      }
      assert(problems.length === 0, `console: ${problems.join("; ")}`);
      await context.close();
    });
  }

  for (const theme of ["light", "dark"]) {
    await check(`button styles read at 4.5:1 or more, enabled and disabled (${theme})`, async () => {
      const { context, page, problems } = await openPage({ shell: { signedIn: true }, theme });
      await page.locator(".app-frame").waitFor();
      await showButtonStyles(page);
      const measured = await labelContrasts(page, "#button-style-sample button");
      assert(measured.length === 56, `sampled buttons: ${measured.length}`);
      const poor = measured.filter((m) => !(m.ratio >= 4.5));
      assert(poor.length === 0, `low contrast: ${JSON.stringify(poor)}`);
      await page.screenshot({ path: join(results, `button-styles-${theme}.png`) });
      assert(problems.length === 0, `console: ${problems.join("; ")}`);
      await context.close();
    });
  }

  for (const theme of ["light", "dark"]) {
    await check(`notification popover on Linux names no foreign push service (${theme})`, async () => {
      const { context, page, problems } = await openPage({
        shell: {
          signedIn: true,
          answers: {
            quorin_register_native_push: { status: "unavailable", provider: "wns", platform: "windows", notificationsAuthorized: false, message: "Auf diesem System steht kein Hintergrund-Pushdienst zur Verfügung." },
          },
          apiRoutes: {
            "GET /api/mobile/notifications": [
              { notificationId: "n1", type: "message", title: "Bea Krüger", body: "Hast du die Maße?", isRead: false, eventTimestampUtc: new Date().toISOString() },
            ],
            "PUT /api/mobile/calls/receiver": {},
            "GET /api/mobile/messenger/conversations?filter=all&page=1&pageSize=30": { items: [], page: 1, pageSize: 30, hasMore: false },
          },
        },
        theme,
      });
      await page.locator(".app-frame").waitFor();
      await page.getByLabel("Benachrichtigungen: 1", { exact: true }).click();
      const status = page.locator(".native-push-status");
      await status.getByText("Auf diesem System steht kein Hintergrund-Pushdienst zur Verfügung.").waitFor();
      const text = await status.textContent();
      assert(!/wns|windows/i.test(text), `push status: ${text}`);
      // The popover's texts read in both themes.
      const poor = (await labelContrasts(page, ".notification-popover strong, .native-push-status span, .notification-open-button span, .notification-open-button time"))
        .filter((m) => !(m.ratio >= 4.5));
      assert(poor.length === 0, `low contrast: ${JSON.stringify(poor)}`);
      await page.screenshot({ path: join(results, `notification-popover-${theme}.png`) });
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
    const scrollTo = (distance) => readerScroll(page.locator("#list"), { fromEnd: distance });
    const firstVisible = () => page.evaluate(() => window.fixture.firstShown());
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
    // A reader's scroll whose event comes after messages were added: it stands, and what they see
    // stays where they scrolled it (up from a held position, and up from the bottom).
    const racing = (how, by) =>
      page.evaluate(
        ([h, d]) =>
          new Promise((resolve) => {
            const list = document.getElementById("list");
            // The reader's pointer on the scroll bar.
            list.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
            list.scrollTop -= d;
            const expected = window.fixture.firstShown();
            window.fixture[h](3, true);
            list.addEventListener("scroll", () => requestAnimationFrame(() => {
              window.dispatchEvent(new PointerEvent("pointerup"));
              resolve({ expected, shown: window.fixture.firstShown(), top: list.scrollTop });
            }), { once: true });
          }),
        [how, by],
      );
    for (const [how, by, from] of [["prepend", 100, 200], ["append", 150, 0]]) {
      await scrollTo(from);
      const { expected, shown } = await racing(how, by);
      assert(JSON.stringify(shown) === JSON.stringify(expected), `${how} before the scroll's event from ${from} px: ${JSON.stringify([expected, shown])}`);
    }
    // A reader's jump from far down to the top, with older messages added before its event: what they
    // saw is out of the view, so nothing is held and the list stays at the top.
    await scrollTo(100);
    const far = await page.evaluate(() => {
      const list = document.getElementById("list");
      return { top: list.scrollTop, view: list.clientHeight };
    });
    assert(far.top >= 2 * far.view, `the list reaches two views above the end: ${JSON.stringify(far)}`);
    const { top: jumped } = await racing("prepend", far.top);
    assert(jumped <= 1, `a jump to the top stays there: scrollTop ${jumped}`);
    assert(problems.length === 0, `page errors: ${problems.join("; ")}`);
    await context.close();
  });
  await check("messenger: a recorded memo and a picture are sent; a link 25 pages back finds no message", async () => {
    const context = await browser.newContext({ viewport: sizes[1], permissions: ["microphone"] });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    await page.goto(`${base}fixtures/messenger.html`, { waitUntil: "load" });
    await page.getByRole("heading", { name: "Bea" }).waitFor();
    const calls = () => page.evaluate(() => window.fixture.calls());
    const commands = () => page.evaluate(() => window.fixture.commands());

    await page.getByRole("button", { name: "Sprachmemo aufnehmen" }).click();
    const stop = page.getByRole("button", { name: "Aufnahme beenden" });
    await stop.waitFor();
    // Let the recorder deliver a few 250 ms slices.
    await page.waitForTimeout(1200);
    await stop.click();
    await page.getByText(/\d+ Sekunden/).waitFor();
    const memo = (await commands()).find((c) => c.command === "quorin_upload_memo_content").args.request;
    assert(/^quorin-memo-\d+\.(webm|m4a)$/.test(memo.fileName), `memo name ${memo.fileName}`);
    assert(memo.contentType === (memo.fileName.endsWith(".m4a") ? "audio/mp4" : "audio/webm"), `memo type ${memo.contentType}`);
    assert(memo.dataBase64.length > 100, "the memo holds the recording");
    const prepared = (await calls()).find((c) => c.route === "POST /api/mobile/messenger/memos").body;
    assert(prepared.durationSeconds >= 1 && prepared.producerId === "p1", `memo request ${JSON.stringify(prepared)}`);

    await page.getByRole("button", { name: "Bild oder Video anhängen" }).click();
    await page.locator(".composer-attachment[data-kind=image]").waitFor();
    await page.getByRole("textbox", { name: "Nachricht" }).fill("Mit Bild");
    await page.getByRole("button", { name: "Nachricht senden" }).click();
    await page.locator("article[data-message-id=sent-1]").getByText("Mit Bild").waitFor();
    const sent = (await calls()).find((c) => c.route === "POST /api/mobile/messenger/conversations/c1/messages").body;
    assert(JSON.stringify(sent.imageIds) === '["img-1"]' && sent.memoIds.length === 1, `sent ${JSON.stringify(sent)}`);
    assert((await commands()).some((c) => c.command === "quorin_upload_messenger_image"), "the picture went through the native upload");

    await page.evaluate(() => window.fixture.openMessage("c1", "m5"));
    await page.getByText("Die verknüpfte Nachricht ist nicht mehr verfügbar.").waitFor();
    const older = (await calls()).filter((c) => c.route === "GET /api/mobile/messenger/conversations/c1" && !c.path.includes("page=1&"));
    assert(older.length === 20, `older pages fetched: ${older.length}`);
    assert(problems.length === 0, `page errors: ${problems.join("; ")}`);
    await context.close();
  });
  await check("messenger: the conversation is one tab stop, the arrows move between messages, Control+End reaches the composer", async () => {
    const context = await browser.newContext({ viewport: sizes[1] });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    await page.goto(`${base}fixtures/messenger.html`, { waitUntil: "load" });
    await page.getByRole("button", { name: /Bea/ }).first().click();
    await page.locator(".message-list article[data-message-id]").last().waitFor();
    await page.waitForFunction(() => {
      const list = document.querySelector(".message-list");
      return list.scrollHeight - list.scrollTop - list.clientHeight < 2;
    });
    await checkMessageListKeys(page, assert, {
      before: "div:has(> .message-list) > header button",
      list: ".message-list",
      item: "article[data-message-id]",
      composer: "[data-quorin-chat-composer] textarea",
    });
    assert(problems.length === 0, `page errors: ${problems.join("; ")}`);
    await context.close();
  });
  await check("messenger: 5,000 loaded messages keep the anchor rules and render only the rows near the view", async () => {
    const context = await browser.newContext({ viewport: sizes[1] });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    await page.goto(`${base}fixtures/messenger.html`, { waitUntil: "load" });
    await page.getByRole("button", { name: /Lange Unterhaltung/ }).click();
    await page.locator("article[data-message-id=b5000]").waitFor();
    const state = () => page.evaluate(() => {
      const list = document.querySelector(".message-list");
      const top = list.getBoundingClientRect().top;
      const first = [...list.querySelectorAll("article")].find((a) => a.getBoundingClientRect().bottom > top);
      return {
        gap: list.scrollHeight - list.scrollTop - list.clientHeight,
        first: first?.dataset.messageId,
        offset: Math.round((first?.getBoundingClientRect().top ?? 0) - top),
        articles: list.querySelectorAll("article").length,
      };
    });
    const frames = (n = 2) => page.evaluate((count) => new Promise((resolve) => {
      const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
      step(count);
    }), n);
    const scrollTo = async (distanceFromBottom) => {
      await readerScroll(page.locator(".message-list"), { fromEnd: distanceFromBottom });
      await frames();
    };
    const older = page.locator(".message-list__older");
    // The button pressed where the list is (the shared media panel asks for older pages the same way).
    const loadOlder = async () => {
      await older.evaluate((b) => b.click());
      await page.waitForFunction(() => {
        const b = document.querySelector(".message-list__older");
        return !b || (!b.disabled && !b.textContent.includes("geladen"));
      });
      await frames();
    };
    const pageCalls = () => page.evaluate(() => window.fixture.calls().filter((c) => c.route === "GET /api/mobile/messenger/conversations/c2").map((c) => new URL(c.path, "https://x").searchParams.get("page")));

    // Half the conversation while at the bottom: the list stays at its end.
    for (let i = 0; i < 49; i += 1) await loadOlder();
    assert((await state()).gap <= 1, `pinned while older pages load: ${JSON.stringify(await state())}`);
    // Far up, an older page keeps the first visible message where it was.
    await scrollTo(40_000);
    const kept = await state();
    await loadOlder();
    assert(JSON.stringify(await state()).includes(`"first":"${kept.first}","offset":${kept.offset}`), `older page keeps the row: ${JSON.stringify([kept, await state()])}`);
    while (await older.count()) await loadOlder();
    await page.locator("article[data-message-id=b1]").waitFor({ state: "attached" }).catch(() => undefined);
    const loaded = await page.evaluate(() => window.fixture.calls().filter((c) => c.route === "GET /api/mobile/messenger/conversations/c2").length);
    assert(loaded >= 100, `all 100 pages loaded: ${loaded}`);
    assert((await state()).articles < 150, `only the rows near the view are in the document: ${(await state()).articles}`);

    // 80 px or more from the end: a new message leaves the first visible one in place; the reconcile
    // asks for the newest page and the pages in view, not all 100.
    await scrollTo(2_000);
    const reading = await state();
    const before = (await pageCalls()).length;
    await page.evaluate(() => window.fixture.receive("c2", "Neu, weiter oben gelesen"));
    await page.waitForFunction((n) => window.fixture.calls().filter((c) => c.route === "GET /api/mobile/messenger/conversations/c2").length > n, before);
    await page.waitForTimeout(400);
    await frames();
    const after = await state();
    assert(after.first === reading.first && Math.abs(after.offset - reading.offset) <= 1, `a new message leaves the reader in place: ${JSON.stringify([reading, after])}`);
    const reconcile = (await pageCalls()).slice(before);
    assert(reconcile[0] === "1" && reconcile.length <= 4, `the reconcile asked for ${JSON.stringify(reconcile)}`);

    // 79 px from the end follows new messages.
    await scrollTo(79);
    await page.evaluate(() => window.fixture.receive("c2", "Neu am Ende"));
    await page.locator("article", { hasText: "Neu am Ende" }).waitFor();
    await frames();
    assert((await state()).gap <= 1, `79 px: follows new messages: ${JSON.stringify(await state())}`);

    // A linked message far up is brought into the document and scrolled to.
    await page.evaluate(() => window.fixture.openMessage("c2", "b10"));
    await page.waitForFunction(() => {
      const list = document.querySelector(".message-list");
      const target = list.querySelector('article[data-message-id="b10"]');
      if (!target) return false;
      const box = target.getBoundingClientRect();
      const view = list.getBoundingClientRect();
      return box.top >= view.top - 1 && box.bottom <= view.bottom + 1 && document.activeElement === target;
    }, null, { timeout: 10_000 });
    assert(problems.length === 0, `page errors: ${problems.join("; ")}`);
    await context.close();
  });
  await check("messenger: 402 loaded conversations render only the rows near the view and keep every row", async () => {
    const context = await browser.newContext({ viewport: sizes[1] });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    await page.goto(`${base}fixtures/messenger.html`, { waitUntil: "load" });
    await page.getByRole("heading", { name: "Bea" }).waitFor();
    const more = page.getByRole("button", { name: "Weitere Chats laden" });
    for (let pages = 1; (await more.count()) > 0; pages += 1) {
      assert(pages < 20, "the list ends after 14 pages");
      const before = await page.evaluate(() => document.querySelector(".conversation-list").scrollHeight);
      await more.click();
      await page.waitForFunction((h) => !document.querySelector(".conversation-list__more") || document.querySelector(".conversation-list").scrollHeight > h, before);
    }
    const rows = () => page.locator(".conversation-row").count();
    assert((await rows()) < 120, `only the rows near the view are in the document: ${await rows()}`);
    const rail = async (where) => {
      await page.evaluate((w) => {
        const list = document.querySelector(".conversation-list");
        let scroller = list.parentElement;
        while (scroller && !/auto|scroll/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
        scroller.scrollTop = w === "end" ? scroller.scrollHeight : 0;
      }, where);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
    };
    await rail("end");
    await page.getByRole("button", { name: /Name k400/ }).waitFor();
    await rail("start");
    await page.getByRole("button", { name: /Lange Unterhaltung/ }).waitFor();
    await page.getByRole("searchbox", { name: "Unterhaltungen durchsuchen" }).fill("name k399");
    await page.waitForFunction(() => document.querySelectorAll(".conversation-row").length === 1);
    assert(problems.length === 0, `page errors: ${problems.join("; ")}`);
    await context.close();
  });
  await check("one-to-one call: rings, publishes the fake camera, shows the remote player, ends", async () => {
    const calls = await startCallControl();
    const context = await browser.newContext({ viewport: sizes[1] });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    try {
      const token = `h.${Buffer.from(JSON.stringify({ exp: Math.floor(Date.now() / 1000) + 600 })).toString("base64url")}.s`;
      await page.goto(`${base}fixtures/call-live.html?port=${calls.port}&token=${token}`, { waitUntil: "load" });
      const state = page.getByTestId("one-to-one-call-connection-state");
      await page.waitForFunction(() => document.querySelector('[data-testid="one-to-one-call-connection-state"]')?.textContent === "ringing");
      await eventually(() => calls.events.some((e) => e.event === "call:subscribe" && e.payload.callId === "call_live"), "subscribed");
      await page.getByTestId("one-to-one-call-start-media").click();
      await page.waitForFunction(() => document.querySelector('[data-testid="one-to-one-call-connection-state"]')?.textContent === "connected");
      await page.waitForFunction(() => {
        const remote = document.querySelector('[data-testid="one-to-one-call-remote-video"]');
        const local = document.querySelector('[data-testid="one-to-one-call-local-video"]');
        return remote?.videoWidth > 0 && local?.videoWidth > 0;
      });
      assert((await state.textContent()) === "connected", "media connected");
      await page.getByText("Verbunden", { exact: true }).waitFor();
      const published = await page.evaluate(() => window.live.published.join(","));
      assert(published === "main:audio+video,audio,video", `published: ${published}`);
      await page.getByRole("button", { name: "Mikrofon stummschalten" }).click();
      await page.getByRole("button", { name: "Mikrofon einschalten" }).waitFor();
      await page.screenshot({ path: join(results, "call-stage-connected.png") });
      await page.getByTestId("one-to-one-call-end").click();
      await page.getByText("Anruf beendet", { exact: true }).waitFor();
      const live = JSON.parse(await page.evaluate(() => JSON.stringify(window.live)));
      assert(JSON.stringify(live.offerActions) === '["end"]', `offer actions: ${live.offerActions}`);
      assert(calls.paths().includes("POST /v1/call-control/calls/call_live/end"), `requests: ${calls.paths().join(", ")}`);
      assert(live.disposed >= 1, "the media client was disposed");
      assert(problems.length === 0, `page errors: ${problems.join("; ")}`);
    } finally {
      await context.close();
      await calls.close();
    }
  });
  await workspaceAreaChecks({ browser, base, results, check, assert, fakeShell });
  await channelPaneChecks({ openPage, check, assert, results });
  await notificationChecks({ browser, base, results, check, assert, fakeShell });
  await grantsCalendarChecks({ check, openPage, assert, results, join, sizes });
  await chatsAreaChecks({ openPage, check, assert, results });
  await workspaceTasksChecks({ check, openPage, assert, results, join, sizes });
  await windowedListChecks({ check, openPage, assert, sizes, base, browser });
  await meetingsChecks({ openPage, check, assert, results });
  await appLayoutChecks({ openPage, check, assert, results });
  await malformedRecordChecks({ openPage, check, assert, results });
  await sessionUserChecks({ openPage, check, assert, results, sizes });
  await meetingRoomChecks({ browser, base, results, check, assert, fakeShell });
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
