// Browser checks of the meeting room (fixture meeting-room.html): Chromium's fake camera, the kit's test
// double at the kit's own path, the fake shell; screenshots in both themes and at a wide and a narrow size.
import { join } from "node:path";

const W = "/api/workspaces/v1/ws-1";
const M = `${W}/meetings/mtg-1`;
const workspace = { workspaceId: "ws-1", name: "Atelier Nord", slug: "atelier", role: "owner", createdAtUtc: "", updatedAtUtc: "" };
const person = (membershipId, displayName, role) => ({ membershipId, workspaceId: "ws-1", userId: `u-${membershipId}`, displayName, role, status: "active", authorizationVersion: 1 });
const members = [person("m-own", "Olga Owner", "owner"), person("m-b", "Bea Berg", "member"), person("m-c", "Carl Chen", "member")];
const harness = (theme) => ({
  theme,
  membershipId: "m-own",
  bootstrap: { workspace, currentMembership: members[0], members, capabilities: [], serverTimeUtc: "" },
  participants: [
    { membershipId: "m-own", role: "organizer", response: "accepted" },
    { membershipId: "m-b", role: "presenter", response: "accepted", handRaisedAtUtc: "2026-12-16T09:00:00Z" },
    { membershipId: "m-c", role: "attendee", response: "pending", admissionStatus: "waiting" },
  ],
  recordings: [{ recordingId: "rec-1", status: "recording" }],
  routes: {
    [`GET ${M}/transcriptions/active`]: { active: { transcriptionId: "tr-1", language: "de", startedAtUtc: new Date().toISOString() } },
    [`GET ${M}/transcriptions/tr-1/segments?limit=250`]: {
      items: [
        { segmentId: "s3", speakerMembershipId: "m-b", text: "Die Folien zeigen das dritte Quartal." },
        { segmentId: "s2", speakerMembershipId: "m-own", text: "Bea, zeigst du uns die Zahlen?" },
        { segmentId: "s1", speakerMembershipId: "m-own", text: "Willkommen zur Quartalsplanung." },
      ],
    },
  },
});
// What the kit's path serves: the double that the fixture page keeps ready.
const kitDouble = "window.VideoClient = window.__videoClientDouble.Kit;";

