import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "../i18n/locale";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { workspaceValue } from "../test/workspaceValue";
import { WorkspaceContextProvider } from "../workspace/WorkspaceProvider";
import type { WorkspaceBootstrap } from "../workspace/types";
import { ConversationNotificationDialog } from "./ConversationNotificationDialog";
import { WorkspaceNotificationInbox } from "./WorkspaceNotificationInbox";
import { workspaceNotificationsChangedEvent, type InboxNotification } from "./workspaceNotifications";

const root = "/api/workspaces/v1/ws-1/notifications";
type Route = [method: string, path: string | RegExp, answer: unknown];
interface Call {
  method: string;
  path: string;
  body?: Record<string, unknown>;
}

function fakeRequest(routes: Route[]) {
  const calls: Call[] = [];
  const workspaceRequest = vi.fn(async (method: string, path: string, body?: unknown) => {
    calls.push({ method, path, body: body as Record<string, unknown> | undefined });
    const route = routes.find(([m, p]) => m === method && (typeof p === "string" ? p === path : p.test(path)));
    if (!route) throw `no route ${method} ${path}`;
    const answer = typeof route[2] === "function" ? await (route[2] as (b: unknown) => unknown)(body) : route[2];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
  return { calls, workspaceRequest };
}

const bootstrap = {
  workspace: { workspaceId: "ws-1", name: "Acme" },
  currentMembership: { membershipId: "mem-1", userId: "user-1", role: "member", displayName: "Ada" },
  members: [],
} as unknown as WorkspaceBootstrap;

function renderWith(node: React.ReactNode, workspaceRequest: unknown) {
  const value = workspaceValue({
    activeWorkspace: { workspaceId: "ws-1", name: "Acme", slug: "acme", role: "member", createdAtUtc: "", updatedAtUtc: "" },
    bootstrap,
    workspaceRequest: workspaceRequest as never,
  });
  return render(
    <LocaleProvider>
      <WorkspaceContextProvider value={value}>{node}</WorkspaceContextProvider>
    </LocaleProvider>,
  );
}

const item = (id: string, over: Partial<InboxNotification> = {}): InboxNotification => ({
  notificationId: id,
  kind: "mention",
  title: `Mention in ${id}`,
  body: `Body ${id}`,
  deepLink: `quorin://workspace/ws-1/channels/ch-${id}`,
  createdAtUtc: "2025-01-13T10:00:00Z",
  readAtUtc: null,
  ...over,
});

const preference = (over: Record<string, unknown> = {}) => ({
  version: 4,
  pushEnabled: true,
  emailEnabled: false,
  desktopEnabled: false,
  mentionsOnly: false,
  mutedUntilUtc: null,
  quietHours: null,
  serverOnly: "kept",
  ...over,
});

let shell: FakeShell;
beforeEach(() => {
  localStorage.setItem("quorin.desktop.locale", "de");
  shell = installFakeShell({ quorin_notification_permission: "granted" });
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

describe("WorkspaceNotificationInbox", () => {
  it("keeps the older page it showed through the 30-second refresh", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { calls, workspaceRequest } = fakeRequest([
      ["GET", `${root}?limit=50`, { items: [item("a"), item("b")], nextCursor: "c1", unreadCount: 3 }],
      ["GET", `${root}?limit=50&cursor=c1`, { items: [item("b", { body: "b again" }), item("c")], nextCursor: null, unreadCount: 3 }],
      ["GET", `${root}/preference`, preference()],
    ]);
    renderWith(<WorkspaceNotificationInbox onNavigate={() => undefined} />, workspaceRequest);
    await screen.findByText("Body a");
    fireEvent.click(screen.getByRole("button", { name: "Ältere Benachrichtigungen laden" }));
    await screen.findByText("Body c");
    expect(screen.getByText("b again")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Ältere Benachrichtigungen laden" })).toBeNull();

    const before = calls.length;
    await act(async () => {
      vi.advanceTimersByTime(30_000);
    });
    await waitFor(() => expect(calls.length).toBe(before + 3));
    expect(calls.slice(before).map((c) => c.path)).toContain(`${root}?limit=50&cursor=c1`);
    const rows = screen.getAllByRole("button", { name: /Erwähnung in/ });
    expect(rows.map((row) => within(row).getByText(/^Erwähnung in/).textContent)).toEqual(["Erwähnung in a", "Erwähnung in b", "Erwähnung in c"]);
  });

  it("refuses to turn desktop on without the system's permission and sends nothing", async () => {
    shell.answers.set("quorin_notification_permission", "denied");
    const { calls, workspaceRequest } = fakeRequest([
      ["GET", `${root}?limit=50`, { items: [], nextCursor: null, unreadCount: 0 }],
      ["GET", `${root}/preference`, preference()],
    ]);
    renderWith(<WorkspaceNotificationInbox onNavigate={() => undefined} />, workspaceRequest);
    const desktop = (await screen.findByRole("switch", { name: "Desktop" })) as HTMLInputElement;
    fireEvent.click(desktop);
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Desktop-Mitteilungen sind im Betriebssystem nicht erlaubt. Prüfe die Mitteilungseinstellungen für Quorin.",
    );
    expect(shell.callsOf("quorin_notification_permission").map((c) => c.args)).toEqual([{ request: false }, { request: true }]);
    expect(calls.filter((c) => c.method === "PUT")).toEqual([]);
    expect(desktop.checked).toBe(false);
  });

  it("saves a switch with the whole record and tells the notifier", async () => {
    const changed = vi.fn();
    window.addEventListener(workspaceNotificationsChangedEvent, changed);
    const { calls, workspaceRequest } = fakeRequest([
      ["GET", `${root}?limit=50`, { items: [], nextCursor: null, unreadCount: 0 }],
      ["GET", `${root}/preference`, preference()],
      ["PUT", `${root}/preference`, preference({ version: 5, desktopEnabled: true })],
    ]);
    renderWith(<WorkspaceNotificationInbox onNavigate={() => undefined} />, workspaceRequest);
    fireEvent.click(await screen.findByRole("switch", { name: "Desktop" }));
    await waitFor(() => expect((screen.getByRole("switch", { name: "Desktop" }) as HTMLInputElement).checked).toBe(true));
    const put = calls.find((c) => c.method === "PUT");
    expect(put?.body).toMatchObject({ desktopEnabled: true, serverOnly: "kept", expectedVersion: 4, pushEnabled: true });
    expect(put?.body?.clientRequestId).toMatch(/^[0-9a-f-]{36}$/);
    expect(changed).toHaveBeenCalledTimes(1);
    window.removeEventListener(workspaceNotificationsChangedEvent, changed);
  });

  it.each([
    ["without start days", { startMinute: 1320, endMinute: 420 }, ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"], 1320],
    ["with start days that are no list", { daysOfWeek: "monday", startMinute: "22:00", endMinute: 420 }, ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"], 1320],
    ["with unknown and repeated days", { daysOfWeek: ["friday", "funday", "friday"], startMinute: 600, endMinute: 420 }, ["friday"], 600],
  ])("shows a stored rule %s and saves it repaired", async (_name, stored, days, startMinute) => {
    const { calls, workspaceRequest } = fakeRequest([
      ["GET", `${root}?limit=50`, { items: [], nextCursor: null, unreadCount: 0 }],
      ["GET", `${root}/preference`, preference({ quietHours: { timeZoneId: "Europe/Berlin", ...stored } })],
      ["PUT", `${root}/quiet-hours`, (body: { quietHours: unknown }) => preference({ version: 5, quietHours: body.quietHours })],
    ]);
    renderWith(<WorkspaceNotificationInbox onNavigate={() => undefined} />, workspaceRequest);
    expect(await screen.findByRole("switch", { name: "Ruhezeiten aktivieren" })).toBeChecked();
    fireEvent.click(screen.getByRole("button", { name: "Ruhezeiten speichern" }));
    await waitFor(() => expect(calls.filter((c) => c.path.endsWith("/quiet-hours"))).toHaveLength(1));
    expect(calls.find((c) => c.path.endsWith("/quiet-hours"))?.body?.quietHours).toEqual({
      timeZoneId: "Europe/Berlin",
      startMinute,
      endMinute: 420,
      daysOfWeek: days,
    });
  });

  it("retries a failed quiet-hours save with the same request id and draws a new one after success", async () => {
    let fail = true;
    const { calls, workspaceRequest } = fakeRequest([
      ["GET", `${root}?limit=50`, { items: [], nextCursor: null, unreadCount: 0 }],
      ["GET", `${root}/preference`, preference()],
      ["PUT", `${root}/quiet-hours`, (body: { quietHours: unknown }) => (fail ? new Error("[workspace-http-status:503] busy") : preference({ version: 5, quietHours: body.quietHours }))],
    ]);
    renderWith(<WorkspaceNotificationInbox onNavigate={() => undefined} />, workspaceRequest);
    fireEvent.click(await screen.findByRole("switch", { name: "Ruhezeiten aktivieren" }));
    const save = screen.getByRole("button", { name: "Ruhezeiten speichern" });
    fireEvent.click(save);
    await screen.findByText("busy");
    fail = false;
    const quiet = () => screen.getByRole("switch", { name: "Ruhezeiten aktivieren" }) as HTMLInputElement;
    // The refused rule is not shown as if saved: the editor is back on the stored rule (off), and a
    // successful load leaves the failure standing.
    await waitFor(() => expect(quiet().checked).toBe(false));
    await waitFor(() => expect(screen.getByRole("button", { name: "Aktualisieren" })).toBeEnabled());
    const loads = calls.filter((c) => c.path === `${root}/preference`).length;
    fireEvent.click(screen.getByRole("button", { name: "Aktualisieren" }));
    await waitFor(() => expect(calls.filter((c) => c.path === `${root}/preference`)).toHaveLength(loads + 1));
    await act(async () => undefined);
    expect(screen.getByRole("alert")).toHaveTextContent("busy");
    // An edit clears it; the same rule again keeps its request id.
    fireEvent.click(quiet());
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Ruhezeiten speichern" }));
    await waitFor(() => expect(calls.filter((c) => c.path.endsWith("/quiet-hours"))).toHaveLength(2));
    const [first, second] = calls.filter((c) => c.path.endsWith("/quiet-hours"));
    expect(second.body?.clientRequestId).toBe(first.body?.clientRequestId);
    expect(first.body?.quietHours).toMatchObject({ startMinute: 1320, endMinute: 420, daysOfWeek: ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"] });
    expect(first.body?.expectedVersion).toBe(4);

    // The editor now shows the stored rule; switching off saves null with a new id.
    await waitFor(() => expect((screen.getByRole("switch", { name: "Ruhezeiten aktivieren" }) as HTMLInputElement).checked).toBe(true));
    fireEvent.click(screen.getByRole("switch", { name: "Ruhezeiten aktivieren" }));
    fireEvent.click(screen.getByRole("button", { name: "Ruhezeiten speichern" }));
    await waitFor(() => expect(calls.filter((c) => c.path.endsWith("/quiet-hours"))).toHaveLength(3));
    const third = calls.filter((c) => c.path.endsWith("/quiet-hours"))[2];
    expect(third.body).toMatchObject({ quietHours: null, expectedVersion: 5 });
    expect(third.body?.clientRequestId).not.toBe(first.body?.clientRequestId);
  });

  it("opens a notification: marks an unread one read, then navigates; a read one only navigates", async () => {
    const onNavigate = vi.fn();
    const { calls, workspaceRequest } = fakeRequest([
      ["GET", `${root}?limit=50`, { items: [item("new"), item("old", { readAtUtc: "2025-01-13T11:00:00Z" })], nextCursor: null, unreadCount: 1 }],
      ["GET", `${root}/preference`, preference()],
      ["PUT", `${root}/new/read`, null],
    ]);
    renderWith(<WorkspaceNotificationInbox onNavigate={onNavigate} />, workspaceRequest);
    fireEvent.click(await screen.findByRole("button", { name: /Erwähnung in new/ }));
    await waitFor(() => expect(onNavigate).toHaveBeenCalledTimes(1));
    expect(onNavigate.mock.calls[0][0]).toMatchObject({ section: "workspaces", workspaceId: "ws-1", workspaceArea: "channel", workspaceEntityId: "ch-new" });
    fireEvent.click(screen.getByRole("button", { name: /Erwähnung in old/ }));
    await waitFor(() => expect(onNavigate).toHaveBeenCalledTimes(2));
    expect(calls.filter((c) => c.method === "PUT").map((c) => c.path)).toEqual([`${root}/new/read`]);
  });

  it("says when everything is read under the unread filter", async () => {
    const { workspaceRequest } = fakeRequest([
      ["GET", `${root}?limit=50`, { items: [item("x", { readAtUtc: "2025-01-13T11:00:00Z" })], nextCursor: null, unreadCount: 0 }],
      ["GET", `${root}/preference`, preference()],
    ]);
    renderWith(<WorkspaceNotificationInbox onNavigate={() => undefined} />, workspaceRequest);
    await screen.findByText("Body x");
    expect((screen.getByRole("button", { name: "Alle als gelesen markieren" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /Ungelesen/ }));
    expect(screen.getByRole("heading", { name: "Alles gelesen" })).toBeTruthy();
    expect(screen.queryByText("Body x")).toBeNull();
  });
});

describe("ConversationNotificationDialog", () => {
  const path = `${root}/conversations/ch-1/preference`;

  async function openDialog(routes: Route[]) {
    const api = fakeRequest(routes);
    renderWith(<ConversationNotificationDialog channelId="ch-1" name="general" />, api.workspaceRequest);
    fireEvent.click(screen.getByRole("button", { name: "Benachrichtigungen für dieses Gespräch" }));
    await screen.findByRole("radio", { name: /Workspace-Einstellung/ });
    return api;
  }

  it("sends the same command again after a failure and a new one after reloading", async () => {
    let fail = true;
    const { calls } = await openDialog([
      ["GET", path, { mode: "mentionsOnly", mutedUntilUtc: null, version: 7 }],
      ["PUT", path, () => (fail ? new Error("[workspace-http-status:409] Version conflict") : null)],
    ]);
    expect((screen.getByRole("radio", { name: /Erwähnungen und wichtige Updates/ }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: /Stumm/ }));
    fireEvent.change(screen.getByRole("combobox", { name: "Vorübergehend pausieren" }), { target: { value: "480" } });
    const before = Date.now();
    fireEvent.click(screen.getByRole("button", { name: "Speichern" }));
    await screen.findByText("Version conflict");
    fireEvent.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(calls.filter((c) => c.method === "PUT")).toHaveLength(2));
    const [first, second] = calls.filter((c) => c.method === "PUT");
    expect(second.body).toEqual(first.body);
    expect(first.body).toMatchObject({ mode: "muted", expectedVersion: 7 });
    const end = Date.parse(first.body?.mutedUntilUtc as string);
    expect(end - before).toBeGreaterThanOrEqual(8 * 3_600_000 - 1000);
    expect(end - before).toBeLessThanOrEqual(8 * 3_600_000 + 5000);

    await waitFor(() => expect((screen.getByRole("button", { name: "Aktuelle Einstellungen laden" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "Aktuelle Einstellungen laden" }));
    await waitFor(() => expect((screen.getByRole("radio", { name: /Erwähnungen und wichtige Updates/ }) as HTMLInputElement).checked).toBe(true));
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const third = calls.filter((c) => c.method === "PUT")[2];
    expect(third.body).toMatchObject({ mode: "mentionsOnly", mutedUntilUtc: null });
    expect(third.body?.clientRequestId).not.toBe(first.body?.clientRequestId);
  });

  it("keeps an ended pause as none, stays open on Escape while saving, and shows the stored mode again on reopening", async () => {
    let release!: () => void;
    const { calls } = await openDialog([
      ["GET", path, { mode: "inherit", mutedUntilUtc: "2020-01-01T00:00:00Z", version: 2 }],
      ["PUT", path, () => new Promise<null>((resolve) => (release = () => resolve(null)))],
    ]);
    expect(screen.getByRole("combobox", { name: "Vorübergehend pausieren" }).textContent).toContain("Keine Pause");
    fireEvent.click(screen.getByRole("radio", { name: /Alle Nachrichten/ }));
    fireEvent.click(screen.getByRole("button", { name: "Speichern" }));
    await screen.findByRole("button", { name: "Bitte warten …" });
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    release();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(calls.find((c) => c.method === "PUT")?.body).toMatchObject({ mode: "allMessages", mutedUntilUtc: null, expectedVersion: 2 });

    fireEvent.click(screen.getByRole("button", { name: "Benachrichtigungen für dieses Gespräch" }));
    await waitFor(() => expect((screen.getByRole("radio", { name: /Workspace-Einstellung/ }) as HTMLInputElement).checked).toBe(true));
    fireEvent.click(screen.getByRole("radio", { name: /Stumm/ }));
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Benachrichtigungen für dieses Gespräch" }));
    await waitFor(() => expect((screen.getByRole("radio", { name: /Workspace-Einstellung/ }) as HTMLInputElement).checked).toBe(true));
  });
});
