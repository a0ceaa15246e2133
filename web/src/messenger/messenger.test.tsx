import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, test, vi } from "vitest";
import { mapConversation, type MessengerMessage, type Page } from "../api/client";
import { mergeById } from "../chat/mergeById";
import { LocaleProvider } from "../i18n/locale";
import { makeNavigationRequest, type NavigationRequest } from "../links/navigation";
import { DesktopAuthProvider } from "../signin/DesktopAuthProvider";
import { installFakeShell, Rejection, type Answer } from "../test/fakeShell";
import { conversation, fakeMessenger, messageRun, type FakeMessenger } from "../test/fakeMessenger";
import { signedInAnswer } from "../test/renderApp";
import { memoContentType, memoDurationSeconds, memoFileName, memoRecordingType } from "./attachments";
import { isDiscontinuousPage, mergeMessages, messagesInView, readViewRuns, reconcileRuns, replySenderLabel, withNewestPage } from "./messages";
import { MessengerScreen, sendFailedText } from "./MessengerScreen";
import { outboxStorageKey, readPersonalOutbox } from "./outbox";
import { publishPersonalRealtime, type PersonalRealtimeEvent } from "./realtime";

const msg = (id: string, sentAtUtc?: string): MessengerMessage => ({
  id,
  conversationId: "c1",
  direction: "incoming",
  timestamp: "",
  sentAtUtc,
  deliveryStatus: "sent",
  reactions: [],
  media: [],
});
const pageOf = (ids: string[], hasMore: boolean): Page<MessengerMessage> => ({
  items: ids.map((id) => msg(id)),
  page: 1,
  pageSize: 50,
  hasMore,
  nextPage: hasMore ? 2 : 0,
});

describe("reconciling the messages in view", () => {
  const at = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString();
  const span = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
  /** Messages m0… listed newest first in pages of the given sizes (the last size repeats). */
  function service(numbers: number[], sizes: number[]) {
    const newestFirst = [...numbers].sort((a, b) => b - a);
    const size = (n: number) => sizes[Math.min(n - 1, sizes.length - 1)];
    const page = (n: number): Page<MessengerMessage> => {
      let start = 0;
      for (let i = 1; i < n; i += 1) start += size(i);
      const items = newestFirst.slice(start, start + size(n)).map((k) => msg(`m${k}`, at(k)));
      return { items, page: n, pageSize: 50, hasMore: start + size(n) < newestFirst.length, nextPage: n + 1 };
    };
    return { page };
  }
  /** Loads pages 1…count as the screen does, remembering the page of each message. */
  function load(server: ReturnType<typeof service>, count: number, loaded: MessengerMessage[] = [], pageOf = new Map<string, number>()) {
    for (let n = 1; n <= count; n += 1) {
      const page = server.page(n);
      loaded = mergeMessages(loaded, page.items);
      for (const m of page.items) pageOf.set(m.id, n);
    }
    return { loaded, pageOf };
  }

  test.each([
    // A newest page of 10: the messages in view came from page 2, not from page 1 as 50-row pages would say.
    { name: "a short newest page", before: span(0, 109), sizes: [10, 50], pages: 3, added: [] as number[], inView: span(60, 70), gone: 65, reads: [2] },
    // 30 new messages moved the messages read from page 3 onto page 4.
    { name: "a list shifted by new messages", before: span(0, 149), sizes: [50], pages: 3, added: span(150, 179), inView: span(10, 20), gone: 15, reads: [3, 4] },
  ])("$name: the message deleted in view goes, the others stay", async ({ before, sizes, pages, added, inView, gone, reads }) => {
    let { loaded, pageOf } = load(service(before, sizes), pages);
    const now = [...before, ...added].filter((n) => n !== gone);
    const server = service(now, sizes);
    if (added.length > 0) ({ loaded, pageOf } = load(server, 1, loaded, pageOf));
    const view = messagesInView(inView.map((n) => `m${n}`), loaded, pageOf)!;
    const asked: number[] = [];
    const first = server.page(1);
    const fetched = await readViewRuns(first, view, 5, async (n) => (asked.push(n), server.page(n)));
    expect(asked).toEqual(reads);
    const kept = reconcileRuns(loaded, fetched!.runs).map((m) => m.id);
    expect(kept).not.toContain(`m${gone}`);
    expect(kept).toHaveLength(before.length + added.length - 1);
  });

  test("a message sent here counts as the newest page; nothing in view reads only the newest page", async () => {
    const pageOf = new Map([["m1", 3]]);
    const loaded = [msg("m1", at(1)), msg("local", at(2))];
    expect(messagesInView(["m1", "local"], loaded, pageOf)).toEqual({ from: 1, to: 3, newest: at(2), oldest: at(1) });
    expect(messagesInView(["elsewhere"], loaded, pageOf)).toBeNull();
    const first: Page<MessengerMessage> = { items: [msg("local", at(2))], page: 1, pageSize: 50, hasMore: false, nextPage: 0 };
    const read = vi.fn();
    expect((await readViewRuns(first, { from: 1, to: 3, newest: at(2), oldest: at(1) }, 5, read))!.runs).toEqual([{ items: first.items, newest: true, hasMore: false }]);
    expect(read).not.toHaveBeenCalled();
  });
});

