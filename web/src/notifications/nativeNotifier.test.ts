import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, Rejection, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { dispatchWorkspaceRealtime } from "../workspace/realtime";
import {
  createNotificationReader,
  createReadQueue,
  probeNotificationMembership,
  seenStoreKey,
  startNotificationPoller,
  type NotificationPoller,
  type WorkspaceNotification,
} from "./nativeNotifier";
import type { InboxNotification, NotificationPreference } from "./workspaceNotifications";

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

describe("notificationReadQueue", () => {
  it("runs four at once and starts waiting reads in arrival order as any one ends", async () => {
    const enqueue = createReadQueue(4);
    const signal = new AbortController().signal;
    const gates = Array.from({ length: 6 }, () => deferred<string>());
    const started: number[] = [];
    const results = gates.map((gate, i) =>
      enqueue(() => {
        started.push(i);
        return gate.promise;
      }, signal),
    );
    await flush();
    expect(started).toEqual([0, 1, 2, 3]);
    gates[2].resolve("two");
    await flush();
    expect(started).toEqual([0, 1, 2, 3, 4]);
    gates[0].resolve("zero");
    await flush();
    expect(started).toEqual([0, 1, 2, 3, 4, 5]);
    await expect(results[2]).resolves.toBe("two");
  });

  it("a closed scope refuses its own waiting and running reads and leaves the others alone", async () => {
    const enqueue = createReadQueue(4);
    const other = new AbortController();
    const closing = new AbortController();
    const gates = Array.from({ length: 4 }, () => deferred<string>());
    const running = gates.map((gate, i) => enqueue(() => gate.promise, i === 0 ? closing.signal : other.signal));
    const task = vi.fn(async () => "never");
    const waitingOwn = enqueue(task, closing.signal);
    const waitingOther = enqueue(async () => "other", other.signal);
    closing.abort();
    await expect(waitingOwn).rejects.toThrow("Notification scope closed.");
    await expect(running[0]).rejects.toThrow("Notification scope closed.");
    await flush();
    // The running read of the closed scope keeps its place until it ends.
    expect(task).not.toHaveBeenCalled();
    gates[0].resolve("late");
    await expect(waitingOther).resolves.toBe("other");
    gates[1].resolve("one");
    await expect(running[1]).resolves.toBe("one");
    await expect(enqueue(async () => 1, closing.signal)).rejects.toThrow("Notification scope closed.");
    expect(task).not.toHaveBeenCalled();
  });
});

interface Fixture {
  pages?: (cursor: string | null) => { items: InboxNotification[]; nextCursor: string | null; unreadCount?: number };
  preference?: Partial<NotificationPreference>;
  conversation?: (id: string) => unknown;
  notify?: (notification: WorkspaceNotification) => unknown;
  membershipId?: string;
}

const note = (id: string, over: Partial<InboxNotification> = {}): InboxNotification => ({
  notificationId: id,
  kind: "meetingReminder",
  title: `Meeting starts soon: ${id}`,
  body: `Body ${id}`,
  deepLink: "quorin://workspace/ws-1/notifications",
  createdAtUtc: new Date(Date.now() - 60_000).toISOString(),
  readAtUtc: null,
  ...over,
});

const preference = (over: Partial<NotificationPreference> = {}): NotificationPreference => ({
  version: 3,
  pushEnabled: true,
  emailEnabled: false,
  desktopEnabled: true,
  mentionsOnly: false,
  mutedUntilUtc: null,
  quietHours: null,
  ...over,
});

let shell: FakeShell;
let pollers: NotificationPoller[] = [];

