import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, useState } from "react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { LocaleProvider } from "../i18n/locale";
import { installFakeShell, Rejection, type FakeShell } from "../test/fakeShell";
import { isRinging, NotificationPopover, type NotificationPopoverProps, type PersonalNotification } from "./NotificationPopover";

vi.mock("../calls", () => ({
  CallOverlay: (props: { conversation: { id: string; displayName: string }; mode: string; existingOffer: { offerId: string }; onClose: () => void }) => (
    <div role="dialog" aria-label="call" data-conversation={props.conversation.id} data-name={props.conversation.displayName} data-mode={props.mode} data-offer={props.existingOffer.offerId}>
      <button type="button" onClick={props.onClose}>
        close call
      </button>
    </div>
  ),
}));

const iso = (ms: number) => new Date(ms).toISOString();
const callNote = (id: string, over: Partial<PersonalNotification> = {}): PersonalNotification => ({
  notificationId: id,
  type: "Video-CALL",
  title: "Anruf",
  body: "Mara ruft an",
  isRead: false,
  offerId: `of_${id}`,
  callState: "PENDING ",
  callExpiresAtUtc: iso(Date.now() + 30_000),
  producerPseudo: `Mara ${id}`,
  eventTimestampUtc: "2026-01-01T10:00:00Z",
  ...over,
});

type Api = (method: string, path: string, body: unknown) => unknown;

function shellWith(list: () => PersonalNotification[], api: Api = () => ({}), extra: Record<string, unknown> = {}): FakeShell {
  return installFakeShell({
    quorin_api_request: ({ request }: any = {}) => {
      if (request.method === "GET" && request.path === "/api/mobile/notifications") return list();
      return api(request.method, request.path, request.body);
    },
    quorin_take_native_push_events: [],
    ...extra,
  });
}

const requests = (shell: FakeShell) =>
  shell.callsOf("quorin_api_request").map((c: any) => `${c.args.request.method} ${c.args.request.path}`);

