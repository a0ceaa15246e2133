// Browser checks of the workspace meetings area in the real page over the fake shell's workspace API:
// the month overview, the schedule dialog and the details panel of a live meeting, in both themes and
// two window sizes.
import { join } from "node:path";

const root = "/api/workspaces/v1";
const W = `${root}/ws-meet`;
const M = `${W}/meetings`;
const minute = 60_000;
const day = 86_400_000;
const workspace = { workspaceId: "ws-meet", name: "Stadtwerke Nord", slug: "nord", role: "owner", createdAtUtc: "2026-01-05T09:00:00Z", updatedAtUtc: "2026-01-05T09:00:00Z" };
const person = (membershipId, displayName, role = "member") => ({
  membershipId, workspaceId: "ws-meet", userId: `user-${membershipId}`, displayName, role, status: "active", authorizationVersion: 1,
});
const members = [
  person("m-1", "Anna Keller", "owner"),
  person("m-2", "Ben Ortiz"),
  person("m-3", "Cleo Brandt"),
  person("m-4", "Dario Fux"),
  person("m-5", "Eva Lindqvist"),
  person("m-6", "Farid Nasser", "guest"),
];

function routes(now) {
  const at = (offset) => new Date(now + offset).toISOString();
  const meeting = (meetingId, title, status, start, length, extra = {}) => ({
    meetingId, title, description: "", status, startsAtUtc: at(start), endsAtUtc: at(start + length),
    organizerMembershipId: "m-1", channelId: null, channelScoped: false, lobbyEnabled: false, ...extra,
  });
  const live = meeting("m-live", "Wochenplanung Netzbetrieb", "live", -20 * minute, 60 * minute, {
    description: "Stand der Wartung am Umspannwerk und Verteilung der Bereitschaft.",
    channelId: "ch-1",
    channelScoped: true,
    lobbyEnabled: true,
  });
  const meetings = [
    live,
    meeting("m-review", "Design-Review Kundenportal", "scheduled", day + 2 * 3_600_000, 45 * minute, { organizerMembershipId: "m-2" }),
    meeting("m-kunde", "Kundentermin Nord", "scheduled", 3 * day, 30 * minute, { lobbyEnabled: true }),
    meeting("m-retro", "Retrospektive Sprint 12", "ended", -day, 60 * minute),
    meeting("m-budget", "Budgetrunde", "cancelled", -2 * day, 30 * minute),
  ];
  const row = (membershipId, role, response, extra = {}) => ({ membershipId, role, response, admissionStatus: "admitted", ...extra });
  const answer = (value) => ({ answer: value });
  return {
    [`GET ${root}`]: answer({ items: [workspace], canCreate: true, pendingInvitations: [] }),
    [`GET ${W}/bootstrap`]: answer({ workspace, currentMembership: members[0], members, capabilities: ["members.invite"], serverTimeUtc: at(0) }),
    [`GET ${W}/teams`]: answer({ items: [{ teamId: "t-1", name: "Betrieb", isDefault: true }] }),
    [`GET ${W}/channels`]: answer({ items: [{ channelId: "ch-1", workspaceId: "ws-meet", teamId: "t-1", name: "netzbetrieb", kind: "channel" }] }),
    [`GET ${W}/activity/presence`]: answer({ items: [{ membershipId: "m-1", availability: "online" }] }),
    [`PUT ${W}/activity/presence`]: answer(null),
    [`POST ${W}/realtime-session`]: { error: "[workspace-http-status:503] Echtzeit nicht verfügbar." },
    [`GET ${M}/window`]: answer({ items: meetings }),
    [`GET ${M}/m-live/participants`]: answer({
      items: [
        row("m-1", "organizer", "accepted"),
        row("m-2", "presenter", "accepted", { handRaisedAtUtc: at(-2 * minute) }),
        row("m-3", "attendee", "tentative"),
        row("m-4", "attendee", "pending", { admissionStatus: "waiting" }),
        row("m-5", "attendee", "declined", { admissionStatus: "notRequired" }),
      ],
    }),
    [`GET ${M}/m-live/recordings`]: answer({ items: [{ recordingId: "rec-1", status: "available" }, { recordingId: "rec-2", status: "processing" }] }),
    [`GET ${M}/m-live/breakouts`]: answer({
      rooms: [
        { breakoutRoomId: "br-1", name: "Schaltplan", status: "open", version: 2 },
        { breakoutRoomId: "br-2", name: "Bereitschaft", status: "draft", version: 1 },
      ],
      assignments: [{ membershipId: "m-3", breakoutRoomId: "br-1" }],
    }),
  };
}

