import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { LocaleProvider } from "../../i18n/locale";
import { installFakeMedia, removeFakeMedia, type FakeMediaControls } from "../../test/fakeMedia";
import { PeerDouble, playerOf, videoClientDouble, type CallDouble, type KitDouble } from "../../test/videoClientDouble";
import { membership as member, workspaceValue } from "../../test/workspaceValue";
import { WorkspaceContextProvider } from "../../workspace/WorkspaceProvider";
import type { MeetingAuthority, MeetingParticipant, MeetingRecording } from "../model";
import type { MeetingRoomProps } from "../room";
import { resetMeetingRuntimeForTests } from "./runtime";
import { WorkspaceMeetingRoom } from "./WorkspaceMeetingRoom";

const hour = 3_600_000;
const kitText = "Video call media is not available in this desktop build.";
const base = "/api/workspaces/v1/ws-1/meetings/mtg-1";

const authorityWith = (fields: Partial<MeetingAuthority> = {}): MeetingAuthority => ({
  meetingId: "mtg-1",
  roomId: "room-1",
  token: "tok-1",
  expiresAtUtc: new Date(Date.now() + hour).toISOString(),
  roomSessionEndpoint: "https://media.quorin.app/rooms/room-1/session",
  role: "publisher",
  mediaPermissions: ["send-audio", "send-video", "send-screen"],
  ...fields,
});

let kit: KitDouble;
let media: FakeMediaControls;
let requests: { method: string; path: string; body: unknown }[];
let answers: Record<string, unknown>;

beforeEach(() => {
  kit = videoClientDouble();
  (window as { VideoClient?: unknown }).VideoClient = kit.Kit;
  // The kit script is already present on the page.
  const script = document.createElement("script");
  script.dataset.workspaceMeetingRuntime = "true";
  script.dataset.loaded = "true";
  document.head.appendChild(script);
  media = installFakeMedia();
  requests = [];
  answers = { [`GET ${base}/transcriptions/active`]: { active: null } };
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
  vi.spyOn(window, "confirm").mockReturnValue(true);
});

afterEach(() => {
  vi.restoreAllMocks();
  removeFakeMedia();
  resetMeetingRuntimeForTests();
  document.head.querySelectorAll("script").forEach((s) => s.remove());
  delete (window as { VideoClient?: unknown }).VideoClient;
  delete (window as { webkitSpeechRecognition?: unknown }).webkitSpeechRecognition;
  delete (navigator as { language?: unknown }).language;
});

interface Options {
  authority?: MeetingAuthority;
  participants?: MeetingParticipant[];
  recordings?: MeetingRecording[];
  manage?: boolean;
  refreshParticipants?: () => Promise<void>;
}

function renderRoom({ authority = authorityWith(), participants = [], recordings = [], manage = true, refreshParticipants }: Options = {}) {
  const props: MeetingRoomProps = {
    authority,
    membershipId: "mem-me",
    displayName: "Ada Lovelace",
    title: "Planung",
    participants,
    recordings,
    canManageRecording: manage,
    canManageParticipants: manage,
    refreshParticipants: refreshParticipants ?? vi.fn(async () => undefined),
    refreshRecordings: vi.fn(async () => undefined),
    setHandRaised: vi.fn(async () => undefined),
    setAdmission: vi.fn(async () => undefined),
    removeParticipant: vi.fn(async () => undefined),
    startRecording: vi.fn(async () => undefined),
    stopRecording: vi.fn(async () => undefined),
    refreshAuthority: vi.fn(async (callback: (next: MeetingAuthority) => unknown) => {
      const next = authorityWith({ token: "tok-2" });
      await callback(next);
      return next;
    }),
    leave: vi.fn(),
  };
  const value = workspaceValue({
    activeWorkspace: { workspaceId: "ws-1", name: "Studio", role: "owner" } as never,
    bootstrap: {
      members: [member("mem-me", "Ada Lovelace", "owner"), member("mem-b", "Bea Berg"), member("mem-c", "Carl Chen")],
    } as never,
    workspaceRequest: (async (method: string, path: string, body?: unknown) => {
      requests.push({ method, path, body });
      const answer = answers[`${method} ${path}`];
      if (answer instanceof Error || typeof answer === "string") throw answer;
      return typeof answer === "function" ? answer(body) : (answer ?? null);
    }) as never,
  });
  const view = (p: MeetingRoomProps) => (
    <LocaleProvider>
      <WorkspaceContextProvider value={value}>
        <WorkspaceMeetingRoom {...p} />
      </WorkspaceContextProvider>
    </LocaleProvider>
  );
  const result = render(view(props));
  return { props, rerender: (next: Partial<MeetingRoomProps>) => result.rerender(view({ ...props, ...next })), unmount: result.unmount };
}