function show(props: Partial<NotificationPopoverProps> = {}) {
  const handlers = { onClose: vi.fn(), onUnreadChange: vi.fn(), onNavigate: vi.fn() };
  const all: NotificationPopoverProps = { open: false, nativePush: null, receiverUserId: "u1", ...handlers, ...props };
  const view = render(
    <LocaleProvider>
      <NotificationPopover {...all} />
    </LocaleProvider>,
  );
  const rerender = (next: Partial<NotificationPopoverProps>) =>
    view.rerender(
      <LocaleProvider>
        <NotificationPopover {...all} {...next} />
      </LocaleProvider>,
    );
  return { ...handlers, ...view, rerender };
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("incoming calls", () => {
  test.each([
    ["a read entry", { isRead: true }, false],
    ["no offer", { offerId: "" }, false],
    ["not a call", { type: "message" }, false],
    ["no longer pending", { callState: "accepted" }, false],
    ["expired", { callExpiresAtUtc: iso(Date.now() - 1) }, false],
    ["an unparsable expiry", { callExpiresAtUtc: "soon" }, false],
    ["pending in mixed case with a space", {}, true],
  ])("%s rings: %s", (_name, over, rings) => expect(isRinging(callNote("1", over as Partial<PersonalNotification>), Date.now())).toBe(rings));

  test("a ringing call shows the prompt with a camera icon and is gone within a second of its expiry", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const expiry = Date.now() + 30_000;
    // Later loads still list the call as pending: only the clock takes it away.
    shellWith(() => [callNote("1", { callExpiresAtUtc: iso(expiry) })]);
    show();
    const prompt = await screen.findByRole("dialog", { name: "Eingehender Anruf" });
    expect(prompt).toHaveClass("incoming-call-prompt");
    expect(prompt).toHaveAttribute("data-quorin-call-offer", "of_1");
    expect(within(prompt).getByTestId("incoming-call-video-icon")).toBeInTheDocument();
    expect(within(prompt).getByText("Mara 1")).toBeInTheDocument();
    // The fake clock also moves with real time, so the check before expiry keeps a wide margin.
    await act(async () => void (await vi.advanceTimersByTimeAsync(expiry - Date.now() - 5_000)));
    expect(screen.getByRole("dialog", { name: "Eingehender Anruf" })).toBeInTheDocument();
    await act(async () => void (await vi.advanceTimersByTimeAsync(6_000)));
    expect(screen.queryByRole("dialog", { name: "Eingehender Anruf" })).toBeNull();
  });

  test("Später puts the first call off for good and shows the next; entries that are no records or lack their id are left out", async () => {
    shellWith(() => [null, callNote("1"), { ...callNote("x"), notificationId: undefined }, callNote("2", { type: "call" })] as PersonalNotification[]);
    show();
    expect(await screen.findByText("Mara 1")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Später" }));
    expect(screen.getByText("Mara 2")).toBeInTheDocument();
    expect(screen.getByTestId("incoming-call-audio-icon")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Später" }));
    expect(screen.queryByRole("dialog", { name: "Eingehender Anruf" })).toBeNull();
  });

  test("accepting gets and accepts the offer, marks the entry read and opens the call dialog; closing it lets the rule apply again", async () => {
    const offer = { offerId: "of_1", state: "pending", mode: "AUDIO-VIDEO", metadata: { conversationId: "c_9" }, initiator: { pseudo: "mara" } };
    const shell = shellWith(
      () => [callNote("1"), callNote("2")],
      (_method, path) => {
        if (path === "/api/mobile/calls/offers/of_1") return offer;
        if (path === "/api/mobile/calls/offers/of_1/accept") return { ...offer, state: "accepted" };
        return {};
      },
    );
    show();
    await userEvent.click(await screen.findByRole("button", { name: "Annehmen" }));
    const dialog = await screen.findByRole("dialog", { name: "call" });
    expect(dialog.dataset).toMatchObject({ conversation: "c_9", name: "mara", mode: "audio-video", offer: "of_1" });
    expect(requests(shell)).toEqual(
      expect.arrayContaining(["GET /api/mobile/calls/offers/of_1", "POST /api/mobile/calls/offers/of_1/accept", "POST /api/mobile/notifications/1/read"]),
    );
    expect(screen.queryByRole("dialog", { name: "Eingehender Anruf" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "close call" }));
    expect(await screen.findByText("Mara 2")).toBeInTheDocument();
  });

  test("a call accepted after the popover is gone is ended, not left open", async () => {
    let accept: (value: unknown) => void = () => undefined;
    const shell = shellWith(
      () => [callNote("1")],
      (_method, path) => {
        if (path === "/api/mobile/calls/offers/of_1") return { offerId: "of_1", state: "pending" };
        if (path.endsWith("/accept")) return new Promise((resolve) => (accept = resolve));
        return {};
      },
    );
    const view = show();
    await userEvent.click(await screen.findByRole("button", { name: "Annehmen" }));
    await waitFor(() => expect(requests(shell)).toContain("POST /api/mobile/calls/offers/of_1/accept"));
    view.unmount();
    accept({ offerId: "of_1", state: "accepted" });
    await waitFor(() => expect(requests(shell)).toContain("POST /api/mobile/calls/offers/of_1/end"));
  });

  test("declining sends decline and marks read; a failure shows its text in the prompt", async () => {
    let fail = true;
    const shell = shellWith(
      () => [callNote("1")],
      (_m, path) => {
        if (path.endsWith("/decline") && fail) return new Rejection("Quorin API antwortete mit Status 503.");
        return {};
      },
    );
    show();
    await userEvent.click(await screen.findByRole("button", { name: "Ablehnen" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Quorin API antwortete mit Status 503.");
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Ablehnen" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Eingehender Anruf" })).toBeNull());
    expect(requests(shell)).toContain("POST /api/mobile/notifications/1/read");
  });
});

test.each([
  ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", false],
  ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120.0", true],
])("the push service is named only on the system it belongs to (%s)", async (agent, named) => {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
  shellWith(() => []);
  show({
    open: true,
    nativePush: { status: "unavailable", provider: "wns", platform: "windows", notificationsAuthorized: false, message: "Auf diesem System steht kein Hintergrund-Pushdienst zur Verfügung." },
  });
  const panel = await screen.findByRole("complementary", { name: "Benachrichtigungen" });
  expect(within(panel).getByText("Auf diesem System steht kein Hintergrund-Pushdienst zur Verfügung.")).toBeInTheDocument();
  expect(within(panel).queryByText(/WNS/) !== null).toBe(named);
  vi.restoreAllMocks();
});

describe("the list", () => {
  test("entries, unread count, marking read and opening with navigation", async () => {
    shellWith(() => [
      { notificationId: "n1", type: "message", title: "Neue Nachricht", body: "Hallo", isRead: false, deepLink: "quorin://chats/c_1", eventTimestampUtc: "2026-01-01T10:00:00Z" },
      { notificationId: "n2", type: "missed-call", title: "", isRead: true, insertTimestampUtc: "gestern" },
    ]);
    const { onUnreadChange, onNavigate, onClose } = show({
      open: true,
      nativePush: { status: "failed", provider: "", platform: "desktop", notificationsAuthorized: false, message: "Kein Push-Dienst." },
    });
    const panel = await screen.findByRole("complementary", { name: "Benachrichtigungen" });
    await within(panel).findByText("Neue Nachricht");
    // The count is reported from an effect, after the render that shows the entries.
    await waitFor(() => expect(onUnreadChange).toHaveBeenLastCalledWith(1));
    expect(panel.querySelector(".native-push-status")).toHaveAttribute("data-status", "failed");
    expect(within(panel).getByText("Hintergrund-Push nicht aktiv")).toBeInTheDocument();
    const entries = panel.querySelectorAll("li");
    expect(entries[0]).toHaveAttribute("data-unread", "true");
    expect(entries[0].querySelector("time")?.textContent).not.toBe("");
    expect(entries[1].querySelector("time")?.textContent).toBe("");
    expect(within(entries[1] as HTMLElement).getByText("Quorin")).toBeInTheDocument();

    await userEvent.click(panel.querySelector(".notification-open-button") as HTMLElement);
    expect(onNavigate).toHaveBeenCalledWith(expect.objectContaining({ section: "chats", conversationId: "c_1" }));
    await waitFor(() => expect(onUnreadChange).toHaveBeenLastCalledWith(0));
    expect(within(panel).queryByRole("button", { name: "Neue Nachricht als gelesen markieren" })).toBeNull();
    await userEvent.click(within(panel).getByRole("button", { name: "Benachrichtigungen schließen" }));
    expect(onClose).toHaveBeenCalled();
  });

  test("a failed mark-read ends the opening without navigation", async () => {
    shellWith(
      () => [{ notificationId: "n1", title: "X", isRead: false, deepLink: "quorin://chats/c_1" }],
      () => new Rejection("nope"),
    );
    const { onNavigate } = show({ open: true });
    await screen.findByRole("button", { name: "X als gelesen markieren" });
    await userEvent.click(document.querySelector(".notification-open-button") as HTMLElement);
    expect(onNavigate).not.toHaveBeenCalled();
  });

  // The bell, the popover and the section as the application root wires them.
  function Wired({ section }: { section: string }) {
    const [open, setOpen] = useState(false);
    const bell = useRef<HTMLButtonElement>(null);
    return (
      <LocaleProvider>
        <button type="button" ref={bell} onClick={() => setOpen((o) => !o)}>
          bell
        </button>
        <button type="button">elsewhere</button>
        <NotificationPopover
          open={open}
          onClose={() => setOpen(false)}
          opener={bell}
          closeOn={section}
          onUnreadChange={() => undefined}
          nativePush={null}
          onNavigate={() => undefined}
        />
      </LocaleProvider>
    );
  }

  test.each([
    ["Escape", async () => userEvent.keyboard("{Escape}")],
    ["a press outside", async () => userEvent.pointer({ keys: "[MouseLeft>]", target: screen.getByText("Keine neuen Benachrichtigungen.").ownerDocument.body })],
    ["a change of section", async (rerender: (section: string) => void) => rerender("account")],
  ])("%s closes the popover and gives the focus back to the bell", async (_name, act) => {
    shellWith(() => []);
    const view = render(<Wired section="chats" />);
    await userEvent.click(screen.getByRole("button", { name: "bell" }));
    const close = await screen.findByRole("button", { name: "Benachrichtigungen schließen" });
    close.focus();
    // Presses inside the popover and on the bell's own toggle keep it to the bell.
    await userEvent.click(screen.getByText("Keine neuen Benachrichtigungen."));
    expect(screen.getByRole("complementary", { name: "Benachrichtigungen" })).toBeInTheDocument();
    close.focus();
    await act((section) => view.rerender(<Wired section={section} />));
    await waitFor(() => expect(screen.queryByRole("complementary", { name: "Benachrichtigungen" })).toBeNull());
    await waitFor(() => expect(screen.getByRole("button", { name: "bell" })).toHaveFocus());
    // The bell still toggles it open and shut.
    await userEvent.click(screen.getByRole("button", { name: "bell" }));
    expect(await screen.findByRole("complementary", { name: "Benachrichtigungen" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "bell" }));
    expect(screen.queryByRole("complementary", { name: "Benachrichtigungen" })).toBeNull();
  });

  test("an empty list says so", async () => {
    shellWith(() => []);
    show({ open: true });
    expect(await screen.findByText("Keine neuen Benachrichtigungen.")).toHaveClass("notification-empty");
  });
});

describe("polling", () => {
  test("desktop notifications only for new unread entries while hidden, none on the first load", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const shown: { title: string; body?: string }[] = [];
    vi.stubGlobal(
      "Notification",
      Object.assign(
        function (this: unknown, title: string, options?: { body?: string }) {
          shown.push({ title, body: options?.body });
        },
        { permission: "granted" },
      ),
    );
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    let list: PersonalNotification[] = [{ notificationId: "old", title: "Alt", isRead: false }];
    const shell = shellWith(() => list);
    show();
    await waitFor(() => expect(shell.callsOf("quorin_api_request").length).toBeGreaterThan(0));
    list = [...list, { notificationId: "new", title: "", body: "", isRead: false }, { notificationId: "read", isRead: true }];
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(shown).toEqual([{ title: "Quorin", body: "Du hast eine neue Benachrichtigung." }]);
  });

  test("the receiver report: at once, every 20 s, and false with a new session when the receiver goes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const shell = shellWith(() => []);
    const view = show();
    const reports = () => shell.callsOf("quorin_api_request").map((c: any) => c.args.request).filter((r) => r.path === "/api/mobile/calls/receiver");
    await waitFor(() => expect(reports()).toHaveLength(1));
    await act(async () => void (await vi.advanceTimersByTimeAsync(15_000)));
    expect(reports()).toHaveLength(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
    expect(reports()).toHaveLength(2);
    const first = reports()[0].body;
    expect(reports()[1].body).toEqual({ sessionId: first.sessionId, sequence: 2, active: true });
    view.rerender({ receiverUserId: undefined });
    expect(reports()[2].body).toEqual({ sessionId: first.sessionId, sequence: 3, active: false });
    await act(async () => void (await vi.advanceTimersByTimeAsync(25_000)));
    expect(reports()).toHaveLength(3);
    view.rerender({ receiverUserId: "u1" });
    await waitFor(() => expect(reports()).toHaveLength(4));
    expect(reports()[3].body).toMatchObject({ sequence: 1, active: true });
    expect(reports()[3].body.sessionId).not.toBe(first.sessionId);
    expect(first).toMatchObject({ sequence: 1, active: true });
  });

  test("a clicked push event with a conversation link navigates and reloads the list; others are dropped", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let events: unknown[] = [
      { activation: "dismissed", deepLink: "quorin://chats/c_0" },
      { activation: " Clicked ", deepLink: "quorin://chats/c_7" },
    ];
    const shell = shellWith(() => [], () => ({}), {
      quorin_take_native_push_events: () => {
        const taken = events;
        events = [];
        return taken;
      },
    });
    const { onNavigate } = show();
    await waitFor(() => expect(shell.callsOf("quorin_api_request").length).toBeGreaterThan(0));
    const loads = () => requests(shell).filter((r) => r === "GET /api/mobile/notifications").length;
    const before = loads();
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
    expect(onNavigate).toHaveBeenCalledTimes(1);
    expect(onNavigate.mock.calls[0][0]).toMatchObject({ section: "chats", conversationId: "c_7" });
    await waitFor(() => expect(loads()).toBe(before + 1));
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
    expect(loads()).toBe(before + 1);
  });
});