describe("list rules", () => {
  test.each<[string, Page<MessengerMessage>, string[] | null, boolean]>([
    ["first page ever", pageOf(["a", "b"], true), null, false],
    ["shares an id", pageOf(["x", "b"], true), ["b", "c"], false],
    ["shares nothing, older pages exist", pageOf(["x", "y"], true), ["b", "c"], true],
    ["shares nothing, no older page", pageOf(["x", "y"], false), ["b", "c"], false],
    ["empty newest page with older pages", pageOf([], true), ["b"], true],
  ])("gap test: %s", (_name, page, previous, gap) => {
    expect(isDiscontinuousPage(page, previous)).toBe(gap);
  });

  test("messages merge by id and sort by time; a missing time sorts first", () => {
    const merged = mergeMessages([msg("b", "2026-01-02"), msg("a", "2026-01-03")], [msg("b", "2026-01-04"), msg("c")]);
    expect(merged.map((m) => [m.id, m.sentAtUtc])).toEqual([
      ["c", undefined],
      ["a", "2026-01-03"],
      ["b", "2026-01-04"],
    ]);
  });

  const at = (n: number) => `2026-12-01T00:${String(n).padStart(2, "0")}:00Z`;
  const run = (...ns: number[]) => ns.map((n) => msg(`m${n}`, at(n)));
  const fullSort = (current: MessengerMessage[], incoming: MessengerMessage[]) =>
    mergeById(current, incoming, { id: (m) => m.id, compare: (a, b) => ((a.sentAtUtc ?? "") < (b.sentAtUtc ?? "") ? -1 : (a.sentAtUtc ?? "") > (b.sentAtUtc ?? "") ? 1 : 0) });
  test.each<[string, MessengerMessage[], MessengerMessage[]]>([
    ["newer messages", run(10, 11, 12), run(13, 12, 14, 14)],
    ["older messages", run(10, 11, 12), run(8, 5, 9)],
    ["an equal time at the end", run(10, 11, 12), [msg("x", at(12)), msg("y", at(11))]],
    ["one in between", run(10, 12), run(11, 13)],
    ["a changed time", run(10, 11, 12), [msg("m10", at(20))]],
    ["an unordered list", run(12, 10), run(11)],
  ])("a merge of %s equals the sorted merge", (_name, current, incoming) => {
    expect(mergeMessages(current, incoming)).toEqual(fullSort(current, incoming));
  });

  test("a merge that changes nothing keeps the list and its records", () => {
    const current = mergeMessages([], run(1, 2, 3));
    expect(mergeMessages(current, run(2, 3))).toBe(current);
    const changed = mergeMessages(current, [{ ...msg("m2", at(2)), body: "neu" }]);
    expect(changed[1].body).toBe("neu");
    expect(changed[0]).toBe(current[0]);
  });

  test("the newest conversation page goes first; an unchanged one keeps the list as it is", () => {
    const list = ["a", "b", "c", "d"].map((id) => mapConversation(conversation(id, { lastSendUtc: "2026-12-01T00:00:00Z" })));
    const again = (ids: string[]) => ids.map((id) => mapConversation(conversation(id, { lastSendUtc: "2026-12-01T00:00:00Z" })));
    expect(withNewestPage(list, again(["a", "b"]))).toBe(list);
    const moved = withNewestPage(list, again(["c", "a"]));
    expect(moved.map((c) => c.id)).toEqual(["c", "a", "b", "d"]);
    expect(moved[0]).toBe(list[2]);
  });

  test("a reconcile of some pages drops what they no longer list inside their span only", () => {
    const current = run(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const ids = (list: MessengerMessage[]) => list.map((m) => m.id);
    // The newest page lists 7 and 9 (8 is gone); pages in view list 3 and 5 (4 is gone); 1, 2 and 6 lie outside.
    expect(ids(reconcileRuns(current, [
      { items: run(7, 9), newest: true, hasMore: true },
      { items: run(3, 5), newest: false, hasMore: true },
    ]))).toEqual(["m1", "m2", "m3", "m5", "m6", "m7", "m9"]);
    // Nothing older exists behind the run: everything before it that it does not list goes.
    expect(ids(reconcileRuns(current, [{ items: run(8, 9), newest: true, hasMore: false }]))).toEqual(["m8", "m9"]);
    expect(reconcileRuns(current, [{ items: [], newest: true, hasMore: false }])).toEqual([]);
  });

  test.each([
    [{ senderUserId: " U1 ", senderName: "Anna B" }, { userId: "u1", pseudo: "@anna" }, "anna"],
    [{ senderUserId: "u1", senderName: "Anna B" }, { userId: "u1", pseudo: "" }, "Anna B"],
    [{ senderUserId: "u2", senderName: "" }, { userId: "u1", pseudo: "anna" }, "Nachricht"],
    [{ senderUserId: "", senderName: "Bo" }, { userId: "", pseudo: "anna" }, "Bo"],
  ])("reply sender label %#", (quoted, viewer, label) => {
    expect(replySenderLabel(quoted, viewer)).toBe(label);
  });

  test("memo rules: recorder type order, duration, name and type", () => {
    expect(memoRecordingType((t) => t === "audio/mp4" || t === "audio/webm")).toBe("audio/mp4");
    expect(memoRecordingType(() => false)).toBeUndefined();
    expect([400, 2600, 0].map(memoDurationSeconds)).toEqual([1, 3, 1]);
    expect(memoFileName("audio/mp4", 5)).toBe("quorin-memo-5.m4a");
    expect(memoFileName("audio/webm;codecs=opus", 5)).toBe("quorin-memo-5.webm");
    expect(memoContentType("audio/webm;codecs=opus")).toBe("audio/webm");
    expect(memoContentType("")).toBe("audio/webm");
  });

  test("a stored outbox keeps only sendable entries, all as failed", () => {
    const key = outboxStorageKey("u1");
    localStorage.setItem(
      key,
      JSON.stringify([
        { clientMessageId: "a", conversationId: "c1", body: "Hallo", status: "sending" },
        { clientMessageId: "b", body: "ohne Unterhaltung" },
        { clientMessageId: "c", conversationId: "c1", body: "" },
        { clientMessageId: "d", conversationId: "c1", body: "", media: [{ id: "i1", transcript: "" }] },
      ]),
    );
    expect(readPersonalOutbox(key).map((e) => [e.clientMessageId, e.status])).toEqual([
      ["a", "failed"],
      ["d", "failed"],
    ]);
    localStorage.setItem(key, "{not json");
    expect(readPersonalOutbox(key)).toEqual([]);
    expect(outboxStorageKey(undefined)).toBe("quorin.desktop.outbox.v1:anonymous");
  });
});

function mount(service: FakeMessenger, extra: Record<string, Answer> = {}, request: NavigationRequest | null = null) {
  installFakeShell({ auth_status: signedInAnswer, ...service.shell, ...extra });
  const handled = vi.fn();
  const ui = (r: NavigationRequest | null) => (
    <LocaleProvider>
      <DesktopAuthProvider>
        <MessengerScreen navigationRequest={r} onNavigationHandled={handled} />
      </DesktopAuthProvider>
    </LocaleProvider>
  );
  const view = render(ui(request));
  return { ...view, handled, navigate: (r: NavigationRequest | null) => view.rerender(ui(r)) };
}

const sendRoute = (id: string) => `POST /api/mobile/messenger/conversations/${id}/messages`;
const messagesRoute = (id: string) => `GET /api/mobile/messenger/conversations/${id}`;
const listRoute = "GET /api/mobile/messenger/conversations";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("messenger screen", () => {
  test("opens the first conversation, shows its messages and marks incoming ones read once", async () => {
    const service = fakeMessenger({
      conversations: [conversation("c1", { counterpartDisplayName: "Bea" }), conversation("c2")],
      messages: { c1: messageRun("c1", 2) },
    });
    mount(service);
    const list = await screen.findByRole("heading", { name: "Bea" });
    expect(list).toBeInTheDocument();
    expect(await screen.findByText("Text 2")).toBeInTheDocument();
    await waitFor(() => expect(service.calls.filter((c) => c.route.endsWith("/read"))).toHaveLength(2));
    expect(service.callsTo(listRoute)[0].query.toString()).toBe("filter=all&page=1&pageSize=30");
    expect(service.callsTo(messagesRoute("c1"))[0].query.toString()).toBe("page=1&pageSize=50");
  });

  test("a page holding null and a message without an id shows its good messages", async () => {
    const [good, noId] = messageRun("c1", 2);
    delete (noId as Partial<typeof noId>).messageId;
    const service = fakeMessenger({
      conversations: [conversation("c1", { counterpartDisplayName: "Bea" })],
      messages: { c1: [null as never, good, noId, "m9" as never] },
    });
    mount(service);
    expect(await screen.findByText("Text 2")).toBeInTheDocument();
    expect(screen.queryByText("Text 1")).not.toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  test("a day divider stands before the first message of each day; only today's says today", async () => {
    const now = new Date();
    const at = (daysAgo: number, hour: number) => new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysAgo, hour).toISOString();
    const raw = (id: string, time: string) => ({ messageId: id, conversationId: "c1", messageText: `Text ${id}`, isOutgoing: false, sendTimestampUtc: time });
    const service = fakeMessenger({
      conversations: [conversation("c1", { counterpartDisplayName: "Bea" })],
      messages: { c1: [raw("m4", now.toISOString()), raw("m3", at(2, 12)), raw("m2", at(2, 9)), raw("m1", at(3, 9))] },
    });
    mount(service);
    await screen.findByText("Text m4");
    const day = (daysAgo: number) => new Intl.DateTimeFormat("de-DE", { dateStyle: "medium" }).format(new Date(at(daysAgo, 9)));
    const dividers = [...document.querySelectorAll(".message-list__divider")].map((d) => d.textContent);
    expect(dividers).toEqual([day(3), day(2), "Heute"]);
  });

  test("a failed send stays as a failed message across a reload and is retried with the same id", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: [] } });
    service.overrides.set(sendRoute("c1"), () => new Rejection("Netzwerk weg"));
    const first = mount(service);
    const field = await screen.findByRole("textbox", { name: "Nachricht" });
    await userEvent.type(field, "  Hallo Bea  {Enter}");
    expect(await screen.findByText(sendFailedText)).toBeInTheDocument();
    const failed = await screen.findByText("Netzwerk weg");
    expect(within(failed.closest("article") as HTMLElement).getByText("Hallo Bea")).toBeInTheDocument();
    expect(field).toHaveValue("");
    const firstId = service.callsTo(sendRoute("c1"))[0].body.clientMessageId;
    expect(firstId).toMatch(/^[0-9a-f-]{36}$/);

    first.unmount();
    service.overrides.delete(sendRoute("c1"));
    mount(service);
    await screen.findByText("Netzwerk weg");
    await userEvent.click(screen.getByRole("button", { name: "Wiederholen" }));
    await waitFor(() => expect(service.callsTo(sendRoute("c1"))).toHaveLength(2));
    const retry = service.callsTo(sendRoute("c1"))[1].body;
    expect(retry).toMatchObject({ clientMessageId: firstId, messageText: "Hallo Bea", replyToMessageId: "" });
    await waitFor(() => expect(screen.queryByText("Netzwerk weg")).toBeNull());
    expect(JSON.parse(localStorage.getItem(outboxStorageKey("u1")) ?? "[]")).toEqual([]);
    expect(screen.getByText("Hallo Bea")).toBeInTheDocument();
  });

  test("a send under way is kept as it was when the screen ends, and shows as failed next time", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: [] } });
    service.overrides.set(sendRoute("c1"), () => new Promise(() => undefined));
    const first = mount(service);
    await userEvent.type(await screen.findByRole("textbox", { name: "Nachricht" }), "Unterwegs{Enter}");
    await screen.findByText("Wird gesendet …");
    // While one send runs the field is read-only and a second send does nothing.
    await userEvent.type(screen.getByRole("textbox", { name: "Nachricht" }), "Zweite{Enter}");
    expect(service.callsTo(sendRoute("c1"))).toHaveLength(1);
    expect(screen.getByRole("textbox", { name: "Nachricht" })).toHaveValue("");
    first.unmount();
    expect(JSON.parse(localStorage.getItem(outboxStorageKey("u1")) ?? "[]")[0]).toMatchObject({ status: "sending" });
    mount(service);
    expect(await screen.findByText("Senden fehlgeschlagen")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Verwerfen" }));
    expect(screen.queryByText("Unterwegs")).toBeNull();
    expect(JSON.parse(localStorage.getItem(outboxStorageKey("u1")) ?? "[]")).toEqual([]);
  });

  test.each([
    ["delivered", () => ({ messageId: "sent-late" }), []],
    ["refused", () => new Rejection("Netzwerk weg"), [{ body: "Unterwegs", status: "failed", error: "Netzwerk weg" }]],
  ])("a send %s after the screen ended settles its stored entry, also under a screen opened meanwhile", async (_name, outcome, stored) => {
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: [] } });
    let answer: (value: unknown) => void = () => undefined;
    service.overrides.set(sendRoute("c1"), () => new Promise((resolve) => (answer = resolve)));
    const first = mount(service);
    await userEvent.type(await screen.findByRole("textbox", { name: "Nachricht" }), "Unterwegs{Enter}");
    await screen.findByText("Wird gesendet …");
    first.unmount();
    mount(service);
    expect(await screen.findByText("Senden fehlgeschlagen")).toBeInTheDocument();
    await act(async () => answer(outcome()));
    expect(JSON.parse(localStorage.getItem(outboxStorageKey("u1")) ?? "[]")).toMatchObject(stored);
    if (stored.length === 0) await waitFor(() => expect(screen.queryByText("Unterwegs")).toBeNull());
    else expect(await screen.findByText("Netzwerk weg")).toBeInTheDocument();
    expect(service.callsTo(sendRoute("c1"))).toHaveLength(1);
  });

  test("a stored entry that the service already lists is dropped, not shown twice", async () => {
    const id = "0b6c3a52-4f1e-4a8e-9d7b-2f7d1c5e8a90";
    localStorage.setItem(outboxStorageKey("u1"), JSON.stringify([{ clientMessageId: id, conversationId: "c1", body: "Angekommen", status: "sending" }]));
    const delivered = { messageId: "m-late", conversationId: "c1", messageText: "Angekommen", isOutgoing: true, sendTimestampUtc: "2026-12-01T00:00:00Z", clientMessageId: id };
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: [delivered] } });
    mount(service);
    await waitFor(() => expect(JSON.parse(localStorage.getItem(outboxStorageKey("u1")) ?? "[]")).toEqual([]));
    expect(screen.getAllByText("Angekommen")).toHaveLength(1);
    expect(screen.queryByText("Senden fehlgeschlagen")).toBeNull();
  });

  test("pasted pictures fill only the free attachment places and are sent as image ids", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1", { producerId: "p1" })], messages: { c1: [] } });
    let staged = 0;
    mount(service, {
      quorin_stage_clipboard_file: (args) => {
        staged += 1;
        const request = args?.request as { fileName: string; contentType: string };
        return { uploadToken: `tok-${staged}`, fileName: request.fileName, contentType: request.contentType, sizeBytes: 3, sha256: "x" };
      },
      quorin_upload_messenger_image: (args) => {
        const token = (args?.request as { uploadToken: string }).uploadToken;
        return { success: true, media: { mediaId: `img-${token}`, type: "image", title: `Bild ${token}` } };
      },
    });
    const field = await screen.findByRole("textbox", { name: "Nachricht" });
    const picture = (n: number) => new File([new Uint8Array([1, 2, n])], `p${n}.png`, { type: "image/png" });
    const paste = (files: File[]) =>
      fireEvent.paste(field, {
        clipboardData: { items: files.map((file) => ({ kind: "file", getAsFile: () => file })), getData: () => "" },
      });
    paste([picture(1), picture(2), picture(3)]);
    await screen.findByText("Bild tok-3");
    paste([picture(4), picture(5), picture(6)]);
    await screen.findByText("Bild tok-4");
    expect(staged).toBe(4);
    expect(screen.getByRole("button", { name: "Bild oder Video anhängen" })).toBeDisabled();
    paste([picture(7)]);
    expect(staged).toBe(4);
    await userEvent.click(screen.getByRole("button", { name: "Nachricht senden" }));
    await waitFor(() => expect(service.callsTo(sendRoute("c1"))).toHaveLength(1));
    expect(service.callsTo(sendRoute("c1"))[0].body).toMatchObject({
      messageText: "",
      imageIds: ["img-tok-1", "img-tok-2", "img-tok-3", "img-tok-4"],
      producerId: "p1",
    });
  });

  test("a message link into loaded messages clears the search and focuses the message", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: messageRun("c1", 3) } });
    const view = mount(service);
    await screen.findByText("Text 3");
    await userEvent.click(screen.getByRole("button", { name: "Nachrichten durchsuchen" }));
    await userEvent.type(screen.getByRole("searchbox", { name: "In Nachrichten suchen" }), "Text 3");
    expect(screen.queryByText("Text 1")).toBeNull();
    const request = makeNavigationRequest({ section: "chats", conversationId: "c1", messageId: "m1" });
    view.navigate(request);
    await waitFor(() => expect(view.handled).toHaveBeenCalledWith(request.id));
    expect(screen.getByRole("searchbox", { name: "In Nachrichten suchen" })).toHaveValue("");
    expect(document.activeElement?.getAttribute("data-message-id")).toBe("m1");
  });

  test("a conversation link outside the list fetches every conversation; an unknown one says it is gone", async () => {
    const many = Array.from({ length: 31 }, (_, i) => conversation(`c${i + 1}`));
    const service = fakeMessenger({ conversations: many, messages: {} });
    const view = mount(service, {}, makeNavigationRequest({ section: "chats", conversationId: "c31" }));
    // Two list pages and the conversation: more than the default second on a loaded machine.
    expect(await screen.findByRole("heading", { name: "Name c31" }, { timeout: 15_000 })).toBeInTheDocument();
    const gone = makeNavigationRequest({ section: "chats", conversationId: "c99" });
    view.navigate(gone);
    expect(await screen.findByText("Die verknüpfte Unterhaltung ist nicht mehr verfügbar.")).toBeInTheDocument();
    expect(view.handled).toHaveBeenCalledWith(gone.id);
  });

  test("a call link to an expired offer opens no call and says so", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: [] } });
    service.overrides.set("GET /api/mobile/calls/offers/off-1", () => ({ state: "Expired", mode: "video" }));
    const request = makeNavigationRequest({ section: "chats", offerId: "off-1" });
    const view = mount(service, {}, request);
    expect(await screen.findByText("Dieser Anruf ist nicht mehr aktiv.")).toBeInTheDocument();
    expect(view.handled).toHaveBeenCalledWith(request.id);
  });

  test("a conversation list answering after a link's failure leaves the failure shown", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: [] } });
    service.overrides.set("GET /api/mobile/calls/offers/off-1", () => ({ state: "Expired", mode: "video" }));
    let answerList: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (answerList = resolve));
    service.overrides.set(listRoute, () => held.then(() => ({ items: service.conversations, page: 1, pageSize: 30, hasMore: false, nextPage: 0 })));
    mount(service, {}, makeNavigationRequest({ section: "chats", offerId: "off-1" }));
    expect(await screen.findByText("Dieser Anruf ist nicht mehr aktiv.")).toBeInTheDocument();
    answerList();
    await waitFor(() => expect(service.callsTo("GET /api/mobile/messenger/conversations/c1")).not.toHaveLength(0));
    expect(screen.getByText("Dieser Anruf ist nicht mehr aktiv.")).toBeInTheDocument();
  });

  test("deleting a conversation removes its outbox entries and reloads the list", async () => {
    localStorage.setItem(
      outboxStorageKey("u1"),
      JSON.stringify([
        { clientMessageId: "a", conversationId: "c1", body: "weg" },
        { clientMessageId: "b", conversationId: "c2", body: "bleibt" },
      ]),
    );
    const service = fakeMessenger({ conversations: [conversation("c1", { counterpartDisplayName: "Bea" }), conversation("c2")], messages: {} });
    vi.spyOn(window, "confirm").mockReturnValue(true);
    mount(service);
    await screen.findByText("weg");
    await userEvent.click(screen.getByRole("button", { name: "Informationen einblenden" }));
    const before = service.callsTo(listRoute).length;
    await userEvent.click(await screen.findByRole("button", { name: "Unterhaltung löschen" }));
    expect(window.confirm).toHaveBeenCalledWith("Unterhaltung mit Bea dauerhaft löschen?");
    expect(await screen.findByText("Unterhaltung gelöscht.")).toBeInTheDocument();
    expect(service.callsTo("DELETE /api/mobile/messenger/conversations/c1")).toHaveLength(1);
    expect(service.callsTo(listRoute).length).toBe(before + 1);
    expect(readPersonalOutbox(outboxStorageKey("u1")).map((e) => e.clientMessageId)).toEqual(["b"]);
  });
});