export async function meetingsChecks({ openPage, check, assert, results }) {
  const overflow = (page) => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);

  for (const theme of ["light", "dark"]) {
    for (const size of [{ width: 1440, height: 900 }, { width: 420, height: 640 }]) {
      const tag = `${theme}-${size.width}x${size.height}`;
      await check(`meetings ${tag}: overview, schedule dialog, details panel`, async () => {
        const { context, page, problems } = await openPage({ shell: { signedIn: true, workspaceRoutes: routes(Date.now()) }, theme, size });
        await page.getByLabel("Quorin Kontext").selectOption("ws-meet");
        await page.locator('section.workspace-shell[data-workspace-id="ws-meet"]').waitFor();
        await page.locator(".dock-item", { hasText: "Meetings" }).click();
        await page.locator('section.workspace-shell[data-workspace-area="meetings"]').waitFor();
        const area = page.locator(".workspace-meetings");
        await area.getByRole("region", { name: "Aktuelle Meetings" }).getByText("Wochenplanung Netzbetrieb").waitFor();
        await area.getByRole("region", { name: "Vergangene Meetings" }).getByText("Storniert").waitFor();
        assert((await area.getByRole("region", { name: "Anstehend" }).getByRole("article").count()) === 2, "two upcoming meetings");
        assert((await overflow(page)) <= 0, "the overview overflows");
        await page.screenshot({ path: join(results, `meetings-overview-${tag}.png`) });

        await area.getByRole("button", { name: "Termin planen" }).click();
        const dialog = page.getByRole("dialog", { name: "Termin planen" });
        await dialog.getByPlaceholder("Meeting-Titel").fill("Abstimmung Netzausbau");
        await dialog.getByLabel("Wiederholung").selectOption("weekly");
        await dialog.getByText("Viele Einladungen können die maximale Serienlänge reduzieren.", { exact: false }).waitFor();
        await dialog.locator(".quorin-meeting-invite-field select").selectOption("m-3");
        await dialog.getByRole("button", { name: "Hinzufügen" }).click();
        await dialog.getByRole("button", { name: "Cleo Brandt ×" }).waitFor();
        const box = await dialog.boundingBox();
        assert(box && box.x >= 0 && box.x + box.width <= size.width + 1, "the dialog fits the window");
        await page.screenshot({ path: join(results, `meetings-schedule-${tag}.png`) });
        await dialog.getByRole("button", { name: "Schließen" }).click();
        await dialog.waitFor({ state: "detached" });

        await area.getByRole("button", { name: "Wochenplanung Netzbetrieb" }).click();
        const panel = page.getByRole("complementary", { name: "Meeting-Details" });
        await panel.getByText("Ben Ortiz · Präsentator · Zugesagt · Zugelassen").waitFor();
        await panel.getByRole("button", { name: "Zulassen" }).waitFor();
        await panel.getByText("Schaltplan · Offen").waitFor();
        await panel.getByText("Aufzeichnung verfügbar").waitFor();
        // The live meeting's people: three of the four who did not decline, and the rest as a number.
        await area.getByText("4 Teilnehmende").waitFor();
        assert((await area.locator(".quorin-meeting-avatars").innerText()).replace(/\s+/g, " ").trim() === "AK BO CB +1", "badges");
        assert((await overflow(page)) <= 0, "the details panel overflows");
        // The area's own controls, not the browser's: rounded bordered buttons and fields, and each
        // participant chip keeps its actions together on one line.
        const look = await area.evaluate((el) => ({
          plain: [...el.querySelectorAll("button, select, input")]
            .filter((c) => c.getBoundingClientRect().width > 0 && !c.classList.contains("quorin-meeting-title"))
            .filter((c) => parseFloat(getComputedStyle(c).borderTopLeftRadius) < 7)
            .map((c) => c.textContent || c.getAttribute("aria-label")),
          split: [...el.querySelectorAll("ul.workspace-meeting-chips .workspace-meeting-chip-actions")]
            .filter((a) => a.getBoundingClientRect().height > 32)
            .map((a) => a.closest("li").textContent),
        }));
        assert(look.plain.length === 0 && look.split.length === 0, `controls: ${JSON.stringify(look)}`);
        await panel.scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(results, `meetings-details-${tag}.png`) });
        const unexpected = problems.filter((p) => !p.includes("404") && !p.includes("503"));
        assert(unexpected.length === 0, `console: ${unexpected.join("; ")}`);
        await context.close();
      });
    }
  }
}