const dialog = () => screen.getByRole("dialog", { name: "Planung" });
const phase = () => dialog().dataset.phase;
// A control's name is its action, followed by its visible text when the action does not hold it.
const action = (name: string) => (accessible: string) => accessible === name || accessible.startsWith(`${name}, `);
const click = (name: string | RegExp | ((accessible: string) => boolean)) => fireEvent.click(screen.getByRole("button", { name }));

async function prepare() {
  click("Mikrofon und Kamera vorbereiten");
  await screen.findByRole("button", { name: "Jetzt beitreten" });
  await waitFor(() => expect(screen.getByRole("button", { name: action("Kamera ausschalten") })).toBeEnabled());
}

async function join(): Promise<CallDouble> {
  click(/^(Jetzt beitreten|Nur zuhören|Erneut verbinden)$/);
  await waitFor(() => expect(phase()).toBe("connected"));
  return kit.calls.at(-1) as CallDouble;
}

describe("preview and joining", () => {
  test("prepared media is published; the client gets the bound URL, the room's token and the call id", async () => {
    renderRoom();
    expect(phase()).toBe("preview");
    expect(screen.getByRole("button", { name: "Nur zuhören" })).toBeInTheDocument();
    await prepare();
    expect(screen.getByText("Audioausgabe über das Systemgerät")).toBeInTheDocument();
    expect(media.requests[0]).toEqual({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true }, video: false });
    expect(media.requests[1]).toEqual({ audio: false, video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30, max: 30 } } });
    expect(screen.getByRole("combobox", { name: "Mikrofon auswählen" })).toHaveValue("mic-1");
    expect(screen.getByRole("option", { name: "Mikrofon 1" })).toBeInTheDocument();
    expect(screen.getByRole("option", { name: "Mock camera" })).toBeInTheDocument();
    const call = await join();
    const client = kit.clients[0];
    expect(client.options.userId).toBe("mem-me");
    expect(client.options.backendEndpoints).toEqual(["https://media.quorin.app"]);
    expect(client.options.playerOptions).toEqual({ autoPlay: true, muted: false });
    await expect(client.options.token()).resolves.toBe("tok-1");
    expect(client.joins[0]).toEqual({ callId: "mtg-1", options: { token: "tok-1", joinUrl: "https://media.quorin.app/rooms/room-1/session?role=publisher" } });
    expect(call.pvcCall!.published).toEqual(["main:audio+video", "audio", "video"]);
    expect(screen.getByText("Sicher verbunden")).toBeInTheDocument();
    expect(screen.getByText("00:00")).toBeInTheDocument();
    expect(screen.getByText("1 im Raum")).toBeInTheDocument();
    expect(screen.getByText("Du bist im Raum")).toBeInTheDocument();
    expect(screen.queryByRole("complementary", { name: "Teilnehmer" })).not.toBeInTheDocument();
    expect(screen.getByText(/Hauptraum/)).toBeInTheDocument();
  });

  test("joining without preparing listens only; the microphone later asks the system and publishes", async () => {
    renderRoom({ authority: authorityWith({ breakoutRoomId: "br-1" }) });
    const call = await join();
    expect(kit.clients[0].joins[0].callId).toBe("room-1");
    expect(screen.getByText(/Breakout-Raum/)).toBeInTheDocument();
    expect(media.requests).toHaveLength(0);
    expect(call.pvcCall!.published).toEqual([]);
    click(action("Mikrofon einschalten"));
    await screen.findByRole("button", { name: action("Mikrofon stummschalten") });
    expect(call.pvcCall!.published).toEqual(["main:audio", "audio"]);
    // Turning it off only disables the track: no new request, nothing republished.
    click(action("Mikrofon stummschalten"));
    await screen.findByRole("button", { name: action("Mikrofon einschalten") });
    expect(media.acquired[0].enabled).toBe(false);
    expect(media.requests).toHaveLength(1);
    expect(call.pvcCall!.published).toHaveLength(2);
  });

  test("a wall clock set ahead after the authority arrived: the join uses it, no refresh", async () => {
    const { props } = renderRoom();
    const wall = Date.now() + 2 * hour;
    vi.spyOn(Date, "now").mockImplementation(() => wall);
    await join();
    expect(props.refreshAuthority).not.toHaveBeenCalled();
    expect(kit.calls).toHaveLength(1);
  });

  test("a short network drop the call survives: reconnecting while offline, connected again when online", async () => {
    renderRoom();
    await join();
    const network = (online: boolean) =>
      act(() => {
        Object.defineProperty(navigator, "onLine", { configurable: true, get: () => online });
        window.dispatchEvent(new Event(online ? "online" : "offline"));
      });
    try {
      network(false);
      expect(phase()).toBe("reconnecting");
      network(true);
      expect(phase()).toBe("connected");
    } finally {
      network(true);
    }
  });

  test("the shipped kit's refusal fails the join plainly and offers a new attempt", async () => {
    kit.controls.joinError = new Error(kitText);
    renderRoom();
    click("Nur zuhören");
    await waitFor(() => expect(phase()).toBe("failed"));
    expect(screen.getByText("Verbindung fehlgeschlagen")).toBeInTheDocument();
    // The kit's English refusal in the German room's words.
    expect(screen.getByRole("alert")).toHaveTextContent("Die Medien für Videoanrufe sind in dieser Desktop-Version nicht verfügbar.");
    expect(screen.queryByText(kitText)).toBeNull();
    expect(kit.clients[0].disposed).toBe(1);
    kit.controls.joinError = undefined;
    await join();
    expect(kit.clients).toHaveLength(2);
  });

  test.each([
    [{ roomSessionEndpoint: "http://media.quorin.app/rooms/room-1/session" }, "Die Meeting-Adresse ist nicht an diesen Raum gebunden."],
    [{ role: "subscriber" }, "Die Meeting-Berechtigung enthält keine Publisher-Rolle."],
  ])("an authority that is not bound to the room never reaches the kit (%#)", async (fields, text) => {
    renderRoom({ authority: authorityWith(fields) });
    click("Nur zuhören");
    await waitFor(() => expect(phase()).toBe("failed"));
    expect(screen.getByRole("alert")).toHaveTextContent(text);
    expect(kit.clients).toHaveLength(0);
  });

  test("microphone denied, camera granted: the partial message names both", async () => {
    media.fail.audio = Object.assign(new Error("denied"), { name: "NotAllowedError" });
    renderRoom();
    click("Mikrofon und Kamera vorbereiten");
    expect(
      await screen.findByText("Mikrofon ist nicht verfügbar. Du kannst mit Kamera beitreten und das Gerät später erneut aktivieren."),
    ).toBeInTheDocument();
    // The names hold what the buttons show.
    expect(screen.getByRole("button", { name: "Mikrofon einschalten, Mikrofon aus" })).toHaveTextContent(/^Mikrofon aus$/);
    expect(screen.getByRole("button", { name: "Kamera ausschalten, Kamera an" })).toHaveTextContent(/^Kamera an$/);
  });

  test("no send permissions: preparing asks for nothing and offers joining", async () => {
    renderRoom({ authority: authorityWith({ mediaPermissions: [] }) });
    click("Mikrofon und Kamera vorbereiten");
    await screen.findByRole("button", { name: "Jetzt beitreten" });
    await waitFor(() => expect(screen.getByRole("button", { name: "Jetzt beitreten" })).toBeEnabled());
    expect(media.requests).toHaveLength(0);
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  test("leaving releases the devices and the call and hands control back", async () => {
    const { props } = renderRoom();
    await prepare();
    const call = await join();
    click("Meeting verlassen");
    await waitFor(() => expect(props.leave).toHaveBeenCalledTimes(1));
    expect(media.acquired.every((t) => t.readyState === "ended")).toBe(true);
    expect(call.disposed).toBe(1);
    expect(kit.clients[0].disposed).toBe(1);
    expect(call.listenerCount()).toBe(0);
  });
});