describe("timed refreshes", () => {
  const event = (type: string, conversationId = "c1"): PersonalRealtimeEvent =>
    ({
      contract: "quorin-personal-realtime/v1",
      eventId: `e-${Math.random()}`,
      type,
      conversationId,
      messageId: "m1",
      occurredAtUtc: "2026-12-01T00:00:00Z",
    }) as PersonalRealtimeEvent;

  async function settle(ms = 0) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  }

  async function mountTimed(service: FakeMessenger) {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    mount(service);
    for (let i = 0; i < 20 && service.callsTo(messagesRoute("c1")).length === 0; i += 1) await settle(1);
    await settle(1);
  }

  test("five realtime events inside the window make one reload and one reconcile; typing makes none", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: messageRun("c1", 2) } });
    await mountTimed(service);
    const lists = service.callsTo(listRoute).length;
    const pages = service.callsTo(messagesRoute("c1")).length;
    act(() => {
      publishPersonalRealtime(event("personal.typing.started"));
      publishPersonalRealtime(event("personal.typing.stopped"));
    });
    await settle(200);
    expect(service.callsTo(listRoute).length).toBe(lists);
    act(() => {
      for (let i = 0; i < 4; i += 1) publishPersonalRealtime(event("personal.message.created", "other"));
      publishPersonalRealtime(event("personal.message.created"));
    });
    await settle(149);
    expect(service.callsTo(listRoute).length).toBe(lists);
    await settle(1);
    await settle(10);
    expect(service.callsTo(listRoute).length).toBe(lists + 1);
    expect(service.callsTo(messagesRoute("c1")).length).toBe(pages + 1);
  });

  const many = (count: number) => Array.from({ length: count }, (_, i) => conversation(`k${i + 1}`));
  const rows = () => document.querySelectorAll(".conversation-row").length;
  const more = async () => {
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Weitere Chats laden" }));
      await vi.advanceTimersByTimeAsync(1);
    });
  };

  test("a list reload answered after a further page was shown does not take those rows back", async () => {
    const service = fakeMessenger({ conversations: many(90), messages: { k1: messageRun("k1", 2) } });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    mount(service);
    for (let i = 0; i < 20 && rows() < 30; i += 1) await settle(1);
    let release = () => {};
    service.overrides.set(listRoute, (call) => {
      if (call.query.get("page") !== "1") return undefined;
      service.overrides.delete(listRoute);
      return new Promise((resolve) => (release = () => resolve({ items: service.conversations.slice(0, 30).map((c) => c), page: 1, pageSize: 30, hasMore: true, nextPage: 2 })));
    });
    await settle(10_000);
    await more();
    expect(rows()).toBe(60);
    await act(async () => {
      release();
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(rows()).toBe(60);
    await more();
    expect(rows()).toBe(90);
  });

  test("the ten-second reload asks for the newest page only, puts it first and keeps the rows after it", async () => {
    const service = fakeMessenger({ conversations: many(90), messages: { k1: messageRun("k1", 2) } });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    mount(service);
    for (let i = 0; i < 20 && rows() < 30; i += 1) await settle(1);
    await more();
    await more();
    expect(rows()).toBe(90);
    service.conversations.unshift(conversation("neu", { counterpartDisplayName: "Neu hier" }));
    const before = service.callsTo(listRoute).length;
    await settle(10_000);
    expect(service.callsTo(listRoute).slice(before).map((c) => c.query.get("page"))).toEqual(["1"]);
    expect(rows()).toBe(91);
    expect(document.querySelector(".conversation-row")?.textContent).toContain("Neu hier");
    expect(document.querySelectorAll(".conversation-row")[90].textContent).toContain("Name k90");
  });

  test("every fifteenth poll refetches all loaded pages and drops what the service no longer lists", async () => {
    const service = fakeMessenger({ conversations: [conversation("c1")], messages: { c1: messageRun("c1", 60) } });
    await mountTimed(service);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Ältere Nachrichten laden" }));
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.getByText("Text 1")).toBeInTheDocument();
    service.messages.c1 = service.messages.c1.filter((m) => m.messageId !== "m1");
    const pagesAsked = () => service.callsTo(messagesRoute("c1")).map((c) => Number(c.query.get("page")));
    const before = pagesAsked().length;
    await settle(4000 * 14);
    expect(pagesAsked().slice(before)).toEqual(Array(14).fill(1));
    expect(screen.getByText("Text 1")).toBeInTheDocument();
    await settle(4000);
    expect(pagesAsked().slice(before + 14)).toEqual([1, 2]);
    expect(screen.queryByText("Text 1")).toBeNull();
    expect(screen.getByText("Text 2")).toBeInTheDocument();
  });
});
