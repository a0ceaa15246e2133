import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "../i18n/locale";
import type { NavigationRequest } from "../links/navigation";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { membership as member, workspaceValue } from "../test/workspaceValue";
import type { WorkspaceBootstrap } from "../workspace/types";
import { WorkspaceContextProvider, type WorkspaceContextValue } from "../workspace/WorkspaceProvider";
import { WorkspaceShell } from "../app/workspaceAreas";
import { WorkspaceTasks } from "./WorkspaceTasks";
import { deferred } from "../test/deferred";

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function task(taskId: string, over: Record<string, unknown> = {}) {
  return {
    taskId,
    projectId: null,
    title: `Aufgabe ${taskId}`,
    description: "",
    status: "todo",
    priority: "normal",
    assigneeMembershipIds: [],
    dueAtUtc: null,
    checklist: [],
    links: [],
    createdByMembershipId: "mem-me",
    version: 3,
    ...over,
  };
}

const project = (projectId: string, name: string, over: Record<string, unknown> = {}) => ({
  projectId,
  name,
  description: "",
  color: "coral",
  archived: false,
  createdByMembershipId: "mem-me",
  version: 2,
  ...over,
});

type Answer = unknown | ((body: unknown, path: string) => unknown);
type Route = [method: string, path: string | RegExp, answer: Answer];


interface Setup {
  role?: string;
  workspaceId?: string;
  tasks?: unknown[];
  projects?: unknown[];
  routes?: Route[];
  highlightedTaskId?: string | null;
}

function storeValue({ role = "member", workspaceId = "ws-1" }: Setup, workspaceRequest: unknown): WorkspaceContextValue {
  const me = { ...member("mem-me", "Ada Lovelace", role), workspaceId };
  const bootstrap = {
    workspace: { workspaceId, name: "Team" },
    currentMembership: me,
    members: [me, member("mem-2", "Grace Hopper"), member("mem-off", "Weg", "member", "removed"), member("mem-3", "Alan Turing")],
    capabilities: [],
    serverTimeUtc: new Date().toISOString(),
  } as unknown as WorkspaceBootstrap;
  return workspaceValue({
    activeWorkspace: { workspaceId, name: "Team", role } as never,
    bootstrap,
    workspaceRequest: workspaceRequest as never,
  });
}

function setup(options: Setup = {}) {
  const { tasks = [], projects = [], routes = [] } = options;
  const calls: { method: string; path: string; body?: unknown }[] = [];
  const table: Route[] = [
    ...routes,
    ["GET", /\/tasks\?limit=100$/, { items: tasks, nextCursor: null }],
    ["GET", /\/tasks\/projects\?limit=100$/, { items: projects, nextCursor: null }],
  ];
  const workspaceRequest = vi.fn(async (method: string, path: string, body?: unknown) => {
    calls.push(body === undefined ? { method, path } : { method, path, body });
    for (const [m, p, answer] of table)
      if (m === method && (typeof p === "string" ? p === path : p.test(path))) {
        const value = typeof answer === "function" ? await (answer as (b: unknown, p: string) => unknown)(body, path) : answer;
        if (value instanceof Error) throw value;
        return value;
      }
    throw `[workspace-http-status:404] no route ${method} ${path}`;
  });
  const tree = (value: WorkspaceContextValue, highlightedTaskId: string | null) => (
    <LocaleProvider>
      <WorkspaceContextProvider value={value}>
        <WorkspaceTasks highlightedTaskId={highlightedTaskId} />
      </WorkspaceContextProvider>
    </LocaleProvider>
  );
  const view = render(tree(storeValue(options, workspaceRequest), options.highlightedTaskId ?? null));
  const rerender = (next: Setup & { highlightedTaskId?: string | null }) =>
    view.rerender(tree(storeValue({ ...options, ...next }, workspaceRequest), next.highlightedTaskId ?? options.highlightedTaskId ?? null));
  const sent = (method: string, pattern: RegExp) => calls.filter((c) => c.method === method && pattern.test(c.path));
  const taskLoads = () => sent("GET", /\/tasks\?limit=100/).length;
  return { calls, sent, taskLoads, rerender, workspaceRequest };
}

const ready = () => waitFor(() => expect(screen.queryByText("Aufgaben werden geladen …")).toBeNull());
const inspector = () => within(screen.getByRole("complementary", { name: "Aufgabendetails" }));
const detailsOf = async (title: string) =>
  within(await screen.findByRole("complementary", { name: "Aufgabendetails" })).findByRole("heading", { name: title });

async function enabled(name: string | RegExp, scope: Pick<typeof screen, "findByRole"> = screen) {
  const button = await scope.findByRole("button", { name });
  await waitFor(() => expect(button).toBeEnabled());
  return button;
}