describe("the connected room", () => {
  test("remote peers: unnamed labels, a screen forces focus, listeners, a closed call fails", async () => {
    kit.controls.onJoin = (call) => {
      call.peers.push(new PeerDouble({ peerId: "p-listen", appData: { membershipId: "mem-c" } }));
    };
    renderRoom();
    const call = await join();
    expect(screen.getByText("2 im Raum")).toBeInTheDocument();
    const stage = document.querySelector(".workspace-meeting-stage") as HTMLElement;
    expect(stage.dataset.count).toBe("2");
    expect(within(stage).getByText("Carl Chen")).toBeInTheDocument();
    const anonymous = new PeerDouble();
    act(() => {
      call.addPeer(anonymous);
      anonymous.addPlayer(playerOf(null, { id: "cam-a" }), "main");
      anonymous.addPlayer(playerOf(null, { id: "scr-a" }), "screen");
    });
    expect(screen.getByRole("button", { name: "Teilnehmer 1 präsentiert fokussieren" })).toBeInTheDocument();
    expect(stage.dataset.layout).toBe("focus");
    expect(stage.dataset.count).toBe("4");
    // The own camera stays focused until the user chooses the shared screen.
    expect(document.querySelector(".workspace-meeting-tile--local")).toHaveAttribute("data-focused", "true");
    click("Teilnehmer 1 präsentiert fokussieren");
    expect(document.querySelector('[data-kind="screen"]')).toHaveAttribute("data-focused", "true");
    click("Raster");
    expect(stage.dataset.layout).toBe("focus");
    const named = new PeerDouble({ userId: "mem-x" });
    act(() => {
      call.addPeer(named);
      named.addPlayer(playerOf(null, { id: "scr-x", appData: { mediaSource: "screen" } }));
    });
    expect(screen.getByRole("button", { name: "Workspace-Mitglied fokussieren" })).toBeInTheDocument();
    act(() => call.removePeer(anonymous));
    expect(document.querySelector('[data-kind="screen"]')).toHaveAttribute("data-focused", "true");
    act(() => call.removePeer(named));
    expect(stage.dataset.layout).toBe("grid");
    act(() => call.emit("callEnded"));
    await waitFor(() => expect(phase()).toBe("failed"));
    expect(screen.getByRole("alert")).toHaveTextContent("Die Meeting-Verbindung wurde unterbrochen. Bitte verbinde dich erneut.");
    expect(screen.getByRole("button", { name: "Erneut verbinden" })).toBeInTheDocument();
  });

  test("a failed camera switch rolls back; a failed rollback ends the connection safely", async () => {
    renderRoom();
    await prepare();
    const call = await join();
    const publisher = call.pvcCall!;
    click(action("Geräteeinstellungen"));
    publisher.controls.failSetStream = 1;
    fireEvent.change(screen.getByRole("combobox", { name: "Kamera auswählen" }), { target: { value: "cam-2" } });
    expect(await screen.findByRole("alert")).toHaveTextContent("setStream failed");
    expect(screen.getByRole("combobox", { name: "Kamera auswählen" })).toHaveValue("cam-1");
    expect(publisher.published.slice(3)).toEqual(["close:main", "main:audio+video", "audio", "video"]);
    const cam = media.acquired.find((t) => t.kind === "video" && t.deviceId === "");
    expect(cam?.readyState).toBe("live");
    expect(media.acquired.find((t) => t.deviceId === "cam-2")?.readyState).toBe("ended");
    publisher.controls.failSetStream = 2;
    fireEvent.change(screen.getByRole("combobox", { name: "Kamera auswählen" }), { target: { value: "cam-2" } });
    await waitFor(() => expect(phase()).toBe("failed"));
    expect(screen.getByRole("alert")).toHaveTextContent("Der Gerätewechsel war unvollständig. Die Meeting-Verbindung wurde sicher beendet; verbinde dich erneut.");
    expect(call.disposed).toBe(1);
    // The local stream stays for the preview and the next join.
    expect(cam?.readyState).toBe("live");
  });

  test("sharing the screen publishes it; the system's stop unpublishes it; a cancelled picker says nothing", async () => {
    renderRoom();
    const call = await join();
    click(action("Bildschirm teilen"));
    await screen.findByRole("button", { name: action("Bildschirmfreigabe beenden") });
    expect(media.requests[0]).toEqual({ video: { frameRate: { ideal: 15, max: 30 } }, audio: false });
    expect(call.pvcCall!.published).toEqual(["screen:video", "video:screen"]);
    expect(call.pvcCall!.lastAppData).toEqual({ mediaSource: "screen", streamName: "screen" });
    expect(document.querySelector(".workspace-meeting-stage")).toHaveAttribute("data-layout", "focus");
    expect(document.querySelector(".workspace-meeting-tile--presentation")).toHaveAttribute("data-focused", "true");
    act(() => media.acquired[0].end());
    await screen.findByRole("button", { name: action("Bildschirm teilen") });
    expect(call.pvcCall!.published.at(-1)).toBe("-video:screen");
    expect(document.querySelector(".workspace-meeting-tile--presentation")).toBeNull();
    expect(document.querySelector(".workspace-meeting-tile--local")).toHaveAttribute("data-focused", "true");
    media.fail.display = Object.assign(new Error("cancelled"), { name: "AbortError" });
    click(action("Bildschirm teilen"));
    await waitFor(() => expect(screen.getByRole("button", { name: action("Bildschirm teilen") })).toBeEnabled());
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  test("keys M, V and P act while connected, never inside a select", async () => {
    renderRoom();
    await prepare();
    await join();
    fireEvent.keyDown(window, { key: "M" });
    // The key is announced as a shortcut and is no part of the button's text.
    const mic = await screen.findByRole("button", { name: "Mikrofon einschalten, Stumm" });
    expect(mic).toHaveAttribute("aria-keyshortcuts", "M");
    expect(mic.textContent).toBe("Stumm");
    expect(screen.getByRole("button", { name: "Teilnehmer anzeigen, Teilnehmer 1" }).textContent).toBe("Teilnehmer 1");
    expect(screen.getByRole("button", { name: "Eigene Kamera fokussieren, Du" })).toHaveTextContent(/^Du$/);
    click(action("Geräteeinstellungen"));
    fireEvent.keyDown(screen.getByRole("combobox", { name: "Mikrofon auswählen" }), { key: "m" });
    expect(screen.getByRole("button", { name: action("Mikrofon einschalten") })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "p" });
    expect(screen.getByRole("complementary", { name: "Teilnehmer" })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "v" });
    await screen.findByRole("button", { name: action("Kamera einschalten") });
  });

  test("a renewal while connected is confirmed by the media server before it is adopted", async () => {
    kit.controls.onJoin = (call) => {
      call.pvcCall!.controls.jwtAnswer = ({ token }) => ({
        contract: "gateway-media-reauthorization-v1",
        roomId: "room-1",
        expiresAtUtc: token === "tok-2" ? renewed.expiresAtUtc : "",
      });
    };
    const renewed = authorityWith({ token: "tok-2", expiresAtUtc: new Date(Date.now() + hour).toISOString() });
    const { props, rerender } = renderRoom({ authority: authorityWith({ expiresAtUtc: new Date(Date.now() + 90_000).toISOString() }) });
    const call = await join();
    const adopted: string[] = [];
    props.refreshAuthority = vi.fn(async (callback) => {
      await callback(renewed);
      adopted.push(renewed.token);
      return renewed;
    });
    rerender({ refreshAuthority: props.refreshAuthority, authority: authorityWith({ expiresAtUtc: new Date(Date.now() + 30_000).toISOString() }) });
    await waitFor(() => expect(adopted).toEqual(["tok-2"]));
    expect(call.pvcCall!.requests).toEqual([{ method: "JWT", body: { token: "tok-2" } }]);
    rerender({ refreshAuthority: props.refreshAuthority, authority: renewed });
    await expect(kit.clients[0].options.token()).resolves.toBe("tok-2");
  });

  test("an authority that cannot be read expires the room at once", async () => {
    const { props } = renderRoom({ authority: authorityWith({ expiresAtUtc: "bald" }) });
    await waitFor(() => expect(phase()).toBe("failed"));
    expect(screen.getByRole("alert")).toHaveTextContent("Die Meeting-Berechtigung ist abgelaufen. Bitte tritt erneut bei.");
    expect(props.refreshAuthority).not.toHaveBeenCalled();
  });

  test("a status refresh that fails with a native text shows the room's own text", async () => {
    renderRoom({ refreshParticipants: () => Promise.reject("[workspace-http-status:500] down") });
    await join();
    expect(await screen.findByRole("alert")).toHaveTextContent("Meetingstatus konnte nicht aktualisiert werden.");
  });
});