function install(fixture: Fixture) {
  shell = installFakeShell({
    quorin_notification_permission: "granted",
    quorin_workspace_notify: (args) => (fixture.notify ? fixture.notify((args as { notification: WorkspaceNotification }).notification) : null),
    quorin_workspace_notification_read: (args) => {
      const { read, expectedMembershipId } = args as { read: { kind: string; cursor?: string | null; conversationId?: string }; expectedMembershipId: string };
      const membershipId = fixture.membershipId ?? expectedMembershipId ?? "mem-1";
      if (read.kind === "context") return { membershipId, value: null };
      if (read.kind === "preference") return { membershipId, value: preference(fixture.preference) };
      if (read.kind === "conversationPreference") {
        const value = fixture.conversation?.(read.conversationId as string) ?? { mode: "inherit", mutedUntilUtc: null, version: 1 };
        return value instanceof Rejection ? value : { membershipId, value };
      }
      const page = fixture.pages?.(read.cursor ?? null) ?? { items: [], nextCursor: null };
      return { membershipId, value: { unreadCount: page.items.filter((i) => !i.readAtUtc).length, ...page } };
    },
  });
}

function start(workspaceName = "Acme", languageTag = "de-DE") {
  const unread: number[] = [];
  const poller = startNotificationPoller({
    workspaceId: "ws-1",
    membershipId: "mem-1",
    workspaceName: () => workspaceName,
    languageTag: () => languageTag,
    request: createNotificationReader("ws-1", "user-1", "mem-1", new AbortController().signal),
    onUnread: (count) => unread.push(count),
    permission: async () => "granted",
  });
  pollers.push(poller);
  return { poller, unread };
}

const stored = () => JSON.parse(localStorage.getItem(seenStoreKey("ws-1", "mem-1")) ?? "null");
const toasts = () => shell.callsOf("quorin_workspace_notify").map((c) => (c.args as { notification: WorkspaceNotification }).notification);
const pageReads = () =>
  shell.callsOf("quorin_workspace_notification_read").filter((c) => (c.args as { read: { kind: string } }).read.kind === "inbox");

