// The meetings area in the real program against the fake workspace API, opened on a meeting link:
// "Kalender" exports the meeting's calendar file under the lease and hands it to the opener; "Jetzt
// starten" creates a meeting and asks for its join authority, both under the lease.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { basename, join } from "node:path";
import { startApp, makeHome } from "./lib/app.mjs";
import { signedInBus } from "./lib/signin.mjs";
import { clickButton } from "./lib/workspace.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";
import { installFakeWorkspaceApi } from "../fakes/fake_workspace_api.mjs";

const WS = "ws-meet-e2e";
const USER = "u-meet";
const uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
const calendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:m-plan\r\nSUMMARY:Planungsrunde\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
let platform;
let bus;
let app;

before(async () => {
  platform = await startFakePlatform();
});
after(async () => {
  await app?.stop();
  await platform?.close();
  await bus?.stop();
});

function installMeetings() {
  const api = installFakeWorkspaceApi(platform, { workspaceId: WS, userId: USER });
  const M = `${api.root}/meetings`;
  const membershipId = `m-${USER}`;
  const json = (value) => ({ status: 200, json: value });
  const hour = 3_600_000;
  const record = (meetingId, title, status, start, end) => ({
    meetingId, title, description: "", status, startsAtUtc: start, endsAtUtc: end, organizerMembershipId: membershipId,
    channelId: null, channelScoped: false, lobbyEnabled: false,
  });
  const now = Date.now();
  const meetings = [record("m-plan", "Planungsrunde", "scheduled", new Date(now + hour).toISOString(), new Date(now + 2 * hour).toISOString())];
  platform.on("GET", `${M}/window`, () => json({ items: meetings }));
  platform.on("GET", `${M}/m-plan`, json(meetings[0]));
  for (const id of ["m-plan", "m-now"]) {
    platform.on("GET", `${M}/${id}/participants`, json({ items: [{ membershipId, role: "organizer", response: "accepted", admissionStatus: "notRequired" }] }));
    platform.on("GET", `${M}/${id}/recordings`, json({ items: [] }));
    platform.on("GET", `${M}/${id}/breakouts`, json({ rooms: [], assignments: [] }));
  }
  platform.on("GET", `${M}/m-plan/calendar.ics`, { status: 200, headers: { "content-type": "text/calendar" }, body: calendar });
  platform.on("POST", M, (req) => {
    const body = JSON.parse(req.body);
    const created = record("m-now", body.title, "live", body.startsAtUtc, body.endsAtUtc);
    meetings.push(created);
    return { status: 201, json: created };
  });
  platform.on("POST", `${M}/m-now/join-authority`, json({
    meetingId: "m-now", roomId: "room-now", token: "media-token-1", expiresAtUtc: new Date(now + hour).toISOString(),
    roomSessionEndpoint: "https://media.quorin.test/rooms/room-now/session", role: "publisher", mediaPermissions: ["send-audio", "send-video"],
  }));
  const sent = (method, path) => platform.requests.filter((r) => r.method === method && r.path === path);
  return { api, M, sent };
}

test("meetings: Kalender hands the exported file to the opener; Jetzt starten creates and joins under the lease", async () => {
  const home = makeHome();
  bus = await signedInBus(platform, home, { userId: USER, name: "meetings" });
  const { api, M, sent } = installMeetings();
  // The calendar file lands in the test's own temporary folder, removed with its HOME.
  const tmp = join(home.HOME, "tmp");
  mkdirSync(tmp, { mode: 0o700 });
  app = await startApp({
    home,
    args: [`quorin://workspace/${WS}/meetings/m-plan`],
    env: { ...bus.env, TMPDIR: tmp, QUORIN_DESKTOP_TEST_PLATFORM: platform.writePlatformFile(join(home.HOME, "test-platform.json")) },
    timeoutMs: 30_000,
  });
  const lease = () => `Bearer ${api.usedLeases().at(-1)}`;

  // The linked meeting's details panel; its calendar export: a GET under the lease, the file in the
  // temporary folder, the opener.
  await app.waitFor(() => clickButton(app, "Kalender", ".quorin-meeting-inspector"), { what: "the linked meeting's details", timeoutMs: 30_000 });
  const [opened] = await app.waitFor(() => app.openedUrls().length > 0 && app.openedUrls(), { what: "the opener log", timeoutMs: 20_000 });
  assert.match(basename(opened), new RegExp(`^quorin-meeting-${uuid}\\.ics$`));
  assert.ok(opened.startsWith(`${tmp}/`), opened);
  assert.equal(readFileSync(opened, "utf8"), calendar);
  const [exported] = sent("GET", `${M}/m-plan/calendar.ics`);
  assert.equal(exported.headers.authorization, lease());
  assert.equal(exported.headers.accept, "text/calendar");

  // "Jetzt starten": the create request, then the join authority with an empty body. (The host writes
  // the body's members in name order; the page's order is checked in the area's unit test.)
  const before = Date.now();
  await app.waitFor(() => clickButton(app, "Jetzt starten"), { what: "the start button" });
  const [joinRequest] = await app.waitFor(() => sent("POST", `${M}/m-now/join-authority`).length && sent("POST", `${M}/m-now/join-authority`), {
    what: "the join-authority request",
    timeoutMs: 20_000,
  });
  const [create] = sent("POST", M);
  assert.equal(create.headers.authorization, lease());
  assert.equal(joinRequest.headers.authorization, lease());
  assert.equal(joinRequest.body, "{}");
  const body = JSON.parse(create.body);
  assert.match(body.clientRequestId, new RegExp(`^${uuid}$`));
  assert.deepEqual(
    { ...body, startsAtUtc: "s", endsAtUtc: "e", clientRequestId: "id" },
    {
      title: "Besprechung", description: "", startsAtUtc: "s", endsAtUtc: "e", visibility: "workspace", channelId: null, channelScoped: false,
      startImmediately: true, recurrence: null, participantMembershipIds: [], lobbyEnabled: false, clientRequestId: "id",
    },
  );
  const start = Date.parse(body.startsAtUtc);
  assert.ok(start >= before - 1000, `start ${body.startsAtUtc}`);
  assert.equal(Date.parse(body.endsAtUtc) - start, 3_600_000);
  // The join decided on fresh participants, after the create.
  const participants = platform.requests.findIndex((r) => r.method === "GET" && r.path === `${M}/m-now/participants`);
  assert.ok(participants > platform.requests.indexOf(create) && participants < platform.requests.indexOf(joinRequest), "fresh participants before the join");
});
