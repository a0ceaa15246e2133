import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "../i18n/locale";
import { installFakeShell } from "../test/fakeShell";
import { membership as member, workspaceValue } from "../test/workspaceValue";
import { WorkspaceContextProvider } from "../workspace/WorkspaceProvider";
import type { WorkspaceBootstrap } from "../workspace/types";
import { WorkspaceMeetings } from "./WorkspaceMeetings";
import { meetingMonthKey } from "./model";
import { meetingRoomView, type MeetingRoomProps } from "./room";

const base = "/api/workspaces/v1/ws-1/meetings";
const hour = 3_600_000;

function meeting(id: string, over: Record<string, unknown> = {}) {
  const now = Date.now();
  return {
    meetingId: id,
    title: `Meeting ${id}`,
    description: "",
    status: "scheduled",
    startsAtUtc: new Date(now + 5 * 60_000).toISOString(),
    endsAtUtc: new Date(now + hour).toISOString(),
    organizerMembershipId: "mem-me",
    channelId: null,
    channelScoped: false,
    lobbyEnabled: false,
    ...over,
  };
}

const authority = (meetingId: string, token = "tok-1", breakoutRoomId?: string) => ({
  meetingId,
  roomId: "room-1",
  breakoutRoomId,
  token,
  expiresAtUtc: new Date(Date.now() + hour).toISOString(),
  roomSessionEndpoint: "https://media.calls.quorin.app/room-1",
  role: "publisher",
  mediaPermissions: ["send-audio"],
});

type Route = [method: string, pattern: RegExp, answer: unknown | ((body: unknown, path: string) => unknown)];

interface Setup {
  role?: string;
  routes?: Route[];
  channel?: { channelId: string; name: string };
  meetings?: unknown[];
  /** Whether the own membership is in the bootstrap's member list. */
  listed?: boolean;
}

function setup({ role = "member", routes = [], channel, meetings = [], listed = true }: Setup = {}) {
  const calls: { method: string; path: string; body?: unknown }[] = [];
  const defaults: Route[] = [
    ["GET", /\/window\?/, { items: meetings }],
    ["GET", /\/(participants|recordings)\?limit=100$/, { items: [] }],
    ["GET", /\/breakouts$/, { rooms: [], assignments: [] }],
  ];
  const workspaceRequest = vi.fn(async (method: string, path: string, body?: unknown) => {
    calls.push(body === undefined ? { method, path } : { method, path, body });
    for (const [m, pattern, answer] of [...routes, ...defaults])
      if (m === method && pattern.test(path)) {
        const value = typeof answer === "function" ? await (answer as (b: unknown, p: string) => unknown)(body, path) : answer;
        if (value instanceof Error) throw value;
        return value;
      }
    return null;
  });
  const me = member("mem-me", "Ada Lovelace", role);
  const bootstrap = {
    workspace: { workspaceId: "ws-1", name: "Team" },
    currentMembership: me,
    members: [...(listed ? [me] : []), member("mem-2", "Grace Hopper"), member("mem-3", "Alan Turing")],
    capabilities: [],
    serverTimeUtc: new Date().toISOString(),
  } as unknown as WorkspaceBootstrap;
  const value = workspaceValue({
    activeWorkspace: { workspaceId: "ws-1", name: "Team", role } as never,
    bootstrap,
    channels: [{ channelId: "ch-1", name: "Planung" } as never],
    workspaceRequest: workspaceRequest as never,
  });
  render(
    <LocaleProvider>
      <WorkspaceContextProvider value={value}>
        <WorkspaceMeetings channelContext={channel} highlightedMeetingId={null} />
      </WorkspaceContextProvider>
    </LocaleProvider>,
  );
  const sent = (method: string, pattern: RegExp) => calls.filter((c) => c.method === method && pattern.test(c.path));
  return { calls, sent };
}

/** Clicks a button once it is usable (the first load keeps the area busy). */
async function clickWhenEnabled(name: string) {
  const button = await screen.findByRole("button", { name });
  await waitFor(() => expect(button).toBeEnabled());
  fireEvent.click(button);
}