describe("participants, hand and recording", () => {
  const participants: MeetingParticipant[] = [
    { membershipId: "mem-me", role: "organizer", response: "accepted", handRaisedAtUtc: "2026-05-01T10:00:00Z" },
    { membershipId: "mem-b", role: "presenter", response: "accepted", admissionStatus: "waiting" },
    { membershipId: "mem-c", role: "attendee", response: "accepted" },
  ];

  test("rows, places and the actions managers get", async () => {
    kit.controls.onJoin = (call) => {
      call.peers.push(new PeerDouble({ peerId: "p-c", appData: { membershipId: "mem-c" } }), new PeerDouble({ peerId: "p-guest" }));
    };
    const { props } = renderRoom({ participants, recordings: [{ recordingId: "rec-1", status: "recording" }] });
    await join();
    fireEvent.keyDown(window, { key: "p" });
    const panel = screen.getByRole("complementary", { name: "Teilnehmer" });
    expect(within(panel).getByText("3 eingeladen")).toBeInTheDocument();
    const rows = [...panel.querySelectorAll("article")].map((row) => [row.querySelector("strong")?.textContent, row.querySelector(".workspace-meeting-participant__text span")?.textContent, row.dataset.present]);
    expect(rows).toEqual([
      ["Ada Lovelace (du)", "Organisator · Im Raum", "true"],
      ["Bea Berg", "Präsentator · Im Warteraum", "false"],
      ["Carl Chen", "Teilnehmer · Im Raum", "true"],
      ["Teilnehmer 1", "Im Raum", "true"],
    ]);
    expect(within(panel).getByRole("img", { name: "Hand gehoben" })).toBeInTheDocument();
    expect(within(panel).queryByRole("button", { name: /Ada Lovelace.*entfernen/ })).toBeNull();
    fireEvent.click(within(panel).getByRole("button", { name: "Bea Berg zulassen" }));
    expect(props.setAdmission).toHaveBeenCalledWith("mem-b", "admitted");
    fireEvent.click(within(panel).getByRole("button", { name: "Carl Chen aus Meeting entfernen" }));
    expect(props.removeParticipant).toHaveBeenCalledWith("mem-c");
    click("Hand senken");
    expect(props.setHandRaised).toHaveBeenCalledWith(false);
    expect(screen.getByRole("status")).toHaveTextContent("Aufnahme");
    click(action("Aufzeichnung stoppen"));
    expect(props.stopRecording).toHaveBeenCalledWith({ recordingId: "rec-1", status: "recording" });
  });

  test("members see neither moderation nor recording controls", async () => {
    renderRoom({ participants, manage: false });
    await join();
    fireEvent.keyDown(window, { key: "p" });
    expect(screen.queryByRole("button", { name: /zulassen|entfernen/ })).toBeNull();
    expect(screen.queryByRole("button", { name: action("Aufzeichnung starten") })).toBeNull();
    expect(screen.queryByRole("button", { name: "Live-Untertitel starten" })).toBeNull();
  });
});