afterEach(() => {
  vi.restoreAllMocks();
  removeFakeShell();
  localStorage.clear();
});

describe("loading", () => {
  it("reads 250 tasks in three pages of up to 100, and projects beside them", async () => {
    const all = Array.from({ length: 250 }, (_, i) => task(`t-${i}`, { status: i < 10 ? "done" : "todo" }));
    const { sent } = setup({
      routes: [
        ["GET", "/api/workspaces/v1/ws-1/tasks?limit=100", { items: all.slice(0, 100), nextCursor: "c 2" }],
        ["GET", "/api/workspaces/v1/ws-1/tasks?limit=100&cursor=c%202", { items: all.slice(100, 200), nextCursor: "c3" }],
        ["GET", "/api/workspaces/v1/ws-1/tasks?limit=100&cursor=c3", { items: all.slice(200) }],
      ],
      projects: [project("p-1", "Launch")],
    });
    expect(screen.getByText("Aufgaben werden geladen …")).toBeInTheDocument();
    expect(await screen.findByText("240 offen · 250 gesamt")).toBeInTheDocument();
    expect(sent("GET", /\/tasks/).map((c) => c.path)).toEqual([
      "/api/workspaces/v1/ws-1/tasks?limit=100",
      "/api/workspaces/v1/ws-1/tasks/projects?limit=100",
      "/api/workspaces/v1/ws-1/tasks?limit=100&cursor=c%202",
      "/api/workspaces/v1/ws-1/tasks?limit=100&cursor=c3",
    ]);
    expect(within(screen.getByRole("region", { name: "Erledigt" })).getAllByRole("article")).toHaveLength(10);
  });

  it("a long list shows its first pages while the rest is read; the selection waits for the whole list", async () => {
    const all = Array.from({ length: 250 }, (_, i) => task(`t-${i}`));
    const last = deferred<unknown>();
    setup({
      highlightedTaskId: "t-240",
      routes: [
        ["GET", "/api/workspaces/v1/ws-1/tasks?limit=100", { items: all.slice(0, 100), nextCursor: "c2" }],
        ["GET", "/api/workspaces/v1/ws-1/tasks?limit=100&cursor=c2", { items: all.slice(100, 200), nextCursor: "c3" }],
        ["GET", "/api/workspaces/v1/ws-1/tasks?limit=100&cursor=c3", () => last.promise],
      ],
    });
    expect(await screen.findByText("200 offen · 200 gesamt")).toBeInTheDocument();
    expect(screen.queryByRole("complementary", { name: "Aufgabendetails" })).toBeNull();
    await act(async () => last.resolve({ items: all.slice(200) }));
    expect(await screen.findByText("250 offen · 250 gesamt")).toBeInTheDocument();
    expect(await detailsOf(all[240].title)).toBeInTheDocument();
  });

  it("shows a failed load as it comes and keeps nothing busy", async () => {
    setup({ routes: [["GET", /\/tasks\?limit=100$/, new Error("[workspace-http-status:503] Wartung.")]] });
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Wartung\.$/);
    expect(screen.queryByText("Aufgaben werden geladen …")).toBeNull();
    expect(screen.getByRole("button", { name: /Aufgabe$/ })).toBeEnabled();
  });

  it("a board that failed to load is read again on coming online and on focus, and only while it failed", async () => {
    let down = true;
    const { taskLoads } = setup({
      routes: [["GET", /\/tasks\?limit=100$/, () => (down ? new Error("[workspace-http-status:503] Wartung.") : { items: [task("t-1")], nextCursor: null })]],
    });
    await screen.findByRole("alert");
    await act(async () => undefined);
    act(() => void window.dispatchEvent(new Event("online")));
    await waitFor(() => expect(taskLoads()).toBe(2));
    await screen.findByRole("alert");
    down = false;
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(await screen.findByText("1 offen · 1 gesamt")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
    // The loaded board's effects (the retry's listeners taken away) settle before the next focus.
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    act(() => void window.dispatchEvent(new Event("focus")));
    await act(async () => undefined);
    expect(taskLoads()).toBe(3);
  });

  it("filters by project, by assignment and by text; the rail counts every task of a project", async () => {
    setup({
      tasks: [
        task("t-1", { title: "Straße planen", projectId: "p-1", assigneeMembershipIds: ["mem-me"] }),
        task("t-2", { title: "Budget", description: "STRASSE und Wege", projectId: "p-1" }),
        task("t-3", { title: "Anderes", projectId: "p-2", assigneeMembershipIds: ["mem-me"] }),
      ],
      projects: [project("p-1", "Launch"), project("p-2", "Wartung")],
    });
    await screen.findByText("3 offen · 3 gesamt");
    fireEvent.click(screen.getByRole("button", { name: "Projekte" }));
    const rail = within(screen.getByRole("complementary", { name: "Projekte" }));
    fireEvent.click(rail.getByRole("button", { name: /Launch/ }));
    expect(screen.getByRole("heading", { name: "Launch" })).toBeInTheDocument();
    expect(screen.getByText("2 offen · 2 gesamt")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Meine" }));
    expect(screen.getByText("1 offen · 1 gesamt")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Meine" }));
    fireEvent.change(screen.getByRole("searchbox", { name: "Aufgaben durchsuchen" }), { target: { value: "  strasse " } });
    expect(screen.getByText("1 offen · 1 gesamt")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Budget" })).toBeInTheDocument();
    expect(rail.getByRole("button", { name: /Launch/ })).toHaveTextContent("2");
    expect(rail.getByRole("button", { name: /Alle Aufgaben/ })).toHaveTextContent("3");
    fireEvent.click(screen.getByRole("button", { name: "Liste" }));
    expect(screen.getByTestId("workspace-tasks")).toHaveAttribute("data-view", "list");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "nichts" } });
    expect(screen.getByText("Keine passenden Aufgaben")).toBeInTheDocument();
  });
});

