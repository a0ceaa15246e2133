import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { CallOffer, ConversationSummary } from "../api/client";
import { LocaleProvider } from "../i18n/locale";
import type { ProducerDelegation } from "../signin/DesktopAuthProvider";
import { DesktopAuthProvider } from "../signin/DesktopAuthProvider";
import { installFakeShell, Rejection, type Answer } from "../test/fakeShell";
import { conversation, fakeMessenger, type FakeMessenger } from "../test/fakeMessenger";
import { signedInAnswer } from "../test/renderApp";
import { callOfferConversation, delegatedCallProfile, findCallOffer } from "./callLinks";
import { MessengerScreen } from "./MessengerScreen";

class FakeRecorder {
  static supported = new Set(["audio/mp4"]);
  static instances: FakeRecorder[] = [];
  static isTypeSupported = (type: string) => FakeRecorder.supported.has(type);
  mimeType: string;
  state = "inactive";
  slice = 0;
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  constructor(_stream: unknown, options?: { mimeType?: string }) {
    this.mimeType = options?.mimeType ?? "";
    FakeRecorder.instances.push(this);
  }
  start(slice: number) {
    this.state = "recording";
    this.slice = slice;
  }
  stop() {
    this.state = "inactive";
    this.ondataavailable?.({ data: new Blob([]) });
    this.ondataavailable?.({ data: new Blob(["abc"], { type: this.mimeType }) });
    this.onstop?.();
  }
}

const track = { stop: vi.fn() };
const getUserMedia = vi.fn(async () => ({ getTracks: () => [track] }));

beforeEach(() => {
  FakeRecorder.instances = [];
  FakeRecorder.supported = new Set(["audio/mp4"]);
  track.stop.mockClear();
  getUserMedia.mockClear();
  vi.stubGlobal("MediaRecorder", FakeRecorder);
  Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: { getUserMedia } });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function mount(service: FakeMessenger, extra: Record<string, Answer> = {}) {
  const shell = installFakeShell({ auth_status: signedInAnswer, ...service.shell, ...extra });
  const view = render(
    <LocaleProvider>
      <DesktopAuthProvider>
        <MessengerScreen navigationRequest={null} onNavigationHandled={() => undefined} />
      </DesktopAuthProvider>
    </LocaleProvider>,
  );
  return { ...view, shell };
}

async function recordFor(ms: number) {
  const now = vi.spyOn(Date, "now").mockReturnValue(10_000);
  await userEvent.click(await screen.findByRole("button", { name: "Sprachmemo aufnehmen" }));
  await screen.findByRole("button", { name: "Aufnahme beenden" });
  expect(screen.getByRole("textbox", { name: "Nachricht" })).toBeDisabled();
  now.mockReturnValue(10_000 + ms);
  await userEvent.click(screen.getByRole("button", { name: "Aufnahme beenden" }));
}

const memoUpload = {
  quorin_upload_memo_content: (args: Record<string, unknown> | undefined) => ({
    success: true,
    memoId: (args?.request as { memoId: string }).memoId,
    media: { mediaId: "md-memo", type: "memo", durationSeconds: 3 },
  }),
};