describe("live captions", () => {
  class FakeRecognition {
    static last: FakeRecognition | null = null;
    lang = "";
    continuous = false;
    interimResults = true;
    started = 0;
    onresult: ((event: unknown) => void) | null = null;
    onerror: ((event: unknown) => void) | null = null;
    onend: (() => void) | null = null;
    constructor() {
      FakeRecognition.last = this;
    }
    start() {
      this.started += 1;
    }
    stop() {}
  }
  const result = (text: string, isFinal = true) => ({ isFinal, 0: { transcript: text } });

  test("starting, the overlay, own voice segments and the organizer's stop", async () => {
    const started = new Date(Date.now() - 40_000).toISOString();
    const transcription = { transcriptionId: "tr-1", language: "en", startedAtUtc: started };
    let active: unknown = null;
    const stored: unknown[] = [];
    answers[`GET ${base}/transcriptions/active`] = () => ({ active });
    answers[`POST ${base}/transcriptions`] = () => (active = transcription);
    answers[`GET ${base}/transcriptions/tr-1/segments?limit=250`] = () => ({ items: [...stored].reverse() });
    answers[`POST ${base}/transcriptions/tr-1/segments`] = (body: { text: string }) => {
      const segment = { segmentId: `s${stored.length + 1}`, speakerMembershipId: "mem-me", text: body.text };
      stored.push(segment);
      return segment;
    };
    renderRoom();
    await join();
    Object.defineProperty(navigator, "language", { configurable: true, get: () => "EN_gb" });
    click("Live-Untertitel starten");
    await screen.findByRole("button", { name: "Live-Untertitel beenden" });
    const start = requests.find((r) => r.method === "POST" && r.path === `${base}/transcriptions`);
    expect(start?.body).toMatchObject({ language: "en", participantNoticeConfirmed: true });
    expect(screen.getByText("Live-Untertitel sind aktiv. Warte auf Sprache …")).toBeInTheDocument();

    // Without speech recognition the room says so and sends nothing.
    click(action("Eigene Sprache freigeben"));
    expect(screen.getByRole("alert")).toHaveTextContent("Live-Spracherkennung wird von dieser Desktop-Laufzeit nicht unterstützt.");

    (window as { webkitSpeechRecognition?: unknown }).webkitSpeechRecognition = FakeRecognition;
    click(action("Eigene Sprache freigeben"));
    await screen.findByRole("button", { name: action("Eigene Sprachübertragung beenden") });
    const recognizer = FakeRecognition.last!;
    expect([recognizer.lang, recognizer.continuous, recognizer.interimResults]).toEqual(["en-US", true, false]);
    const before = Date.now();
    act(() => recognizer.onresult?.({ resultIndex: 0, results: [result("zwischen", false), result("   "), result(" Hallo zusammen ")] }));
    await screen.findByText("Hallo zusammen");
    const posts = requests.filter((r) => r.path === `${base}/transcriptions/tr-1/segments` && r.method === "POST");
    expect(posts).toHaveLength(1);
    const body = posts[0].body as Record<string, string>;
    expect(body).toMatchObject({ transcriptionId: "tr-1", language: "en", text: "Hallo zusammen", ownVoiceConsentConfirmed: true });
    expect(Date.parse(body.startedAtUtc)).toBeGreaterThanOrEqual(before - 15_000 - 5);
    expect(Date.parse(body.startedAtUtc)).toBeGreaterThan(Date.parse(started));
    act(() => recognizer.onerror?.({ error: "no-speech" }));
    act(() => recognizer.onend?.());
    expect(recognizer.started).toBe(2);

    click("Transkript anzeigen");
    const panel = screen.getByRole("complementary", { name: "Live-Untertitel" });
    expect(within(panel).getByText("1 Segmente")).toBeInTheDocument();

    // The organizer stops the captions elsewhere: the next poll ends the own voice and the overlay.
    active = null;
    await waitFor(() => expect(document.querySelector(".workspace-live-captions")).toBeNull(), { timeout: 12_000 });
    expect(screen.queryByRole("button", { name: action("Eigene Sprachübertragung beenden") })).toBeNull();
  }, 20_000);

  test("a recogniser that fails at every start is given up after three runs; silence and a result reset the count", async () => {
    answers[`GET ${base}/transcriptions/active`] = { active: { transcriptionId: "tr-3", language: "de", startedAtUtc: new Date().toISOString() } };
    answers[`GET ${base}/transcriptions/tr-3/segments?limit=250`] = { items: [] };
    answers[`POST ${base}/transcriptions/tr-3/segments`] = { segmentId: "s1", speakerMembershipId: "mem-me", text: "Hallo" };
    (window as { webkitSpeechRecognition?: unknown }).webkitSpeechRecognition = FakeRecognition;
    renderRoom({ manage: false });
    await join();
    await screen.findByRole("button", { name: action("Eigene Sprache freigeben") });
    click(action("Eigene Sprache freigeben"));
    await screen.findByRole("button", { name: action("Eigene Sprachübertragung beenden") });
    const recognizer = FakeRecognition.last!;
    const failingRun = (error = "audio-capture") =>
      act(() => {
        recognizer.onerror?.({ error });
        recognizer.onend?.();
      });
    failingRun();
    failingRun();
    act(() => recognizer.onresult?.({ resultIndex: 0, results: [result("Hallo")] }));
    act(() => recognizer.onend?.());
    failingRun("no-speech");
    failingRun();
    failingRun();
    expect(recognizer.started).toBe(7);
    expect(screen.getByRole("button", { name: action("Eigene Sprachübertragung beenden") })).toBeInTheDocument();
    failingRun();
    expect(recognizer.started).toBe(7);
    expect(screen.getByRole("alert")).toHaveTextContent("Live-Spracherkennung konnte nicht gestartet werden.");
    expect(screen.getByRole("button", { name: action("Eigene Sprache freigeben") })).toBeInTheDocument();
  });

  test("a caption start retried after a lost answer repeats its request id", async () => {
    let attempts = 0;
    answers[`POST ${base}/transcriptions`] = () =>
      ++attempts === 1 ? Promise.reject("Zeitüberschreitung der Anfrage.") : { transcriptionId: "tr-9", language: "de", startedAtUtc: new Date().toISOString() };
    renderRoom();
    await join();
    click("Live-Untertitel starten");
    expect(await screen.findByRole("alert")).toHaveTextContent("Zeitüberschreitung der Anfrage.");
    await waitFor(() => expect(screen.getByRole("button", { name: "Live-Untertitel starten" })).toBeEnabled());
    click("Live-Untertitel starten");
    await screen.findByRole("button", { name: "Live-Untertitel beenden" });
    const ids = requests.filter((r) => r.method === "POST" && r.path === `${base}/transcriptions`).map((r) => (r.body as { clientRequestId: string }).clientRequestId);
    expect(ids).toHaveLength(2);
    expect(ids[1]).toBe(ids[0]);
  });

  test("a poll finds captions started elsewhere; the overlay shows the last three, oldest first, past bad entries", async () => {
    answers[`GET ${base}/transcriptions/active`] = { active: { transcriptionId: "tr-2", language: "de", startedAtUtc: new Date().toISOString() } };
    answers[`GET ${base}/transcriptions/tr-2/segments?limit=250`] = {
      // An entry that is no record and one without its id are left out; the room stays.
      items: [4, 3, 2, 1].flatMap((n) => [{ segmentId: `s${n}`, speakerMembershipId: "mem-b", text: `Satz ${n}` }, n === 3 ? null : { text: "ohne Id" }]),
    };
    renderRoom({ manage: false });
    await join();
    const overlay = await waitFor(() => {
      const element = document.querySelector(".workspace-live-captions") as HTMLElement;
      expect(element).toHaveTextContent("Satz 4");
      return element;
    });
    expect([...overlay.querySelectorAll("p")].map((p) => p.textContent)).toEqual(["Bea Berg Satz 2", "Bea Berg Satz 3", "Bea Berg Satz 4"]);
    expect(screen.getByRole("button", { name: action("Eigene Sprache freigeben") })).toBeInTheDocument();
  });
});