describe("WorkspaceNotificationPoller", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date("2025-01-13T12:00:00Z"), toFake: ["setTimeout", "setInterval", "clearInterval", "clearTimeout", "Date"] });
    localStorage.clear();
  });
  afterEach(() => {
    for (const poller of pollers) poller.close();
    pollers = [];
    vi.useRealTimers();
    removeFakeShell();
  });

  it("records the first page without a toast, then toasts one new notification titled with the workspace", async () => {
    const items = Array.from({ length: 10 }, (_, i) => note(`n-${i}`));
    install({ pages: () => ({ items, nextCursor: null }) });
    const { poller, unread } = start();
    await poller.idle();
    expect(toasts()).toEqual([]);
    expect(stored()).toEqual(items.map((i) => i.notificationId).reverse());
    expect(unread).toEqual([0, 10]);

    items.unshift(
      note("n-new", { kind: "mention", title: "Mention in general", deepLink: "quorin://workspace/ws-1/channels/ch-1", body: "é".repeat(3000) }),
    );
    vi.advanceTimersByTime(30_000);
    await poller.idle();
    expect(toasts()).toHaveLength(1);
    const [toast] = toasts();
    expect(toast.title).toBe("Acme · Erwähnung in general");
    expect(toast.notificationId).toBe("n-new");
    expect(new TextEncoder().encode(toast.body).length).toBe(4096);
    expect(stored()).toHaveLength(11);

    vi.advanceTimersByTime(30_000);
    await poller.idle();
    expect(toasts()).toHaveLength(1);
  });

  it("toasts oldest first after a stored checkpoint, within the delivery rules", async () => {
    localStorage.setItem(seenStoreKey("ws-1", "mem-1"), JSON.stringify(["old"]));
    install({
      pages: () => ({ items: [note("b"), note("read", { readAtUtc: "2025-01-13T11:00:00Z" }), note("quiet", { deliverySuppressed: true }), note("a"), note("old")], nextCursor: "more" }),
      preference: { mutedUntilUtc: "2025-01-13T11:00:00Z" },
    });
    const { poller } = start("");
    await poller.idle();
    expect(toasts().map((t) => [t.notificationId, t.title])).toEqual([
      ["a", "Meeting beginnt bald: a"],
      ["b", "Meeting beginnt bald: b"],
    ]);
    expect(stored()).toEqual(["old", "a", "quiet", "read", "b"]);
  });

  it.each([
    ["the pass runs at 23:35", "2025-01-13T23:35:00Z"],
    ["the pass runs at 08:00", "2025-01-14T08:00:00Z"],
  ])("a notification of 23:30 in quiet hours is only recorded when %s", async (_name, now) => {
    vi.setSystemTime(new Date(now));
    localStorage.setItem(seenStoreKey("ws-1", "mem-1"), "[]");
    install({
      pages: () => ({ items: [note("late", { createdAtUtc: "2025-01-13T23:30:00Z" })], nextCursor: null }),
      preference: { quietHours: { timeZoneId: "UTC", startMinute: 1320, endMinute: 420, daysOfWeek: ["monday"] } },
    });
    const { poller } = start();
    await poller.idle();
    expect(toasts()).toEqual([]);
    expect(stored()).toEqual(["late"]);
  });

  it.each([
    ["a forbidden conversation is muted for the pass", "[workspace-http-status:403] Forbidden", ["meeting"], ["meeting", "chat"]],
    ["a server failure ends the pass", "[workspace-http-status:500] Internal error", [], null],
  ])("%s", async (_name, failure, toasted, seen) => {
    localStorage.setItem(seenStoreKey("ws-1", "mem-1"), "[]");
    install({
      pages: () => ({ items: [note("chat", { kind: "message", sourceChannelId: "ch-1" }), note("meeting")], nextCursor: null }),
      conversation: () => new Rejection(failure),
    });
    const { poller } = start();
    await poller.idle();
    expect(toasts().map((t) => t.notificationId)).toEqual(toasted);
    expect(stored()).toEqual(seen ?? []);
  });

  it("fetches each conversation's preference once per pass and applies its filter and pause", async () => {
    localStorage.setItem(seenStoreKey("ws-1", "mem-1"), "[]");
    const link = (id: string) => `quorin://workspace/ws-1/channels/${id}`;
    install({
      preference: { mentionsOnly: true },
      pages: () => ({
        items: [
          note("m3", { kind: "message", deepLink: link("all") }),
          note("m2", { kind: "message", deepLink: link("inherit") }),
          note("m1", { kind: "message", deepLink: link("all") }),
          note("p1", { kind: "mention", deepLink: link("paused") }),
          note("orphan", { kind: "mention", deepLink: "quorin://workspace/ws-1/notifications" }),
        ],
        nextCursor: null,
      }),
      conversation: (id) =>
        id === "all"
          ? { mode: "allMessages", mutedUntilUtc: null }
          : id === "paused"
            ? { mode: "allMessages", mutedUntilUtc: "2025-01-13T13:00:00Z" }
            : { mode: "inherit", mutedUntilUtc: null },
    });
    const { poller } = start();
    await poller.idle();
    expect(toasts().map((t) => t.notificationId)).toEqual(["m1", "m3"]);
    const conversationReads = shell
      .callsOf("quorin_workspace_notification_read")
      .map((c) => (c.args as { read: { kind: string; conversationId?: string } }).read)
      .filter((r) => r.kind === "conversationPreference")
      .map((r) => r.conversationId);
    expect(conversationReads.sort()).toEqual(["all", "inherit", "paused"]);
  });

  it("records an item the notify command refuses as invalid and goes on; a delivery failure ends the pass", async () => {
    localStorage.setItem(seenStoreKey("ws-1", "mem-1"), "[]");
    let failDelivery = false;
    const items = [note("newer"), note("bad", { deepLink: "https://example.org/" })];
    install({
      pages: () => ({ items, nextCursor: null }),
      notify: (n) =>
        n.notificationId === "bad"
          ? new Rejection("Invalid workspace notification link.")
          : failDelivery
            ? new Rejection("Windows notification could not be delivered: busy")
            : null,
    });
    const { poller } = start();
    await poller.idle();
    expect(toasts().map((t) => t.notificationId)).toEqual(["bad", "newer"]);
    expect(stored()).toEqual(["bad", "newer"]);

    failDelivery = true;
    items.unshift(note("undelivered"));
    vi.advanceTimersByTime(30_000);
    await poller.idle();
    expect(stored()).toEqual(["bad", "newer"]);
    failDelivery = false;
    vi.advanceTimersByTime(30_000);
    await poller.idle();
    expect(toasts().map((t) => t.notificationId)).toEqual(["bad", "newer", "undelivered", "undelivered"]);
    expect(stored()).toEqual(["bad", "newer", "undelivered"]);
  });

  it.each([
    ["a 101st extra page", (cursor: string | null) => `c${Number((cursor ?? "c0").slice(1)) + 1}`, 100],
    ["a reused cursor", () => "same", 1],
  ])("the catch-up ends the pass at %s", async (_name, next, extraReads) => {
    localStorage.setItem(seenStoreKey("ws-1", "mem-1"), JSON.stringify(["checkpoint"]));
    let n = 0;
    install({ pages: (cursor) => ({ items: [note(`x-${n++}`)], nextCursor: next(cursor) }) });
    const { poller } = start();
    await poller.idle();
    expect(pageReads()).toHaveLength(1 + extraReads);
    expect(toasts()).toEqual([]);
    expect(stored()).toEqual(["checkpoint"]);
  });

  it("a toast that goes out while the poller closes is stored as seen, so the next poller does not raise it again", async () => {
    localStorage.setItem(seenStoreKey("ws-1", "mem-1"), JSON.stringify(["old"]));
    const delivery = deferred<null>();
    let delivering = true;
    install({ pages: () => ({ items: [note("b"), note("a"), note("old")], nextCursor: null }), notify: () => (delivering ? delivery.promise : null) });
    const first = start();
    await vi.waitFor(() => expect(toasts()).toHaveLength(1));
    first.poller.close();
    delivery.resolve(null);
    await first.poller.idle();
    expect(stored()).toEqual(["old", "a"]);
    delivering = false;
    const second = start();
    await second.poller.idle();
    expect(toasts().map((t) => t.notificationId)).toEqual(["a", "b"]);
    expect(stored()).toEqual(["old", "a", "b"]);
  });

  it("turns any number of triggers during a pass into one more pass", async () => {
    const gate = deferred();
    let reads = 0;
    install({});
    shell.answers.set("quorin_workspace_notification_read", async (args) => {
      const read = (args as { read: { kind: string } }).read;
      if (read.kind === "inbox" && reads++ === 0) await gate.promise;
      return { membershipId: "mem-1", value: read.kind === "inbox" ? { items: [], nextCursor: null, unreadCount: 0 } : preference() };
    });
    const { poller } = start();
    await flush();
    for (let i = 0; i < 3; i += 1)
      dispatchWorkspaceRealtime({ contract: "quorin-realtime/v1", eventId: `e${i}`, type: "message.created", workspaceId: "ws-1", occurredAtUtc: "" });
    window.dispatchEvent(new Event("focus"));
    gate.resolve();
    await poller.idle();
    expect(pageReads()).toHaveLength(2);
  });

  it("drops reads of another membership", async () => {
    install({ membershipId: "mem-2", pages: () => ({ items: [note("a")], nextCursor: null }) });
    const { poller, unread } = start();
    await poller.idle();
    expect(unread).toEqual([0]);
    expect(stored()).toBeNull();
    await expect(probeNotificationMembership("ws-1", "user-1", new AbortController().signal)).resolves.toBe("mem-2");
  });
});