const listLoads = (sent: ReturnType<typeof setup>["sent"]) => sent("GET", /\/window\?/).length;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("meetings area", () => {
  it("shows a guest no create buttons, but lets them join", async () => {
    setup({ role: "guest", meetings: [meeting("m-1", { organizerMembershipId: "mem-2" })] });
    expect(await screen.findByRole("button", { name: "Beitreten" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Jetzt starten" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Termin planen" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Löschen" })).toBeNull();
  });

  it("starts a channel meeting at once, joins it, and polls only without a room", async () => {
    const created = meeting("m-new", { status: "live", title: "Besprechung · Planung", channelId: "ch-1", channelScoped: true });
    const { sent } = setup({
      channel: { channelId: "ch-1", name: "Planung" },
      meetings: [created],
      routes: [
        ["POST", new RegExp(`^${base}$`), created],
        ["POST", /\/m-new\/join-authority$/, authority("m-new")],
      ],
    });
    await waitFor(() => expect(listLoads(sent)).toBe(1));
    await waitFor(() => expect(screen.getByRole("button", { name: "Jetzt starten" })).toBeEnabled());
    const before = Date.now();
    fireEvent.click(screen.getByRole("button", { name: "Jetzt starten" }));
    await screen.findByRole("button", { name: "Verlassen" });

    const [create] = sent("POST", new RegExp(`^${base}$`));
    const body = create.body as Record<string, unknown>;
    expect(Object.keys(body)).toEqual([
      "title", "description", "startsAtUtc", "endsAtUtc", "visibility", "channelId", "channelScoped",
      "startImmediately", "recurrence", "participantMembershipIds", "lobbyEnabled", "clientRequestId",
    ]);
    expect(body).toMatchObject({
      title: "Besprechung · Planung",
      description: "",
      visibility: "workspace",
      channelId: "ch-1",
      channelScoped: true,
      startImmediately: true,
      recurrence: null,
      participantMembershipIds: [],
      lobbyEnabled: false,
    });
    const start = Date.parse(body.startsAtUtc as string);
    expect(start).toBeGreaterThanOrEqual(before);
    expect(Date.parse(body.endsAtUtc as string) - start).toBe(hour);
    expect(sent("GET", /\/m-new\/participants\?limit=100$/).length).toBeGreaterThan(0);
    expect(sent("POST", /join-authority$/).map((c) => c.body)).toEqual([{}]);
    expect(sent("POST", /lobby/)).toEqual([]);

    const loads = listLoads(sent);
    act(() => vi.advanceTimersByTime(60_000));
    expect(listLoads(sent)).toBe(loads);
    fireEvent.click(screen.getByRole("button", { name: "Verlassen" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Verlassen" })).toBeNull());
    // The poll timer restarts once the room's state has settled.
    for (let tick = 0; tick < 20 && listLoads(sent) === loads; tick += 1)
      await act(async () => {
        vi.advanceTimersByTime(20_000);
      });
    expect(listLoads(sent)).toBeGreaterThan(loads);
  });

  it("started at once while another month is shown, the room opens in the meeting's month", async () => {
    const created = meeting("m-now", { status: "live", title: "Besprechung" });
    const { sent } = setup({
      meetings: [created],
      routes: [
        ["POST", new RegExp(`^${base}$`), created],
        ["POST", /\/m-now\/join-authority$/, authority("m-now")],
      ],
    });
    await clickWhenEnabled("Nächster Monat");
    await waitFor(() => expect(listLoads(sent)).toBe(2));
    await clickWhenEnabled("Jetzt starten");
    expect(await screen.findByRole("button", { name: "Verlassen" })).toBeInTheDocument();
    expect(screen.getByLabelText("Zeitraum")).toHaveValue(meetingMonthKey());
    expect(sent("POST", /join-authority$/)).toHaveLength(1);
    // No later commit of the month change takes the room away again.
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    expect(screen.getByRole("button", { name: "Verlassen" })).toBeInTheDocument();
  });

  it("repeats the request id and first times of a failed immediate start", async () => {
    const failure = "[workspace-http-status:503] Workspace API antwortete mit Status 503.";
    const { sent } = setup({ routes: [["POST", new RegExp(`^${base}$`), () => Promise.reject(failure)]] });
    await waitFor(() => expect(listLoads(sent)).toBe(1));
    await waitFor(() => expect(screen.getByRole("button", { name: "Jetzt starten" })).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: "Jetzt starten" }));
    await waitFor(() => expect(sent("POST", new RegExp(`^${base}$`)).length).toBe(1));
    expect(await screen.findByText("Workspace API antwortete mit Status 503.")).toHaveClass("workspace-error");
    await waitFor(() => expect(screen.getByRole("button", { name: "Jetzt starten" })).toBeEnabled());
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"], now: Date.now() + 20_000 });
    fireEvent.click(screen.getByRole("button", { name: "Jetzt starten" }));
    await waitFor(() => expect(sent("POST", new RegExp(`^${base}$`)).length).toBe(2));
    const [first, second] = sent("POST", new RegExp(`^${base}$`)).map((c) => c.body);
    expect(second).toEqual(first);
  });

  it("refuses an end equal to the start and sends nothing", async () => {
    const { sent } = setup();
    await waitFor(() => expect(listLoads(sent)).toBe(1));
    await waitFor(() => expect(screen.getByRole("button", { name: "Termin planen" })).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: "Termin planen" }));
    const dialog = screen.getByRole("dialog", { name: "Termin planen" });
    fireEvent.change(within(dialog).getByPlaceholderText("Meeting-Titel"), { target: { value: "Review" } });
    fireEvent.change(within(dialog).getByLabelText("Beginn"), { target: { value: "2030-05-02T10:00" } });
    fireEvent.change(within(dialog).getByLabelText("Ende"), { target: { value: "2030-05-02T10:00" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Meeting planen" }));
    expect((await within(dialog).findByText("Die Endzeit muss nach der Startzeit liegen.")).className).toBe("workspace-error");
    expect(sent("POST", /./)).toEqual([]);
  });

  it("schedules with picked participants and moves to the meeting's month", async () => {
    const { sent } = setup({
      routes: [["POST", new RegExp(`^${base}$`), (body: unknown) => meeting("m-7", { startsAtUtc: (body as { startsAtUtc: string }).startsAtUtc })]],
    });
    await waitFor(() => expect(listLoads(sent)).toBe(1));
    await waitFor(() => expect(screen.getByRole("button", { name: "Termin planen" })).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: "Termin planen" }));
    const dialog = screen.getByRole("dialog");
    fireEvent.change(within(dialog).getByPlaceholderText("Meeting-Titel"), { target: { value: "  Review  " } });
    fireEvent.change(within(dialog).getByLabelText("Beginn"), { target: { value: "2030-05-02T10:00" } });
    fireEvent.change(within(dialog).getByLabelText("Ende"), { target: { value: "2030-05-02T11:00" } });
    fireEvent.change(within(dialog).getByLabelText("Teilnehmer"), { target: { value: "mem-3" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Hinzufügen" }));
    fireEvent.change(within(dialog).getByLabelText("Wiederholung"), { target: { value: "weekly" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Meeting planen" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const body = sent("POST", new RegExp(`^${base}$`))[0].body as Record<string, unknown>;
    expect(body).toMatchObject({
      title: "Review",
      startsAtUtc: new Date(2030, 4, 2, 10, 0).toISOString(),
      visibility: "workspace",
      channelId: null,
      channelScoped: false,
      startImmediately: false,
      participantMembershipIds: ["mem-3"],
      recurrence: { frequency: "weekly", interval: 1, count: 4 },
    });
    await waitFor(() => expect(screen.getByLabelText("Zeitraum")).toHaveValue("2030-05"));
    await waitFor(() => expect(sent("GET", /\/window\?/).at(-1)!.path).toContain(encodeURIComponent(new Date(2030, 3, 30, 20).toISOString())));
  });

  it("limits a channel tab to two coming meetings", async () => {
    const now = Date.now();
    const meetings = [
      meeting("gone", { status: "live", endsAtUtc: new Date(now - 5 * hour).toISOString(), startsAtUtc: new Date(now - 6 * hour).toISOString() }),
      meeting("late", { status: "live", endsAtUtc: new Date(now - 3 * hour).toISOString(), startsAtUtc: new Date(now - 4 * hour).toISOString() }),
      ...["a", "b", "c", "d"].map((id) => meeting(id)),
    ];
    setup({ channel: { channelId: "ch-1", name: "Planung" }, meetings });
    const toggle = await screen.findByRole("button", { name: "Alle Termine anzeigen" });
    expect(screen.getAllByRole("article").map((a) => a.id)).toEqual(["workspace-meeting-late", "workspace-meeting-a"]);
    fireEvent.click(toggle);
    expect(screen.getAllByRole("article")).toHaveLength(6);
    expect(screen.getByRole("button", { name: "Weniger anzeigen" })).toBeInTheDocument();
  });

  it("asks before deleting and sends nothing when declined", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const { sent } = setup({ meetings: [meeting("m-1")] });
    await clickWhenEnabled("Löschen");
    expect(confirm).toHaveBeenCalledWith("Meeting löschen und für alle beenden?");
    expect(sent("POST", /./)).toEqual([]);
  });

  it("closes the room before ending the meeting, and shows a failure without the status prefix", async () => {
    let roomOpenAtEnd: boolean | null = null;
    const { sent } = setup({
      meetings: [meeting("m-1", { status: "live" })],
      routes: [
        ["POST", /\/m-1\/join-authority$/, authority("m-1")],
        [
          "POST",
          /\/m-1\/end$/,
          () => {
            roomOpenAtEnd = screen.queryByRole("button", { name: "Verlassen" }) !== null;
            return Promise.reject("[workspace-http-status:409] [meeting_ended] Schon beendet.");
          },
        ],
      ],
    });
    await clickWhenEnabled("Beitreten");
    await screen.findByRole("button", { name: "Verlassen" });
    fireEvent.click(screen.getAllByRole("button", { name: "Beenden" })[0]);
    expect(await screen.findByText("[meeting_ended] Schon beendet.")).toHaveClass("workspace-error");
    expect(roomOpenAtEnd).toBe(false);
    expect((sent("POST", /\/end$/)[0].body as { clientRequestId: string }).clientRequestId).toMatch(/^[0-9a-f-]{36}$/);
    // Ending again retries the same change with the same id.
    await clickWhenEnabled("Beenden");
    await waitFor(() => expect(sent("POST", /\/end$/)).toHaveLength(2));
    const [first, second] = sent("POST", /\/end$/).map((c) => (c.body as { clientRequestId: string }).clientRequestId);
    expect(second).toBe(first);
  });
});

describe("meeting details and joining", () => {
  const participants = (rows: unknown[]): Route => ["GET", /\/m-1\/participants\?limit=100$/, { items: rows }];

  it("opens the panel of a declined meeting instead of joining", async () => {
    const { sent } = setup({
      meetings: [meeting("m-1", { lobbyEnabled: true })],
      routes: [participants([{ membershipId: "mem-me", role: "attendee", response: "declined" }])],
    });
    await clickWhenEnabled("Beitreten");
    expect(await screen.findByText("Error: Bitte sage dem Termin zuerst zu.")).toBeInTheDocument();
    expect(screen.getByRole("complementary", { name: "Meeting-Details" })).toBeInTheDocument();
    expect(sent("POST", /./)).toEqual([]);
  });

  it("offers removal for other participants only, never for the organizer or the user", async () => {
    setup({
      role: "admin",
      meetings: [meeting("m-1", { lobbyEnabled: true, organizerMembershipId: "mem-2" })],
      routes: [
        participants([
          { membershipId: "mem-2", role: "organizer", response: "accepted", admissionStatus: "admitted" },
          { membershipId: "mem-me", role: "attendee", response: "accepted", admissionStatus: "admitted" },
          { membershipId: "mem-3", role: "attendee", response: "pending", admissionStatus: "waiting" },
        ]),
      ],
    });
    fireEvent.click(await screen.findByRole("button", { name: "Meeting m-1" }));
    const panel = await screen.findByRole("complementary", { name: "Meeting-Details" });
    await within(panel).findByText(/Alan Turing · Teilnehmer · Offen · Wartet/);
    expect(within(panel).getByRole("button", { name: "Alan Turing entfernen" })).toBeInTheDocument();
    expect(within(panel).getByRole("button", { name: "Zulassen" })).toBeInTheDocument();
    expect(within(panel).queryByRole("button", { name: "Ada Lovelace entfernen" })).toBeNull();
    expect(within(panel).queryByRole("button", { name: "Grace Hopper entfernen" })).toBeNull();
  });

  it("keeps a waiting participant in the lobby without a request", async () => {
    const { sent } = setup({
      meetings: [meeting("m-1", { lobbyEnabled: true })],
      routes: [participants([{ membershipId: "mem-me", role: "attendee", response: "accepted", admissionStatus: "waiting" }])],
    });
    await clickWhenEnabled("Beitreten");
    expect(await screen.findByText("Du wartest im Warteraum auf die Freigabe.")).toBeInTheDocument();
    expect(sent("POST", /./)).toEqual([]);
  });

  it.each([
    ["waiting", false],
    ["admitted", true],
  ])("asks the lobby without an own row; answer %s", async (answer, joins) => {
    const { sent } = setup({
      meetings: [meeting("m-1", { lobbyEnabled: true, organizerMembershipId: "mem-2" })],
      routes: [
        ["POST", /\/m-1\/lobby\/request$/, { admissionStatus: answer }],
        ["POST", /\/m-1\/join-authority$/, authority("m-1")],
      ],
    });
    await waitFor(() => expect(listLoads(sent)).toBe(1));
    await clickWhenEnabled("Beitreten");
    await waitFor(() => expect(sent("POST", /lobby\/request$/)).toHaveLength(1));
    if (joins) await screen.findByRole("button", { name: "Verlassen" });
    else {
      await screen.findByText("Du wartest im Warteraum auf die Freigabe.");
      await waitFor(() => expect(listLoads(sent)).toBe(2));
    }
    expect(sent("POST", /join-authority$/)).toHaveLength(joins ? 1 : 0);
  });

  it("refuses an untrusted recording address and opens a trusted one outside the app", async () => {
    const shell = installFakeShell({ quorin_open_external_url: null });
    const opened = () => shell.callsOf("quorin_open_external_url").map((c) => c.args);
    let plan: Record<string, unknown> = {};
    setup({
      meetings: [meeting("m-1")],
      routes: [
        ["GET", /\/m-1\/recordings\?limit=100$/, { items: [{ recordingId: "rec-1", status: "available" }] }],
        ["POST", /\/recordings\/rec-1\/download-plan$/, () => plan],
      ],
    });
    fireEvent.click(await screen.findByRole("button", { name: "Meeting m-1" }));
    const download = await screen.findByRole("button", { name: "Laden" });
    const good = {
      recordingId: "rec-1",
      downloadUrl: "https://workspace-files.storage.quorin-cloud.net/rec/rec-1.mp4?sig=1",
      expiresAtUtc: new Date(Date.now() + 60_000).toISOString(),
    };
    for (const bad of [
      { downloadUrl: `${good.downloadUrl}#f` },
      { downloadUrl: "https://user@workspace-files.storage.quorin-cloud.net/rec-1.mp4" },
      { downloadUrl: "https://files.example.net/rec-1.mp4" },
      { downloadUrl: "https://workspace-files.storage.quorin-cloud.net:8443/rec-1.mp4" },
      { downloadUrl: "http://workspace-files.storage.quorin-cloud.net/rec-1.mp4" },
      { recordingId: "rec-2" },
      { expiresAtUtc: new Date(Date.now() - 1000).toISOString() },
    ]) {
      plan = { ...good, ...bad };
      fireEvent.click(download);
      expect(await screen.findByText("Error: Die Aufzeichnungsadresse ist nicht vertrauenswürdig.")).toBeInTheDocument();
      await waitFor(() => expect(download).toBeEnabled());
    }
    expect(opened()).toEqual([]);
    plan = good;
    fireEvent.click(download);
    await waitFor(() => expect(opened()).toEqual([{ url: good.downloadUrl }]));
  });

  it.each([
    ["own room", "br-1", true],
    ["another room", "br-2", false],
  ])("closing %s decides whether the room closes", async (_name, closed, drops) => {
    const rooms = [
      { breakoutRoomId: "br-1", name: "Eins", status: "open", version: 3 },
      { breakoutRoomId: "br-2", name: "Zwei", status: "open", version: 5 },
    ];
    const { sent } = setup({
      meetings: [meeting("m-1", { status: "live" })],
      routes: [
        ["GET", /\/m-1\/breakouts$/, { rooms, assignments: [] }],
        ["POST", /\/breakouts\/br-1\/join-authority$/, authority("m-1", "tok-b", "br-1")],
      ],
    });
    fireEvent.click(await screen.findByRole("button", { name: "Meeting m-1" }));
    const [enterOne] = await screen.findAllByRole("button", { name: "Betreten" });
    fireEvent.click(enterOne);
    await screen.findByRole("button", { name: "Verlassen" });
    const row = screen.getByText((_, el) => el?.tagName === "SPAN" && el.textContent === (closed === "br-1" ? "Eins · Offen" : "Zwei · Offen"));
    fireEvent.click(within(row.parentElement!).getByRole("button", { name: "Schließen" }));
    await waitFor(() => expect(sent("PATCH", /\/breakouts\//)).toHaveLength(1));
    expect(sent("PATCH", /\/breakouts\//)[0]).toMatchObject({
      path: `${base}/m-1/breakouts/${closed}`,
      body: { name: closed === "br-1" ? "Eins" : "Zwei", status: "closed", expectedVersion: closed === "br-1" ? 3 : 5 },
    });
    await waitFor(() => expect(listLoads(sent)).toBeGreaterThan(1));
    expect(screen.queryByRole("button", { name: "Verlassen" }) === null).toBe(drops);
  });
});

describe("calendar export", () => {
  it("hands the meeting to the native calendar command", async () => {
    const shell = installFakeShell({ quorin_workspace_open_calendar: null });
    setup({ meetings: [meeting("m-1")] });
    fireEvent.click(await screen.findByRole("button", { name: "Meeting m-1" }));
    fireEvent.click(await screen.findByRole("button", { name: "Kalender" }));
    await waitFor(() =>
      expect(shell.callsOf("quorin_workspace_open_calendar")[0].args).toEqual({ workspaceId: "ws-1", meetingId: "m-1" }),
    );
  });
});

describe("the room's props and the authority renewal", () => {
  let room: MeetingRoomProps | null = null;
  const earlier = meetingRoomView.component;
  function CapturingRoom(props: MeetingRoomProps) {
    room = props;
    return (
      <button type="button" onClick={props.leave}>
        Verlassen
      </button>
    );
  }
  beforeEach(() => {
    room = null;
    meetingRoomView.component = CapturingRoom;
  });
  afterEach(() => {
    meetingRoomView.component = earlier;
  });

  /** Joins m-1 (or its breakout room br-1) and answers each renewal from `next`. */
  async function joined(breakout: boolean, next: (path: string, body: unknown) => unknown, title = "Meeting m-1", listed = true) {
    const rooms = [{ breakoutRoomId: "br-1", name: "Eins", status: "open", version: 1 }];
    let renewing = false;
    const helper = setup({
      listed,
      meetings: [meeting("m-1", { status: "live", title })],
      routes: [
        ["GET", /\/m-1\/breakouts$/, { rooms, assignments: [] }],
        [
          "POST",
          /(renew|join)-authority$/,
          (body: unknown, path: string) =>
            renewing ? next(path, body) : authority("m-1", "tok-1", path.includes("/breakouts/") ? "br-1" : undefined),
        ],
      ],
    });
    if (breakout) {
      fireEvent.click(await screen.findByRole("button", { name: "Meeting m-1" }));
      fireEvent.click(await screen.findByRole("button", { name: "Betreten" }));
    } else await clickWhenEnabled("Beitreten");
    await screen.findByRole("button", { name: "Verlassen" });
    renewing = true;
    helper.calls.length = 0;
    return helper;
  }

  it.each([true, false])("hands the room the own label (listed: %s), the title fallback and the management flags", async (listed) => {
    await joined(false, () => null, "", listed);
    expect(room).toMatchObject({ membershipId: "mem-me", displayName: "Ada Lovelace", title: "Quorin Meeting" });
    expect(room).toMatchObject({ canManageRecording: true, canManageParticipants: true, authority: { token: "tok-1" } });
  });

  it.each([
    [false, false, "/m-1/renew-authority", { previousToken: "tok-1" }],
    [true, false, "/m-1/breakouts/br-1/renew-authority", { previousToken: "tok-1" }],
    [false, true, "/m-1/join-authority", {}],
    [true, true, "/m-1/breakouts/br-1/join-authority", {}],
  ])("breakout %s, forced %s: POSTs %s and adopts the answer after the callback", async (breakout, force, path, body) => {
    const renewed = authority("m-1", "tok-2", breakout ? "br-1" : undefined);
    const { calls } = await joined(breakout, () => renewed);
    const seen: string[] = [];
    let answer: unknown;
    await act(async () => {
      answer = await room!.refreshAuthority((next) => {
        seen.push(`${next.token}, held ${room!.authority.token}`);
      }, force);
    });
    expect(calls).toEqual([{ method: "POST", path: `${base}${path}`, body }]);
    expect(seen).toEqual(["tok-2, held tok-1"]);
    expect(answer).toEqual(renewed);
    expect(room!.authority.token).toBe("tok-2");
  });

  it("keeps the old authority when the callback fails or the room was left meanwhile", async () => {
    let release: (value: unknown) => void = () => undefined;
    const answers = [authority("m-1", "tok-2"), new Promise((resolve) => (release = resolve))];
    await joined(false, () => answers.shift());
    const refused = new Error("Der Medienserver hat nicht bestätigt.");
    await act(async () => {
      await expect(room!.refreshAuthority(() => Promise.reject(refused))).rejects.toBe(refused);
    });
    expect(room!.authority.token).toBe("tok-1");
    expect(screen.queryByRole("alert")).toBeNull();

    const late = room!.refreshAuthority(() => undefined);
    const stale = room!;
    fireEvent.click(screen.getByRole("button", { name: "Verlassen" }));
    await act(async () => {
      release(authority("m-1", "tok-3"));
      await late;
    });
    expect(screen.queryByRole("button", { name: "Verlassen" })).toBeNull();
    await expect(stale.refreshAuthority(() => undefined)).rejects.toThrow("Der Meeting-Kontext ist nicht mehr aktiv.");
  });
});

describe("start now and the schedule form", () => {
  it("empties the form's title after a meeting was started at once", async () => {
    const created = meeting("m-new", { status: "live" });
    setup({
      meetings: [created],
      routes: [
        ["POST", new RegExp(`^${base}$`), created],
        ["POST", /\/m-new\/join-authority$/, authority("m-new")],
      ],
    });
    await clickWhenEnabled("Termin planen");
    fireEvent.change(within(screen.getByRole("dialog")).getByPlaceholderText("Meeting-Titel"), { target: { value: "Entwurf" } });
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Schließen" }));
    await clickWhenEnabled("Jetzt starten");
    await screen.findByRole("button", { name: "Verlassen" });
    await clickWhenEnabled("Termin planen");
    expect(within(screen.getByRole("dialog")).getByPlaceholderText("Meeting-Titel")).toHaveValue("");
  });
});
