// The meeting room in the real program against the fake workspace API: preparing shows WebKit's mock
// camera and the system-output note; joining loads the kit from the app's assets and ends in a plain
// failure with the kit's own text, never a faked connection.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome } from "./lib/app.mjs";
import { signedInBus } from "./lib/signin.mjs";
import { clickButton as click } from "./lib/workspace.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";
import { installFakeWorkspaceApi } from "../fakes/fake_workspace_api.mjs";

const WS = "ws-meet-e2e";
const USER = "u-e2e";
// The kit refuses in English; the German room says it in German.
const kitText = "Die Medien für Videoanrufe sind in dieser Desktop-Version nicht verfügbar.";
let platform;
let app;
let bus;

before(async () => {
  platform = await startFakePlatform();
});
after(async () => {
  await app?.stop();
  await platform?.close();
  await bus?.stop();
});

function installMeeting() {
  const api = installFakeWorkspaceApi(platform, { workspaceId: WS, userId: USER });
  const M = `${api.root}/meetings`;
  const me = { membershipId: `m-${USER}`, workspaceId: WS, userId: USER, displayName: "E2E Owner", role: "owner", status: "active", authorizationVersion: 1 };
  const summary = { workspaceId: WS, name: "Meeting E2E", slug: "meeting", role: "owner", createdAtUtc: "", updatedAtUtc: "" };
  const json = (value) => ({ status: 200, json: value });
  platform.on("GET", "/api/workspaces/v1", json({ items: [summary], canCreate: false }));
  platform.on("GET", `${api.root}/bootstrap`, json({ workspace: summary, currentMembership: me, members: [me], capabilities: [], serverTimeUtc: new Date().toISOString() }));
  platform.on("GET", `${api.root}/channels`, json({ items: [] }));
  platform.on("GET", `${api.root}/invitations`, json({ items: [] }));
  const now = Date.now();
  const meeting = {
    meetingId: "mtg-e2e", title: "Wochenrunde", description: "", status: "live",
    startsAtUtc: new Date(now - 600_000).toISOString(), endsAtUtc: new Date(now + 3_600_000).toISOString(),
    organizerMembershipId: me.membershipId, channelId: null, channelScoped: false, lobbyEnabled: false,
  };
  platform.on("GET", `${M}/window`, json({ items: [meeting] }));
  platform.on("GET", `${M}/mtg-e2e`, json(meeting));
  platform.on("GET", `${M}/mtg-e2e/participants`, json({ items: [{ membershipId: me.membershipId, role: "organizer", response: "accepted" }] }));
  platform.on("GET", `${M}/mtg-e2e/recordings`, json({ items: [] }));
  platform.on("GET", `${M}/mtg-e2e/breakouts`, json({ rooms: [], assignments: [] }));
  platform.on("POST", `${M}/mtg-e2e/join-authority`, () => json({
    meetingId: "mtg-e2e", roomId: "room-e2e", token: "media-token-1",
    expiresAtUtc: new Date(Date.now() + 3_600_000).toISOString(),
    roomSessionEndpoint: "https://media.quorin.app/rooms/room-e2e/session",
    role: "publisher", mediaPermissions: ["send-audio", "send-video", "send-screen"],
  }));
  return { M };
}

const clickButton = (text, scope) => click(app, text, scope);
const room = () =>
  app.execute(`const room = document.querySelector(".workspace-meeting-room");
    if (!room) return null;
    const preview = room.querySelector(".workspace-meeting-preview video");
    const camera = room.querySelector('select[aria-label="Kamera auswählen"]');
    return JSON.stringify({
      phase: room.dataset.phase,
      // textContent needs no layout of the playing preview.
      text: room.textContent,
      previewWidth: preview && !preview.hidden ? preview.videoWidth : 0,
      cameras: camera ? [...camera.options].map((o) => o.textContent) : [],
      kit: document.querySelector('script[data-workspace-meeting-runtime="true"]')?.getAttribute("src") ?? null,
    });`).then((value) => (value ? JSON.parse(value) : null));

test("preparing shows the mock camera; joining fails plainly with the kit's text and offers a new attempt", async (t) => {
  const home = makeHome();
  t.after(() => rmSync(home.HOME, { recursive: true, force: true }));
  bus = await signedInBus(platform, home, { userId: USER, name: "meeting" });
  const { M } = installMeeting();
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  app = await startApp({ home, args: [`quorin://workspace/${WS}/meetings/mtg-e2e`], env: { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: file }, timeoutMs: 30_000 });

  // Each click counts as done once the page shows its effect, so a stalled answer never clicks twice.
  await app.waitFor(async () => (await room()) !== null || (await clickButton("Beitreten")), { what: "the join button of the live meeting", timeoutMs: 30_000 });
  await app.waitFor(async () => (await room())?.phase === "preview", { what: "the room's preview", timeoutMs: 15_000 });
  // Reads retry: a script call can stall while WebKit starts its capture devices.
  const preview = await app.waitFor(() => room(), { what: "the preview" });
  assert.match(preview.text, /Bereit für das Meeting\?/);
  assert.match(preview.text, /Diese Desktop-Laufzeit kann Audio und Video der anderen Teilnehmer nicht übertragen\./);
  assert.match(preview.text, /Live-Spracherkennung wird von dieser Desktop-Laufzeit nicht unterstützt\./);
  assert.equal(platform.count("POST", `${M}/mtg-e2e/join-authority`), 1);

  await app.waitFor(async () => (await room())?.text.includes("Kamera an") || (await clickButton("Mikrofon und Kamera vorbereiten")), { what: "the prepare button" });
  await app.waitFor(async () => (await room())?.previewWidth > 0, { what: "the mock camera in the preview", timeoutMs: 15_000 });
  const prepared = await app.waitFor(() => room(), { what: "the prepared room" });
  assert.ok(prepared.cameras.length >= 1 && prepared.cameras.every((label) => label.trim()), `cameras: ${prepared.cameras}`);
  assert.match(prepared.text, /Audioausgabe über das Systemgerät/);
  assert.match(prepared.text, /Kamera an/);

  await app.waitFor(async () => (await room())?.phase !== "preview" || (await clickButton("Jetzt beitreten")), { what: "the enabled join button" });
  await app.waitFor(async () => (await room())?.phase === "failed", { what: "the failed join", timeoutMs: 15_000 });
  const failed = await app.waitFor(() => room(), { what: "the failed room" });
  assert.match(failed.text, /Verbindung fehlgeschlagen/);
  assert.ok(failed.text.includes(kitText), failed.text);
  assert.match(failed.text, /Erneut verbinden/);
  assert.equal(failed.kit, "/call/vendor/videoclient-full.js");
  // The local camera stays for the next attempt.
  assert.ok(failed.previewWidth > 0);

  // As above, a script call can stall while the capture devices are in use: the bounds allow for it.
  await app.waitFor(async () => (await room()) === null || (await clickButton("Verlassen", ".workspace-meeting-room")), { what: "the leave button", timeoutMs: 30_000 });
  await app.waitFor(async () => (await room()) === null, { what: "the room closed", timeoutMs: 15_000 });
});