describe("voice memos", () => {
  test.each([
    [400, 1],
    [2600, 3],
  ])("a memo of %d ms is prepared with %d s, recorded as audio/mp4 and uploaded as .m4a", async (ms, seconds) => {
    const service = fakeMessenger({ conversations: [conversation("c1", { producerId: "p1" })], messages: { c1: [] } });
    const { shell } = mount(service, memoUpload);
    await recordFor(ms);
    expect(await screen.findByText("3 Sekunden")).toBeInTheDocument();
    expect(FakeRecorder.instances[0]).toMatchObject({ mimeType: "audio/mp4", slice: 250 });
    expect(track.stop).toHaveBeenCalled();
    expect(service.callsTo("POST /api/mobile/messenger/memos")[0].body).toMatchObject({
      conversationId: "c1",
      producerId: "p1",
      durationSeconds: seconds,
    });
    expect(shell.callsOf("quorin_upload_memo_content")[0].args).toEqual({
      request: { memoId: "memo-1", fileName: `quorin-memo-${10_000 + ms}.m4a`, contentType: "audio/mp4", dataBase64: "YWJj" },
    });
    await userEvent.type(screen.getByRole("textbox", { name: "Nachricht" }), "{Enter}");
    await waitFor(() => expect(service.callsTo("POST /api/mobile/messenger/conversations/c1/messages")).toHaveLength(1));
    expect(service.callsTo("POST /api/mobile/messenger/conversations/c1/messages")[0].body.memoIds).toEqual(["memo-1"]);
  });

  test("without a supported type the recorder's default is used and named .webm", async () => {
    FakeRecorder.supported = new Set();
    const service = fakeMessenger({ conversations: [conversation("c1", { producerId: "p1" })], messages: { c1: [] } });
    const { shell } = mount(service, memoUpload);
    await recordFor(1000);
    await waitFor(() => expect(shell.callsOf("quorin_upload_memo_content")).toHaveLength(1));
    expect(shell.callsOf("quorin_upload_memo_content")[0].args).toMatchObject({
      request: { fileName: "quorin-memo-11000.webm", contentType: "audio/webm" },
    });
  });

  test("a failed upload deletes the prepared memo and shows the failure", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1", { producerId: "p1" })], messages: { c1: [] } });
    mount(service, { quorin_upload_memo_content: new Rejection("Upload fehlgeschlagen: zu groß") });
    await recordFor(1500);
    expect(await screen.findByText("Upload fehlgeschlagen: zu groß")).toBeInTheDocument();
    await waitFor(() => expect(service.callsTo("DELETE /api/mobile/messenger/memos/memo-1")).toHaveLength(1));
    expect(screen.queryByText(/Sekunden/)).toBeNull();
  });

  test("a conversation without a messaging profile cannot record, and the microphone stays off", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: [] } });
    mount(service);
    await userEvent.click(await screen.findByRole("button", { name: "Sprachmemo aufnehmen" }));
    expect(await screen.findByText("Für diese Unterhaltung kann keine Sprachmemo aufgenommen werden.")).toBeInTheDocument();
    expect(getUserMedia).not.toHaveBeenCalled();
  });

  test("a refused microphone says so", async () => {
    getUserMedia.mockRejectedValueOnce(new DOMException("Permission denied", "NotAllowedError"));
    const service = fakeMessenger({ conversations: [conversation("c1", { producerId: "p1" })], messages: { c1: [] } });
    mount(service);
    await userEvent.click(await screen.findByRole("button", { name: "Sprachmemo aufnehmen" }));
    expect(await screen.findByText("Mikrofon konnte nicht verwendet werden: Permission denied")).toBeInTheDocument();
  });

  test("leaving the screen while recording releases the microphone without a memo", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1", { producerId: "p1" })], messages: { c1: [] } });
    const view = mount(service, memoUpload);
    await userEvent.click(await screen.findByRole("button", { name: "Sprachmemo aufnehmen" }));
    await screen.findByRole("button", { name: "Aufnahme beenden" });
    view.unmount();
    expect(track.stop).toHaveBeenCalled();
    expect(service.callsTo("POST /api/mobile/messenger/memos")).toHaveLength(0);
  });
});

describe("message actions", () => {
  const raw = (extra: Record<string, unknown> = {}) => ({
    messageId: "m1",
    conversationId: "c1",
    messageText: "Hallo",
    sendTimestampUtc: "2026-12-01T10:00:00Z",
    isOutgoing: true,
    canEdit: true,
    receiverReactions: ["❤️"],
    ...extra,
  });

  test("reacting with a held emoji removes it; editing to the same text sends nothing", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: [raw()] } });
    service.overrides.set("DELETE /api/mobile/messenger/messages/m1/reactions", () => ({ reactions: [] }));
    mount(service);
    await screen.findByText("Hallo");
    await userEvent.click(screen.getByRole("button", { name: "Mit ❤️ reagieren" }));
    await waitFor(() => expect(service.callsTo("DELETE /api/mobile/messenger/messages/m1/reactions")).toHaveLength(1));
    expect(service.callsTo("DELETE /api/mobile/messenger/messages/m1/reactions")[0].query.get("action")).toBe("❤️");
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce("  Hallo  ").mockReturnValueOnce(" Neu ");
    await userEvent.click(screen.getByRole("button", { name: "Nachricht bearbeiten" }));
    expect(prompt).toHaveBeenCalledWith("Nachricht bearbeiten", "Hallo");
    expect(service.calls.filter((c) => c.method === "PATCH")).toHaveLength(0);
    await userEvent.click(screen.getByRole("button", { name: "Nachricht bearbeiten" }));
    expect(await screen.findByText(/bearbeitet/)).toBeInTheDocument();
    expect(service.callsTo("PATCH /api/mobile/messenger/messages/m1")[0].body).toEqual({ messageText: "Neu" });
  });

  test("reporting with an empty answer sends empty details; cancelling sends nothing; muting needs a profile", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: [] } });
    mount(service);
    await userEvent.click(await screen.findByRole("button", { name: "Informationen einblenden" }));
    vi.spyOn(window, "prompt").mockReturnValueOnce(null).mockReturnValueOnce("   ");
    await userEvent.click(screen.getByRole("button", { name: "Unterhaltung melden" }));
    expect(service.callsTo("POST /api/mobile/messenger/reports")).toHaveLength(0);
    await userEvent.click(screen.getByRole("button", { name: "Unterhaltung melden" }));
    expect(await screen.findByText("Meldung wurde sicher übermittelt.")).toBeInTheDocument();
    expect(service.callsTo("POST /api/mobile/messenger/reports")[0].body).toEqual({ conversationId: "c1", category: "other", details: "" });
    const before = service.calls.length;
    await userEvent.click(screen.getByRole("button", { name: "Benachrichtigungen stummschalten" }));
    expect(await screen.findByText("Für diesen Kontakt ist kein Nachrichtenprofil verfügbar.")).toBeInTheDocument();
    expect(service.calls.slice(before).filter((c) => c.route.includes("/mutes/"))).toHaveLength(0);
  });

  test("a purchase without an address shows its text and reloads the message without opening anything", async () => {
    const locked = raw({ isOutgoing: false, payMedia: [{ mediaId: "pm1", type: "image", isLocked: true, exists: true, priceCoinCents: 100 }] });
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: [locked] } });
    service.overrides.set("POST /api/mobile/messenger/messages/m1/buy-media", () => ({ message: "Gekauft." }));
    const { shell } = mount(service, { quorin_open_external_url: null });
    await userEvent.click(await screen.findByRole("button", { name: "Für 1 Coins öffnen" }));
    await userEvent.click(screen.getByRole("button", { name: "Informationen einblenden" }));
    expect(await screen.findByText("Gekauft.")).toBeInTheDocument();
    expect(service.callsTo("POST /api/mobile/messenger/messages/m1/buy-media")[0].body).toEqual({ messageId: "m1", attachmentId: "pm1" });
    expect(shell.callsOf("quorin_open_external_url")).toHaveLength(0);
  });
});