describe("editor", () => {
  it("creates a task with the ticked assignees, the checklist, the kept links and the due time in UTC", async () => {
    const created = task("t-new", { title: "Release vorbereiten", version: 1 });
    const listed: unknown[] = [];
    const { sent, taskLoads } = setup({
      projects: [project("p-1", "Launch")],
      routes: [
        ["POST", "/api/workspaces/v1/ws-1/tasks", () => (listed.push(created), created)],
        ["GET", "/api/workspaces/v1/ws-1/tasks?limit=100", () => ({ items: listed })],
      ],
    });
    await ready();
    fireEvent.click(screen.getByRole("button", { name: "Projekte" }));
    fireEvent.click(screen.getByRole("button", { name: /Launch/ }));
    fireEvent.click(screen.getByRole("button", { name: /Aufgabe$/ }));
    const form = within(screen.getByRole("form", { name: "Neue Aufgabe" }));
    expect(form.getByLabelText("Titel")).toHaveFocus();
    expect(form.getByLabelText("Projekt")).toHaveValue("p-1");
    const save = form.getByRole("button", { name: "Speichern" });
    fireEvent.change(form.getByLabelText("Titel"), { target: { value: " R " } });
    expect(save).toBeDisabled();
    fireEvent.change(form.getByLabelText("Titel"), { target: { value: "  Release vorbereiten " } });
    fireEvent.change(form.getByLabelText("Beschreibung"), { target: { value: " Notizen " } });
    fireEvent.change(form.getByLabelText("Priorität"), { target: { value: "urgent" } });
    fireEvent.change(form.getByLabelText("Fällig"), { target: { value: "2025-03-14T09:30" } });
    expect(form.queryByLabelText("Weg")).toBeNull();
    fireEvent.click(form.getByLabelText("Alan Turing"));
    fireEvent.click(form.getByLabelText("Ada Lovelace"));
    fireEvent.change(form.getByLabelText("Checkliste"), { target: { value: "[x] Briefing\n\n[ ] Entwurf" } });
    fireEvent.click(form.getByRole("button", { name: "Verknüpfung hinzufügen" }));
    fireEvent.click(form.getByRole("button", { name: "Verknüpfung hinzufügen" }));
    fireEvent.change(form.getByLabelText("Bezeichnung 1"), { target: { value: "Nur Text" } });
    fireEvent.change(form.getByLabelText("Verknüpfungstyp 2"), { target: { value: "file" } });
    fireEvent.change(form.getByLabelText("Verknüpfungs-ID 2"), { target: { value: " f-1 " } });
    fireEvent.change(form.getByLabelText("Bezeichnung 2"), { target: { value: "Vertrag" } });
    fireEvent.click(save);

    expect(await screen.findByRole("status")).toHaveTextContent("Aufgabe angelegt.");
    const [post] = sent("POST", /\/tasks$/);
    expect(post.body).toEqual({
      projectId: "p-1",
      title: "Release vorbereiten",
      description: "Notizen",
      status: "todo",
      priority: "urgent",
      assigneeMembershipIds: ["mem-3", "mem-me"],
      dueAtUtc: new Date(2025, 2, 14, 9, 30).toISOString(),
      checklist: [
        { checklistItemId: "", completed: true, text: "Briefing" },
        { checklistItemId: "", completed: false, text: "Entwurf" },
      ],
      links: [{ kind: "file", entityId: "f-1", label: "Vertrag" }],
      expectedVersion: 0,
      clientRequestId: expect.stringMatching(uuid),
    });
    expect(Object.keys(post.body as object)).toEqual(["projectId", "title", "description", "status", "priority", "assigneeMembershipIds", "dueAtUtc", "checklist", "links", "expectedVersion", "clientRequestId"]);
    expect(screen.queryByRole("form")).toBeNull();
    expect(inspector().getByRole("heading", { name: "Release vorbereiten" })).toBeInTheDocument();
    await waitFor(() => expect(taskLoads()).toBe(2));
    await ready();
    expect(inspector().getByRole("heading", { name: "Release vorbereiten" })).toBeInTheDocument();
  });

  it("updates a task with merged checklist ids; a failed save keeps the editor and its input", async () => {
    const stored = task("t-1", {
      title: "Bericht",
      version: 7,
      checklist: [
        { checklistItemId: "c-a", completed: true, text: "A" },
        { checklistItemId: "c-b", completed: false, text: "B" },
      ],
      links: [{ kind: "file", entityId: "f-1", label: "Vertrag", versionId: "v-2" }],
    });
    let fail = true;
    const { sent, taskLoads } = setup({
      tasks: [stored],
      routes: [["PUT", "/api/workspaces/v1/ws-1/tasks/t-1", () => (fail ? new Error("[workspace-http-status:409] Version veraltet.") : { ...stored, version: 8 })]],
    });
    fireEvent.click(await screen.findByRole("button", { name: "Bericht" }));
    fireEvent.click(inspector().getByRole("button", { name: "Bearbeiten" }));
    const form = within(screen.getByRole("form", { name: "Aufgabe bearbeiten" }));
    expect(form.getByLabelText("Checkliste")).toHaveValue("[x] A\n[ ] B");
    fireEvent.change(form.getByLabelText("Checkliste"), { target: { value: "[ ] A\n[ ] C" } });
    fireEvent.click(form.getByRole("button", { name: "Speichern" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Version veraltet\.$/);
    expect(form.getByLabelText("Checkliste")).toHaveValue("[ ] A\n[ ] C");
    expect(taskLoads()).toBe(1);

    fail = false;
    fireEvent.click(await enabled("Speichern", form));
    expect(await screen.findByRole("status")).toHaveTextContent("Aufgabe aktualisiert.");
    const body = sent("PUT", /\/tasks\/t-1$/)[1].body as Record<string, unknown>;
    expect(body.expectedVersion).toBe(7);
    expect(body.checklist).toEqual([
      { checklistItemId: "c-a", completed: false, text: "A" },
      { checklistItemId: "c-b", completed: false, text: "C" },
    ]);
    expect(body.links).toEqual([{ kind: "file", entityId: "f-1", label: "Vertrag", versionId: "v-2" }]);
    expect(body.projectId).toBeNull();
    await waitFor(() => expect(taskLoads()).toBe(2));
  });

  it("saves with the version the editor opened; a status moved meanwhile comes back as a conflict", async () => {
    let stored = task("t-1", { title: "Bericht", description: "Alt", version: 7 });
    const { sent } = setup({
      tasks: [stored],
      routes: [
        ["PUT", "/api/workspaces/v1/ws-1/tasks/t-1/status", (body: unknown) => (stored = { ...stored, status: (body as { status: string }).status, version: 8 })],
        [
          "PUT",
          "/api/workspaces/v1/ws-1/tasks/t-1",
          (body: unknown) =>
            (body as { expectedVersion: number }).expectedVersion === stored.version
              ? (stored = { ...stored, ...(body as object), version: stored.version + 1 })
              : new Error("[workspace-http-status:409] Die Aufgabe wurde geändert."),
        ],
      ],
    });
    fireEvent.click(await screen.findByRole("button", { name: "Bericht" }));
    fireEvent.click(inspector().getByRole("button", { name: "Bearbeiten" }));
    const form = within(screen.getByRole("form", { name: "Aufgabe bearbeiten" }));
    fireEvent.change(form.getByLabelText("Beschreibung"), { target: { value: "Neu" } });
    await ready();
    fireEvent.change(screen.getByRole("combobox", { name: "Status für Bericht" }), { target: { value: "done" } });
    await waitFor(() => expect(within(screen.getByRole("region", { name: "Erledigt" })).queryByRole("article")).not.toBeNull());

    fireEvent.click(await enabled("Speichern", form));
    expect(await screen.findByRole("alert")).toHaveTextContent("Die Aufgabe wurde geändert.");
    expect((sent("PUT", /\/tasks\/t-1$/)[0].body as Record<string, unknown>).expectedVersion).toBe(7);
    expect(stored).toMatchObject({ status: "done", description: "Alt", version: 8 });
    expect(form.getByLabelText("Beschreibung")).toHaveValue("Neu");
  });

  it("deletes after the confirmation, and sends nothing when it is declined", async () => {
    const { sent, taskLoads } = setup({
      tasks: [task("t-1", { title: "Alt", version: 4 })],
      routes: [["DELETE", "/api/workspaces/v1/ws-1/tasks/t-1", null]],
    });
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.click(await screen.findByRole("button", { name: "Alt" }));
    fireEvent.click(inspector().getByRole("button", { name: "Bearbeiten" }));
    fireEvent.click(screen.getByRole("button", { name: "Löschen" }));
    expect(confirm).toHaveBeenLastCalledWith("„Alt“ wirklich löschen?");
    expect(sent("DELETE", /./)).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Löschen" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Aufgabe gelöscht.");
    expect(sent("DELETE", /./)[0].body).toEqual({ expectedVersion: 4, clientRequestId: expect.stringMatching(uuid) });
    expect(screen.queryByRole("complementary", { name: "Aufgabendetails" })).toBeNull();
    await waitFor(() => expect(taskLoads()).toBe(2));
  });
});

describe("retried saves", () => {
  it("a save retried after a lost answer repeats its id; an edited save draws a new one", async () => {
    let attempts = 0;
    const { sent } = setup({
      routes: [
        [
          "POST",
          "/api/workspaces/v1/ws-1/tasks",
          () => (++attempts < 3 ? new Error("Zeitüberschreitung der Anfrage.") : task("t-new", { title: "Bericht fertig", version: 1 })),
        ],
      ],
    });
    await ready();
    fireEvent.click(screen.getByRole("button", { name: /Aufgabe$/ }));
    const form = within(screen.getByRole("form", { name: "Neue Aufgabe" }));
    fireEvent.change(form.getByLabelText("Titel"), { target: { value: "Bericht" } });
    fireEvent.click(await enabled("Speichern", form));
    expect(await screen.findByRole("alert")).toHaveTextContent("Zeitüberschreitung");
    fireEvent.click(await enabled("Speichern", form));
    await waitFor(() => expect(sent("POST", /\/tasks$/)).toHaveLength(2));
    await enabled("Speichern", form);
    fireEvent.change(form.getByLabelText("Titel"), { target: { value: "Bericht fertig" } });
    fireEvent.click(await enabled("Speichern", form));
    expect(await screen.findByRole("status")).toHaveTextContent("Aufgabe angelegt.");
    const ids = sent("POST", /\/tasks$/).map((c) => (c.body as { clientRequestId: string }).clientRequestId);
    expect(ids[0]).toBe(ids[1]);
    expect(ids[2]).not.toBe(ids[1]);
  });

  it("a status change retried repeats its id", async () => {
    let fails = true;
    const { sent } = setup({
      tasks: [task("t-1", { title: "Karte", version: 5 })],
      routes: [["PUT", "/api/workspaces/v1/ws-1/tasks/t-1/status", () => (fails ? new Error("Zeitüberschreitung der Anfrage.") : task("t-1", { status: "blocked", version: 6 }))]],
    });
    const select = await screen.findByRole("combobox", { name: "Status für Karte" });
    await ready();
    fireEvent.change(select, { target: { value: "blocked" } });
    await waitFor(() => expect(select).toBeEnabled());
    fails = false;
    fireEvent.change(select, { target: { value: "blocked" } });
    await waitFor(() => expect(sent("PUT", /\/status$/)).toHaveLength(2));
    const [first, second] = sent("PUT", /\/status$/).map((c) => (c.body as { clientRequestId: string }).clientRequestId);
    expect(second).toBe(first);
  });

  it("a delete retried repeats its id", async () => {
    const { sent } = setup({
      tasks: [task("t-1", { title: "Alt", version: 4 })],
      routes: [["DELETE", "/api/workspaces/v1/ws-1/tasks/t-1", () => new Error("Zeitüberschreitung der Anfrage.")]],
    });
    vi.spyOn(window, "confirm").mockReturnValue(true);
    fireEvent.click(await screen.findByRole("button", { name: "Alt" }));
    fireEvent.click(inspector().getByRole("button", { name: "Bearbeiten" }));
    for (let round = 1; round <= 2; round += 1) {
      fireEvent.click(await enabled("Löschen"));
      await waitFor(() => expect(sent("DELETE", /./)).toHaveLength(round));
    }
    const [first, second] = sent("DELETE", /./).map((c) => (c.body as { clientRequestId: string }).clientRequestId);
    expect(second).toBe(first);
  });
});

describe("status", () => {
  it("replaces the answered task without a reload; a failed change shows the stored status again", async () => {
    const answer = deferred();
    const { sent, taskLoads } = setup({
      tasks: [task("t-1", { title: "Karte", version: 5 })],
      routes: [["PUT", "/api/workspaces/v1/ws-1/tasks/t-1/status", () => answer.promise]],
    });
    const select = await screen.findByRole("combobox", { name: "Status für Karte" });
    await ready();
    fireEvent.change(select, { target: { value: "blocked" } });
    expect(select).toHaveValue("blocked");
    expect(select).toBeDisabled();
    expect(sent("PUT", /\/status$/)[0].body).toEqual({ status: "blocked", expectedVersion: 5, clientRequestId: expect.stringMatching(uuid) });
    await act(async () => answer.reject("[workspace-http-status:409] Die Aufgabe wurde geändert."));
    expect(screen.getByRole("alert")).toHaveTextContent(/^Die Aufgabe wurde geändert\.$/);
    expect(select).toHaveValue("todo");
    expect(select).toBeEnabled();
    expect(within(screen.getByRole("region", { name: "Offen" })).getByRole("article")).toBeInTheDocument();
    expect(taskLoads()).toBe(1);
  });

  it("moves a card to the answered column", async () => {
    const { taskLoads } = setup({
      tasks: [task("t-1", { title: "Karte" })],
      routes: [["PUT", /\/status$/, task("t-1", { title: "Karte", status: "done", version: 4 })]],
    });
    await ready();
    fireEvent.change(await screen.findByRole("combobox", { name: "Status für Karte" }), { target: { value: "done" } });
    await waitFor(() => expect(within(screen.getByRole("region", { name: "Erledigt" })).queryByRole("article")).not.toBeNull());
    expect(screen.getByText("0 offen · 1 gesamt")).toBeInTheDocument();
    expect(taskLoads()).toBe(1);
  });

  it("a status change that ends keeps the project button disabled while a project POST runs", async () => {
    const status = deferred();
    const created = deferred();
    setup({
      tasks: [task("t-1", { title: "Karte" })],
      routes: [
        ["PUT", /\/status$/, () => status.promise],
        ["POST", "/api/workspaces/v1/ws-1/tasks/projects", () => created.promise],
      ],
    });
    await ready();
    fireEvent.click(screen.getByRole("button", { name: "Projekte" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Projektname" }), { target: { value: "Neu" } });
    const create = screen.getByRole("button", { name: "Projekt anlegen" });
    fireEvent.change(screen.getByRole("combobox", { name: "Status für Karte" }), { target: { value: "inProgress" } });
    fireEvent.click(create);
    expect(create).toBeDisabled();
    await act(async () => status.resolve(task("t-1", { title: "Karte", status: "inProgress" })));
    expect(screen.getByRole("combobox", { name: "Status für Karte" })).toHaveValue("inProgress");
    expect(create).toBeDisabled();
    await act(async () => created.resolve(project("p-9", "Neu")));
    expect(screen.getByRole("heading", { name: "Neu" })).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Projektname" })).toHaveValue("");
    expect(screen.getByRole("button", { name: /Neu/ })).toHaveAttribute("data-active", "true");
  });
});

describe("rights", () => {
  it("a guest sees no create button and no project forms, and moves only tasks assigned to them", async () => {
    setup({
      role: "guest",
      tasks: [task("t-1", { title: "Meins", assigneeMembershipIds: ["mem-me"] }), task("t-2", { title: "Fremd", createdByMembershipId: "mem-2" })],
      projects: [project("p-1", "Launch", { createdByMembershipId: "mem-me" })],
    });
    await ready();
    expect(screen.queryByRole("button", { name: /Aufgabe$/ })).toBeNull();
    expect(screen.getByRole("combobox", { name: "Status für Meins" })).toBeEnabled();
    expect(screen.getByRole("combobox", { name: "Status für Fremd" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Meins" }));
    expect(inspector().queryByRole("button", { name: "Bearbeiten" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Projekte" }));
    fireEvent.click(screen.getByRole("button", { name: /Launch/ }));
    expect(screen.queryByRole("textbox", { name: "Projektname" })).toBeNull();
    expect(screen.queryByRole("textbox", { name: "Projektname bearbeiten" })).toBeNull();
  });

  it("a member edits only what they created", async () => {
    setup({ tasks: [task("t-1", { title: "Eigen" }), task("t-2", { title: "Fremd", createdByMembershipId: "mem-2" })] });
    fireEvent.click(await screen.findByRole("button", { name: "Fremd" }));
    expect(inspector().queryByRole("button", { name: "Bearbeiten" })).toBeNull();
    expect(screen.getByRole("combobox", { name: "Status für Fremd" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Eigen" }));
    expect(inspector().getByRole("button", { name: "Bearbeiten" })).toBeInTheDocument();
  });
});

describe("projects", () => {
  it("edits a stored capital hex colour as blue, and archiving returns the filter to all", async () => {
    const { sent, taskLoads } = setup({
      role: "admin",
      projects: [project("p-1", "Launch", { color: "#2563EB", description: "Alt", createdByMembershipId: "mem-2", version: 6 })],
      routes: [["PUT", "/api/workspaces/v1/ws-1/tasks/projects/p-1", null]],
    });
    await ready();
    fireEvent.click(screen.getByRole("button", { name: "Projekte" }));
    fireEvent.click(screen.getByRole("button", { name: /Launch/ }));
    expect(screen.getByRole("combobox", { name: "Projektfarbe" })).toHaveValue("blue");
    fireEvent.change(screen.getByRole("textbox", { name: "Projektname bearbeiten" }), { target: { value: "  " } });
    fireEvent.change(screen.getByRole("textbox", { name: "Projektbeschreibung" }), { target: { value: " Neu " } });
    fireEvent.click(within(screen.getByRole("complementary", { name: "Projekte" })).getByRole("button", { name: "Speichern" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Projekt aktualisiert.");
    expect(sent("PUT", /projects\/p-1$/)[0].body).toEqual({
      name: "Launch",
      description: "Neu",
      color: "blue",
      archived: false,
      expectedVersion: 6,
      clientRequestId: expect.stringMatching(uuid),
    });

    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    fireEvent.click(await enabled("Archivieren"));
    expect(confirm).toHaveBeenCalledWith("„Launch“ archivieren?");
    expect(await screen.findByText("Projekt archiviert.")).toBeInTheDocument();
    expect((sent("PUT", /projects\/p-1$/)[1].body as Record<string, unknown>).archived).toBe(true);
    expect(screen.getByRole("heading", { name: "Aufgaben" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Alle Aufgaben/ })).toHaveAttribute("data-active", "true");
    await waitFor(() => expect(taskLoads()).toBe(3));
  });
});

describe("lifecycle", () => {
  it("a workspace change during a save drops its answer and starts afresh", async () => {
    const answer = deferred();
    const { sent, rerender } = setup({ routes: [["POST", "/api/workspaces/v1/ws-1/tasks", () => answer.promise]] });
    await ready();
    fireEvent.click(screen.getByRole("button", { name: /Aufgabe$/ }));
    fireEvent.change(screen.getByLabelText("Titel"), { target: { value: "Im alten Workspace" } });
    fireEvent.click(screen.getByRole("button", { name: "Speichern" }));
    rerender({ workspaceId: "ws-2", tasks: [] });
    await waitFor(() => expect(sent("GET", /ws-2\/tasks\?limit=100$/)).toHaveLength(1));
    expect(screen.queryByRole("form")).toBeNull();
    await act(async () => answer.resolve(task("t-old", { title: "Im alten Workspace" })));
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByText("Im alten Workspace")).toBeNull();
    expect(sent("GET", /ws-1\/tasks\?limit=100$/)).toHaveLength(1);
    expect(screen.getByRole("button", { name: /Aufgabe$/ })).toBeEnabled();
  });

  it("a highlighted task is selected; a new highlight empties and reloads; a later save keeps its own selection", async () => {
    const { taskLoads, rerender } = setup({
      highlightedTaskId: "t-2",
      tasks: [task("t-1", { title: "Erste" }), task("t-2", { title: "Zweite" })],
      routes: [["PUT", "/api/workspaces/v1/ws-1/tasks/t-1", task("t-1", { title: "Erste", version: 4 })]],
    });
    expect(await detailsOf("Zweite")).toBeInTheDocument();
    expect(document.getElementById("workspace-task-t-2")).toHaveAttribute("data-selected", "true");
    fireEvent.click(screen.getByRole("button", { name: "Erste" }));
    fireEvent.click(inspector().getByRole("button", { name: "Bearbeiten" }));
    fireEvent.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(taskLoads()).toBe(2));
    await ready();
    expect(inspector().getByRole("heading", { name: "Erste" })).toBeInTheDocument();

    rerender({ highlightedTaskId: "t-1" });
    await waitFor(() => expect(taskLoads()).toBe(3));
    expect(await detailsOf("Erste")).toBeInTheDocument();
  });

  it("a slow save keeps the editor's entry points disabled, and its answer leaves a task chosen meanwhile alone", async () => {
    const saved = deferred<unknown>();
    setup({
      tasks: [task("t-1", { title: "Erste" }), task("t-2", { title: "Zweite" })],
      routes: [["POST", "/api/workspaces/v1/ws-1/tasks", () => saved.promise]],
    });
    await ready();
    const create = screen.getByRole("button", { name: "Aufgabe" });
    fireEvent.click(create);
    fireEvent.change(screen.getByRole("textbox", { name: "Titel" }), { target: { value: "Neu angelegt" } });
    fireEvent.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(create).toBeDisabled());

    fireEvent.click(screen.getByRole("button", { name: "Zweite" }));
    expect(await detailsOf("Zweite")).toBeInTheDocument();
    expect(inspector().getByRole("button", { name: "Bearbeiten" })).toBeDisabled();
    await act(async () => saved.resolve(task("t-new", { title: "Neu angelegt", version: 1 })));
    await ready();
    expect(screen.getByRole("status")).toHaveTextContent("Aufgabe angelegt.");
    expect(inspector().getByRole("heading", { name: "Zweite" })).toBeInTheDocument();
    expect(create).toBeEnabled();
  });

  it("keeps pane widths in storage within their bounds and closes the rail on Escape", async () => {
    localStorage.setItem("quorin.layout.workspace-tasks.inspector", "900");
    localStorage.setItem("quorin.layout.workspace-tasks.projects", "300");
    setup({ tasks: [task("t-1", { title: "Karte", priority: "high", dueAtUtc: "2020-01-01T10:00:00Z" }), task("t-2", { title: "Fertig", status: "done", dueAtUtc: "2020-01-01T10:00:00Z" })] });
    await ready();
    const areaElement = screen.getByTestId("workspace-tasks");
    expect(areaElement.style.getPropertyValue("--workspace-inspector-width")).toBe("600px");
    expect(areaElement.style.getPropertyValue("--workspace-project-width")).toBe("300px");
    expect(areaElement).toHaveAttribute("data-inspector", "false");
    const card = document.getElementById("workspace-task-t-1")!;
    expect(card).toHaveAttribute("data-priority", "high");
    expect(card.querySelector("[data-overdue]")).toHaveAttribute("data-overdue", "true");
    expect(document.getElementById("workspace-task-t-2")!.querySelector("[data-overdue]")).toHaveAttribute("data-overdue", "false");

    const toggle = screen.getByRole("button", { name: "Projekte" });
    fireEvent.click(toggle);
    expect(areaElement).toHaveAttribute("data-projects", "true");
    const handle = screen.getByRole("separator", { name: "Projektleiste anpassen" });
    fireEvent.keyDown(handle, { key: "ArrowRight" });
    expect(localStorage.getItem("quorin.layout.workspace-tasks.projects")).toBe("316");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(areaElement).toHaveAttribute("data-projects", "false");
    expect(toggle).toHaveFocus();

    fireEvent.click(card);
    expect(areaElement).toHaveAttribute("data-inspector", "true");
    fireEvent.keyDown(screen.getByRole("separator", { name: "Aufgabendetails anpassen" }), { key: "ArrowRight" });
    expect(localStorage.getItem("quorin.layout.workspace-tasks.inspector")).toBe("584");
  });
});

describe("in the workspace shell", () => {
  it("a task link opens the tasks area with that task selected", async () => {
    installFakeShell({});
    const workspaceRequest = vi.fn(async (method: string, path: string) => {
      if (path.endsWith("/tasks?limit=100")) return { items: [task("t-1", { title: "Verlinkt" })] };
      if (path.endsWith("/tasks/projects?limit=100")) return { items: [] };
      return method === "GET" ? { items: [] } : null;
    });
    const value = storeValue({}, workspaceRequest);
    const onAreaChange = vi.fn();
    const request: NavigationRequest = { id: "nav-1", section: "workspaces", workspaceId: "ws-1", workspaceArea: "task", workspaceEntityId: "t-1" };
    const shell = (area: string) => (
      <LocaleProvider>
        <WorkspaceContextProvider value={value}>
          <WorkspaceShell area={area} onAreaChange={onAreaChange} navigationRequest={request} onNavigationHandled={vi.fn()} onNavigate={vi.fn()} />
        </WorkspaceContextProvider>
      </LocaleProvider>
    );
    const view = render(shell("activity"));
    expect(onAreaChange).toHaveBeenCalledWith("tasks");
    view.rerender(shell("tasks"));
    expect(await detailsOf("Verlinkt")).toBeInTheDocument();
  });
});
