process.env.TZ = "Europe/Berlin";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "../i18n/locale";
import { installFakeShell, Rejection, type FakeShell } from "../test/fakeShell";
import { workspaceValue } from "../test/workspaceValue";
import { WorkspaceContextProvider } from "../workspace/WorkspaceProvider";
import { WorkspaceCalendar } from "./WorkspaceCalendar";

const base = (ws = "ws-1") => `/api/workspaces/v1/${ws}/calendar`;
// The shown week: Monday 3 March 2025, local midnight.
const week = "?fromUtc=2025-03-02T23%3A00%3A00.000Z&toUtc=2025-03-09T23%3A00%3A00.000Z";

const occurrence = (id: string, over: Record<string, unknown> = {}) => ({
  occurrenceId: `o-${id}`, eventId: `e-${id}`, source: "workspace", category: "planning", title: `Termin ${id}`, description: "",
  location: "", startsAtUtc: "2025-03-04T09:00:00Z", endsAtUtc: "2025-03-04T10:00:00Z", allDay: false, canEdit: true,
  recurrenceRule: "", attendeeMembershipIds: [], version: 3, seriesStartsAtUtc: "2025-03-04T09:00:00Z", ...over,
});
const connector = (mode = "readOnly", available = true) => ({ available, displayName: "Dorvi Wiki Team", health: "Verbunden", mode, version: 5 });

type Answer = unknown | ((body: unknown) => unknown);
type Sent = { method: string; path: string; body?: unknown };

/** A workspace request answered from a table "METHOD path" (query included); an Error answer rejects with its message as text. */
function table(routes: Record<string, Answer>) {
  const sent: Sent[] = [];
  const request = vi.fn(async (method: string, path: string, body?: unknown) => {
    sent.push(body === undefined ? { method, path } : { method, path, body });
    const key = `${method} ${path}`;
    if (!(key in routes)) throw `[workspace-http-status:404] no route ${key}`;
    const entry = routes[key];
    const value = typeof entry === "function" ? await (entry as (b: unknown) => unknown)(body) : entry;
    if (value instanceof Error) throw value.message;
    return value;
  });
  return { sent, request };
}

function area(request: (method: string, path: string, body?: unknown) => Promise<unknown>, { ws = "ws-1", role = "owner" } = {}) {
  return (
    <LocaleProvider>
      <WorkspaceContextProvider value={workspaceValue({ activeWorkspace: { workspaceId: ws, name: ws, role } as never, workspaceRequest: request as never })}>
        <WorkspaceCalendar />
      </WorkspaceContextProvider>
    </LocaleProvider>
  );
}

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const save = () => screen.getByRole("button", { name: "Speichern" });
const gets = (sent: Sent[]) => sent.filter((s) => s.method === "GET").map((s) => s.path);
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

let shell: FakeShell;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"], now: new Date("2025-03-05T10:00:00+01:00") });
  shell = installFakeShell({ quorin_workspace_open_full_calendar: null });
});
afterEach(() => vi.useRealTimers());