describe("render faults", () => {
  beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => undefined));

  test("a fault in the caption overlay shows its text; the call goes on and the overlay can be closed", async () => {
    answers[`GET ${base}/transcriptions/active`] = { active: { transcriptionId: "tr-4", language: "de", startedAtUtc: new Date().toISOString() } };
    answers[`GET ${base}/transcriptions/tr-4/segments?limit=250`] = { items: [{ segmentId: "s1", speakerMembershipId: "mem-b", text: { not: "text" } }] };
    const { props } = renderRoom({ manage: false });
    const call = await join();
    const failure = await screen.findByText("Die Live-Untertitel konnten nicht angezeigt werden.");
    expect(failure.closest("[role=alert]")).toBeInTheDocument();
    click("Schließen");
    expect(screen.queryByText("Die Live-Untertitel konnten nicht angezeigt werden.")).toBeNull();
    expect(phase()).toBe("connected");
    expect(screen.getByRole("button", { name: "Meeting verlassen" })).toBeInTheDocument();
    expect(call.disposed).toBe(0);
    expect(props.leave).not.toHaveBeenCalled();
  });

  test("a fault in the room's view keeps the call; trying again shows the room once the fault is gone", async () => {
    const { props, rerender } = renderRoom();
    const call = await join();
    rerender({ displayName: { not: "text" } as never });
    expect(await screen.findByText("Der Meetingraum konnte nicht angezeigt werden.")).toBeInTheDocument();
    expect(call.disposed).toBe(0);
    expect(props.leave).not.toHaveBeenCalled();
    rerender({ displayName: "Ada Lovelace" });
    click("Erneut versuchen");
    expect(await screen.findByRole("button", { name: "Meeting verlassen" })).toBeInTheDocument();
    expect(phase()).toBe("connected");
    expect(call.disposed).toBe(0);
  });
});