export async function meetingRoomChecks({ browser, base, results, check, assert, fakeShell }) {
  const sizes = [
    { width: 1440, height: 900 },
    { width: 420, height: 640 },
  ];
  for (const theme of ["light", "dark"]) {
    for (const size of sizes) {
      const tag = `${theme}-${size.width}x${size.height}`;
      await check(`meeting room ${tag}: preview, devices, join, a remote screen, captions without speech recognition`, async () => {
        const context = await browser.newContext({ viewport: size, colorScheme: theme });
        const page = await context.newPage();
        const problems = [];
        const kitRequests = [];
        const dialogs = [];
        page.on("dialog", (dialog) => {
          dialogs.push(dialog.message());
          void dialog.accept();
        });
        page.on("pageerror", (error) => problems.push(String(error)));
        page.on("console", (message) => message.type() === "error" && problems.push(message.text()));
        try {
          await page.route("**/call/vendor/videoclient-full.js", (route) => {
            kitRequests.push(route.request().url());
            return route.fulfill({ status: 200, contentType: "text/javascript", body: kitDouble });
          });
          await page.addInitScript(`window.__fakeShellConfig = ${JSON.stringify({ signedIn: true })};`);
          await page.addInitScript(fakeShell);
          // This desktop build has no speech recognition; Chromium would offer one.
          await page.addInitScript("delete window.SpeechRecognition; delete window.webkitSpeechRecognition;");
          await page.addInitScript(`window.__meetingHarness = ${JSON.stringify(harness(theme))};`);
          await page.goto(`${base}fixtures/meeting-room.html`, { waitUntil: "load" });
          const room = page.getByRole("dialog", { name: "Quartalsplanung" });
          await room.waitFor();
          assert((await room.getAttribute("data-phase")) === "preview", "opens in preview");
          await page.getByText("Live-Spracherkennung wird von dieser Desktop-Laufzeit nicht unterstützt.").waitFor();

          await page.getByRole("button", { name: "Mikrofon und Kamera vorbereiten" }).click();
          await page.waitForFunction(() => document.querySelector(".workspace-meeting-preview video")?.videoWidth > 0);
          const cameras = await page.getByRole("combobox", { name: "Kamera auswählen" }).locator("option").allTextContents();
          assert(cameras.length >= 1 && cameras.every((c) => c.trim()), `cameras: ${cameras}`);
          await page.getByRole("combobox", { name: "Mikrofon auswählen" }).waitFor();
          await page.getByRole("button", { name: "Jetzt beitreten" }).waitFor();
          assert(!(await overflows(page)), "the pre-join screen fits the window");
          await page.screenshot({ path: join(results, `meeting-prejoin-${tag}.png`) });

          await page.getByRole("button", { name: "Jetzt beitreten" }).click();
          await page.getByText("Sicher verbunden").waitFor();
          const published = await page.evaluate(() => window.__meeting.published().join(","));
          assert(published === "main:audio+video,audio,video", `published: ${published}`);
          assert(kitRequests.length === 1, `kit loaded once: ${kitRequests.length}`);
          await page.getByText("Du bist im Raum").waitFor();

          await page.evaluate(() => window.__meeting.addRemoteScreen());
          await page.getByText("3 im Raum").waitFor();
          const stage = page.locator(".workspace-meeting-stage");
          assert((await stage.getAttribute("data-layout")) === "focus", "a remote screen forces the focus layout");
          await page.getByRole("button", { name: "Bea Berg fokussieren" }).first().waitFor();
          await page.locator('.workspace-meeting-tile[data-kind="screen"] button').click();
          await page.waitForFunction(() => {
            const video = document.querySelector('.workspace-meeting-tile[data-kind="screen"] video');
            return video?.videoWidth > 0 && video.closest("figure")?.dataset.focused === "true";
          });
          const overlay = page.locator(".workspace-live-captions");
          await overlay.getByText("Die Folien zeigen das dritte Quartal.").waitFor();
          const lines = await overlay.locator("p").allTextContents();
          assert(lines.length === 3 && lines[0].startsWith("Olga Owner"), `overlay: ${lines.join(" | ")}`);

          await page.getByRole("button", { name: /^Eigene Sprache freigeben\b/ }).click();
          await page.getByRole("alert").getByText("Live-Spracherkennung wird von dieser Desktop-Laufzeit nicht unterstützt.").waitFor();
          assert(dialogs.length === 1 && dialogs[0].startsWith("Nur dein eigenes Mikrofon"), `consent: ${dialogs}`);
          await page.getByRole("button", { name: "Fehler schließen" }).click();
          await page.getByRole("button", { name: /^Teilnehmer anzeigen\b/ }).click();
          const panel = page.getByRole("complementary", { name: "Teilnehmer" });
          await panel.getByText("Olga Owner (du)").waitFor();
          await panel.getByRole("button", { name: "Carl Chen zulassen" }).waitFor();
          await panel.getByText("Teilnehmer 1").waitFor();
          assert(!(await overflows(page)), "the stage fits the window");
          await page.screenshot({ path: join(results, `meeting-stage-${tag}.png`) });

          await page.getByRole("button", { name: "Meeting verlassen" }).click();
          await page.getByText("Raum verlassen").waitFor();
          const left = await page.evaluate(() => window.__meeting.left);
          assert(left === 1, `left once: ${left}`);
          assert(problems.length === 0, `page errors: ${problems.join("; ")}`);
        } finally {
          await context.close();
        }
      });
    }
  }
}

function overflows(page) {
  return page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
}