describe("call links", () => {
  const delegation = (producerId: string, permissions: Partial<ProducerDelegation["permissions"]>): ProducerDelegation =>
    ({
      producerId,
      status: "active",
      delegationEnabled: true,
      permissions: {
        canReadMessages: false,
        canSendMessages: false,
        canUploadMedia: false,
        canStartCalls: false,
        canAcceptCalls: false,
        canPublishTelegramVip: false,
        canPublishTimeline: false,
        ...permissions,
      },
    }) as ProducerDelegation;

  test.each<[string, Record<string, "ok" | "fail">, string[], string | undefined, string]>([
    ["the second profile can read the offer", { p1: "fail", p2: "ok", own: "ok" }, ["p1", "p2"], "p2", ""],
    ["no profile can, the own lookup decides", { p1: "fail", p2: "fail", own: "ok" }, ["p1", "p2"], undefined, ""],
    ["all fail: the last profile's failure", { p1: "fail", p2: "fail", own: "fail" }, ["p1", "p2"], undefined, "fail p2"],
    ["no profiles, own fails: its failure", { own: "fail" }, [], undefined, "fail own"],
  ])("findCallOffer: %s", async (_name, outcome, profiles, profile, failure) => {
    const client = {
      getCallOffer: vi.fn(async (_offerId: string, who?: string) => {
        const key = who ?? "own";
        if (outcome[key] === "fail") throw `fail ${key}`;
        return { offerId: "o1", by: key } as CallOffer;
      }),
    };
    const run = findCallOffer(client, "o1", profiles);
    if (failure) await expect(run).rejects.toBe(failure);
    else expect((await run).profile).toBe(profile);
  });

  test("the own call or one in the name of a profile that may start calls", () => {
    const c: ConversationSummary = {
      id: "c",
      displayName: "X",
      timestamp: "",
      unread: 0,
      group: "Heute",
      presence: "offline",
      counterpartType: "User",
      producerId: "p2",
    };
    expect(delegatedCallProfile(c, [delegation("p2", { canStartCalls: false })])).toBeUndefined();
    expect(delegatedCallProfile(c, [delegation("p1", { canStartCalls: true }), delegation("p2", { canStartCalls: true })])).toBe("p2");
    expect(delegatedCallProfile({ ...c, counterpartType: "producer" }, [delegation("p2", { canStartCalls: true })])).toBeUndefined();
  });

  test("a placeholder conversation is named after the peer", () => {
    const offer = {
      mode: "Audio-Video",
      metadata: { conversationId: "c9" },
      initiator: { id: "u1", displayName: "Ich" },
      recipient: { id: "p7", type: "Producer", pseudo: "bea" },
    };
    expect(callOfferConversation(offer, "u1")).toMatchObject({
      id: "c9",
      displayName: "bea",
      producerId: "p7",
      supportsVideoCalls: true,
      preview: "Anruf",
    });
    expect(callOfferConversation({ initiator: { id: "x" } }, "u1").displayName).toBe("Quorin Kontakt");
  });
});

describe("emoji menu", () => {
  test("a choice, Escape and a press outside each close it and give the focus back to its button", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1", { producerId: "p1" })], messages: { c1: [] } });
    mount(service);
    const button = await screen.findByRole("button", { name: "Emoji auswählen" });
    const field = screen.getByRole("textbox", { name: "Nachricht" });

    await userEvent.click(button);
    await userEvent.click(screen.getByRole("menuitem", { name: "🎉" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(field).toHaveValue("🎉");
    await waitFor(() => expect(button).toHaveFocus());

    await userEvent.click(button);
    screen.getByRole("menuitem", { name: "😀" }).focus();
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    await waitFor(() => expect(button).toHaveFocus());

    await userEvent.click(button);
    expect(screen.getByRole("menu")).toBeInTheDocument();
    await userEvent.click(field);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(field).toHaveFocus();
  });
});