describe("workspace calendar", () => {
  it("shows the week's cards by source, disables those it cannot edit, and steps by seven calendar days", async () => {
    const items = [
      occurrence("1", { location: "Raum 4" }),
      occurrence("2", { source: "wiki" }),
      occurrence("3", { source: "meeting", canEdit: false }),
      occurrence("4", { source: "task", canEdit: false }),
    ];
    const { sent, request } = table({
      [`GET ${base()}${week}`]: { items, connector: connector() },
      [`GET ${base()}?fromUtc=2025-03-09T23%3A00%3A00.000Z&toUtc=2025-03-16T23%3A00%3A00.000Z`]: { items: [], connector: connector("readOnly", false) },
    });
    render(area(request));
    const cards = await screen.findAllByRole("button", { name: /Termin \d/ });
    expect(cards.map((card) => [card.dataset.source, card.querySelector(".workspace-calendar-source")?.textContent, (card as HTMLButtonElement).disabled])).toEqual([
      ["workspace", "Quorin Workspace", false],
      ["wiki", "Dorvi Wiki", false],
      ["meeting", "Workspace-Meeting", true],
      ["task", "Fällige Aufgabe", true],
    ]);
    expect(cards[0]).toHaveTextContent("Raum 4");
    expect(screen.getByText("03.03.2025 – 09.03.2025")).toBeInTheDocument();
    expect(screen.getByText("Dorvi Wiki Team")).toBeInTheDocument();
    fireEvent.click(cards[2]);
    expect(screen.getByRole("heading", { name: "Termin anlegen" })).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Nächste Woche" }));
    await screen.findByText("Keine Termine");
    expect(screen.getByText("Diese Woche ist noch frei.")).toBeInTheDocument();
    expect(screen.queryByText("Dorvi Wiki Team")).toBeNull();
    expect(gets(sent)).toHaveLength(2);
  });

  it("a week that failed to load is read again on coming online and on focus, and only while it failed", async () => {
    let down = true;
    const { sent, request } = table({
      [`GET ${base()}${week}`]: () => (down ? new Error("[workspace-http-status:503] Wartung") : { items: [occurrence("1")], connector: connector() }),
    });
    render(area(request));
    await screen.findByText(/Wartung/);
    await act(async () => undefined);
    act(() => void window.dispatchEvent(new Event("online")));
    await waitFor(() => expect(gets(sent)).toHaveLength(2));
    await screen.findByText(/Wartung/);
    down = false;
    act(() => void window.dispatchEvent(new Event("focus")));
    await screen.findByRole("button", { name: /Termin 1/ });
    expect(screen.queryByText(/Wartung/)).toBeNull();
    // The loaded week's effects (the retry's listeners taken away) settle before the next focus.
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    act(() => void window.dispatchEvent(new Event("focus")));
    await act(async () => undefined);
    expect(gets(sent)).toHaveLength(3);
  });

  it("after a change of time zone the shown week is that zone's Monday to Monday", async () => {
    const newYork = "?fromUtc=2025-03-03T05%3A00%3A00.000Z&toUtc=2025-03-10T04%3A00%3A00.000Z";
    const { sent, request } = table({
      [`GET ${base()}${week}`]: { items: [], connector: connector() },
      [`GET ${base()}${newYork}`]: { items: [], connector: connector() },
    });
    render(area(request));
    await screen.findByText("Keine Termine");
    try {
      process.env.TZ = "America/New_York";
      act(() => void window.dispatchEvent(new Event("focus")));
      await waitFor(() => expect(gets(sent)).toEqual([`${base()}${week}`, `${base()}${newYork}`]));
      expect(screen.getByText("03.03.2025 – 09.03.2025")).toBeInTheDocument();
    } finally {
      process.env.TZ = "Europe/Berlin";
    }
  });

  it("creates an event with the new-event body, resets the form and loads the week again", async () => {
    const { sent, request } = table({ [`GET ${base()}${week}`]: { items: [], connector: connector() }, [`POST ${base()}/events`]: {} });
    render(area(request));
    await screen.findByText("Keine Termine");
    type("Titel", "  ");
    expect(save()).toBeDisabled();
    type("Titel", " Planung ");
    type("Beginn", "2025-03-06T09:30");
    type("Ende", "2025-03-06T10:30");
    fireEvent.click(save());
    await waitFor(() => expect(gets(sent)).toHaveLength(2));
    const post = sent.find((s) => s.method === "POST")!;
    expect(post.body).toMatchObject({
      title: " Planung ", category: "meeting", startsAtUtc: "2025-03-06T08:30:00.000Z", endsAtUtc: "2025-03-06T09:30:00.000Z",
      timeZone: "Europe/Berlin", recurrenceRule: "", attendeeMembershipIds: [], target: "workspace", expectedVersion: 0, originalStartsAtUtc: null,
    });
    await waitFor(() => expect((screen.getByLabelText("Titel") as HTMLInputElement).value).toBe(""));
    expect((screen.getByLabelText("Beginn") as HTMLInputElement).value).toBe("2025-03-05T11:00");
  });

  it("a create retried after a lost answer repeats its request id; an edited one draws a new id", async () => {
    let attempts = 0;
    const { sent, request } = table({
      [`GET ${base()}${week}`]: { items: [], connector: connector() },
      [`POST ${base()}/events`]: () => (++attempts < 3 ? new Error("Zeitüberschreitung der Anfrage.") : {}),
    });
    render(area(request));
    await screen.findByText("Keine Termine");
    type("Titel", "Planung");
    for (let round = 1; round <= 2; round += 1) {
      fireEvent.click(save());
      expect(await screen.findByRole("alert")).toHaveTextContent("Zeitüberschreitung der Anfrage.");
      await waitFor(() => expect(save()).toBeEnabled());
    }
    type("Titel", "Planung 2");
    fireEvent.click(save());
    await waitFor(() => expect(gets(sent)).toHaveLength(2));
    const ids = sent.filter((s) => s.method === "POST").map((s) => (s.body as { clientRequestId: string }).clientRequestId);
    expect(ids).toHaveLength(3);
    expect(ids[1]).toBe(ids[0]);
    expect(ids[2]).not.toBe(ids[0]);
  });

  it("edits a wiki event with its own values and offers the target only for new events of managers", async () => {
    const wiki = occurrence("w", { source: "wiki", title: "Sprint", recurrenceRule: "FREQ=WEEKLY", attendeeMembershipIds: ["m-2"], seriesStartsAtUtc: "2025-02-25T09:00:00Z" });
    const { sent, request } = table({ [`GET ${base()}${week}`]: { items: [wiki], connector: connector("bidirectional") }, [`PUT ${base()}/events/e-w`]: {} });
    const { unmount } = render(area(request));
    await screen.findByLabelText("Zielkalender");
    fireEvent.click(screen.getByRole("button", { name: /Sprint/ }));
    expect(screen.getByRole("heading", { name: "Termin bearbeiten" })).toBeInTheDocument();
    expect(screen.queryByLabelText("Zielkalender")).toBeNull();
    expect((screen.getByLabelText("Beginn") as HTMLInputElement).value).toBe("2025-03-04T10:00");
    fireEvent.click(save());
    await waitFor(() => expect(sent.some((s) => s.method === "PUT")).toBe(true));
    expect(sent.find((s) => s.method === "PUT")!.body).toMatchObject({
      title: "Sprint", category: "planning", target: "wiki", recurrenceRule: "FREQ=WEEKLY", attendeeMembershipIds: ["m-2"],
      expectedVersion: 3, originalStartsAtUtc: "2025-02-25T09:00:00Z", startsAtUtc: "2025-03-04T09:00:00.000Z",
    });
    unmount();

    render(area(request, { role: "member" }));
    await screen.findByRole("button", { name: /Sprint/ });
    expect(screen.queryByLabelText("Zielkalender")).toBeNull();
    expect(screen.queryByLabelText("Teamkalender-Verbindung")).toBeNull();
  });

  it("a failed delete or connector change shows the text and frees the form again", async () => {
    const { sent, request } = table({
      [`GET ${base()}${week}`]: { items: [occurrence("1")], connector: connector() },
      [`DELETE ${base()}/events/e-1`]: new Error("[workspace-http-status:409] Der Termin wurde geändert."),
      [`PUT ${base()}/connector`]: new Error("[workspace-http-status:503] Teamkalender nicht erreichbar."),
    });
    render(area(request));
    fireEvent.click(await screen.findByRole("button", { name: /Termin 1/ }));
    fireEvent.click(screen.getByRole("button", { name: "Löschen" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Der Termin wurde geändert\.$/);
    expect(sent.find((s) => s.method === "DELETE")!.body).toMatchObject({ startsAtUtc: "2025-03-04T09:00:00Z", expectedVersion: 3 });
    expect(save()).toBeEnabled();

    fireEvent.change(screen.getByLabelText("Teamkalender-Verbindung"), { target: { value: "bidirectional" } });
    expect(await screen.findByText("Teamkalender nicht erreichbar.")).toBeInTheDocument();
    expect(sent.find((s) => s.path.endsWith("/connector"))!.body).toMatchObject({ mode: "bidirectional", expectedVersion: 5 });
    expect(screen.getByLabelText("Teamkalender-Verbindung")).toBeEnabled();
    expect(save()).toBeEnabled();
    expect(gets(sent)).toHaveLength(1);
  });

  it("a save that ends after a workspace change leaves the new workspace's form and week alone", async () => {
    const saving = deferred();
    const { sent, request } = table({
      [`GET ${base()}${week}`]: { items: [], connector: connector() },
      [`GET ${base("ws-2")}${week}`]: { items: [occurrence("9")], connector: connector() },
      [`POST ${base()}/events`]: () => saving.promise,
    });
    const { rerender } = render(area(request));
    await screen.findByText("Keine Termine");
    type("Titel", "Altes Thema");
    fireEvent.click(save());
    rerender(area(request, { ws: "ws-2" }));
    await screen.findByRole("button", { name: /Termin 9/ });
    type("Titel", "Neues Thema");
    await act(async () => saving.resolve({}));
    expect((screen.getByLabelText("Titel") as HTMLInputElement).value).toBe("Neues Thema");
    expect(gets(sent)).toEqual([`${base()}${week}`, `${base("ws-2")}${week}`]);
    expect(save()).toBeEnabled();
  });

  it("exports a year from the shown week through the native command and shows its failure", async () => {
    const { request } = table({ [`GET ${base()}${week}`]: { items: [], connector: connector() } });
    render(area(request));
    await screen.findByText("Keine Termine");
    const exportButton = screen.getByRole("button", { name: ".ics" });
    fireEvent.click(exportButton);
    expect(exportButton).toBeDisabled();
    await waitFor(() => expect(exportButton).toBeEnabled());
    expect(shell.callsOf("quorin_workspace_open_full_calendar")[0].args).toEqual({
      workspaceId: "ws-1", fromUtc: "2025-03-02T23:00:00.000Z", toUtc: "2026-03-02T23:00:00.000Z",
    });
    shell.answers.set("quorin_workspace_open_full_calendar", new Rejection("Der Kalenderexport überschreitet die Sicherheitsgrenze."));
    fireEvent.click(exportButton);
    expect(await screen.findByRole("alert")).toHaveTextContent("Der Kalenderexport überschreitet die Sicherheitsgrenze.");
  });
});
