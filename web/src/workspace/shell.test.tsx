import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, onTestFinished, test, vi } from "vitest";
import { LocaleProvider } from "../i18n/locale";
import type { NavigationRequest } from "../links/navigation";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { workspaceValue } from "../test/workspaceValue";
import { workspaceAreaComponents } from "../app/workspaceAreas";
import { showsWorkspaceShell, workspaceAreaForTarget } from "./navigation";
import { dispatchWorkspaceRealtime } from "./realtime";
import type { WorkspaceChannel, WorkspaceSummary } from "./types";
import { WorkspaceContextProvider, type WorkspaceContextValue } from "./WorkspaceProvider";
import { WorkspaceShell } from "../app/workspaceAreas";

const workspace: WorkspaceSummary = {
  workspaceId: "ws-a",
  name: "Alpha GmbH",
  slug: "alpha",
  role: "owner",
  createdAtUtc: "2026-01-01T00:00:00Z",
  updatedAtUtc: "2026-01-01T00:00:00Z",
};

const channel = (channelId: string, kind = "channel", workspaceId = "ws-a") =>
  ({ channelId, workspaceId, kind, name: channelId }) as WorkspaceChannel;

afterEach(() => {
  removeFakeShell();
  delete workspaceAreaComponents.files;
});

function setup(overrides: Partial<WorkspaceContextValue> = {}, props: Partial<Parameters<typeof WorkspaceShell>[0]> = {}) {
  const shell = installFakeShell({ quorin_workspace_request: { items: [] } });
  const requests: { method: string; path: string; body?: unknown }[] = [];
  const workspaceRequest = vi.fn(async (method: string, path: string, body?: unknown) => {
    requests.push({ method, path, body });
    if (path.endsWith("/activity/presence") && method === "GET")
      return { items: [{ membershipId: "m1", availability: "online" }] };
    return overrides.workspaceRequest ? overrides.workspaceRequest(method as never, path, body) : null;
  });
  const value = workspaceValue({ activeWorkspace: workspace, ...overrides, workspaceRequest: workspaceRequest as never });
  const onAreaChange = vi.fn();
  const onNavigationHandled = vi.fn();
  const all = { area: "activity", onAreaChange, navigationRequest: null, onNavigationHandled, onNavigate: vi.fn(), ...props };
  const view = render(
    <LocaleProvider>
      <WorkspaceContextProvider value={value}>
        <WorkspaceShell {...all} />
      </WorkspaceContextProvider>
    </LocaleProvider>,
  );
  const rerender = (next: Partial<typeof all>, nextValue: Partial<WorkspaceContextValue> = {}) =>
    view.rerender(
      <LocaleProvider>
        <WorkspaceContextProvider value={{ ...value, ...nextValue }}>
          <WorkspaceShell {...all} {...next} />
        </WorkspaceContextProvider>
      </LocaleProvider>,
    );
  return { shell, requests, onAreaChange, onNavigationHandled, view, rerender, value };
}

describe("frame", () => {
  test("header names the area, the workspace and the role; an area without a screen shows its name", async () => {
    // The calendar stands in for an area whose screen is not registered.
    const calendar = workspaceAreaComponents.calendar;
    delete workspaceAreaComponents.calendar;
    onTestFinished(() => {
      workspaceAreaComponents.calendar = calendar;
    });
    setup({}, { area: "calendar" });
    const main = document.querySelector("section.workspace-shell") as HTMLElement;
    expect(main).toHaveAttribute("data-workspace-id", "ws-a");
    expect(main).toHaveAttribute("data-workspace-area", "calendar");
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Kalender");
    expect(main).toHaveTextContent("Alpha GmbH");
    expect(main.querySelector(".workspace-role")).toHaveTextContent(/^Eigentümer$/);
    expect(screen.getByTestId("workspace-area-calendar")).toHaveTextContent("Kalender");
  });

  test("an area that throws shows the boundary; the retry and another area show it fresh", async () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => undefined);
    let fail = true;
    workspaceAreaComponents.files = () => {
      if (fail) throw new Error("boom");
      return <p>Dateiliste</p>;
    };
    const { rerender } = setup({}, { area: "files" });
    expect(screen.getByRole("alert")).toHaveTextContent("Dieser Bereich konnte nicht angezeigt werden.");
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Dateien");
    expect(spy.mock.calls.some((call) => call[0] === "Quorin feature failed")).toBe(true);
    rerender({ area: "calendar" });
    expect(screen.queryByRole("alert")).toBeNull();
    rerender({ area: "files" });
    expect(screen.getByRole("alert")).toBeInTheDocument();
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Erneut versuchen" }));
    expect(screen.getByText("Dateiliste")).toBeInTheDocument();
    spy.mockRestore();
  });

  test("without an active workspace: the create page when creation is allowed, else nothing", () => {
    installFakeShell({});
    const { container, rerender } = render(
      <LocaleProvider>
        <WorkspaceContextProvider value={workspaceValue({ canCreateWorkspace: false })}>
          <WorkspaceShell area="activity" onAreaChange={vi.fn()} navigationRequest={null} onNavigationHandled={vi.fn()} onNavigate={vi.fn()} />
        </WorkspaceContextProvider>
      </LocaleProvider>,
    );
    expect(container).toBeEmptyDOMElement();
    rerender(
      <LocaleProvider>
        <WorkspaceContextProvider value={workspaceValue({ canCreateWorkspace: true, error: "[workspace-http-status:409] Name vergeben." })}>
          <WorkspaceShell area="activity" onAreaChange={vi.fn()} navigationRequest={null} onNavigationHandled={vi.fn()} onNavigate={vi.fn()} />
        </WorkspaceContextProvider>
      </LocaleProvider>,
    );
    expect(screen.getByRole("heading", { name: "Workspace erstellen" })).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("Name vergeben.");
    expect(screen.getByRole("button", { name: "Workspace erstellen" })).toBeDisabled();
  });
});

describe("presence", () => {
  test("online at once, the list read at once and on presence notices, one offline at unmount", async () => {
    const { shell, requests, view } = setup();
    await waitFor(() => expect(screen.getByText("1 online")).toBeInTheDocument());
    expect(requests.filter((r) => r.method === "PUT")).toEqual([
      { method: "PUT", path: "/api/workspaces/v1/ws-a/activity/presence", body: { availability: "online" } },
    ]);
    const reads = () => requests.filter((r) => r.method === "GET" && r.path.endsWith("/presence")).length;
    expect(reads()).toBe(1);
    act(() =>
      dispatchWorkspaceRealtime({
        contract: "quorin-realtime/v1",
        eventId: "ev-1",
        type: "presence.changed",
        workspaceId: "ws-a",
        occurredAtUtc: "2026-01-01T00:00:00Z",
      }),
    );
    await waitFor(() => expect(reads()).toBe(2));
    view.unmount();
    expect(shell.callsOf("quorin_workspace_request").map((c) => c.args)).toEqual([
      {
        workspaceId: "ws-a",
        request: { method: "PUT", path: "/api/workspaces/v1/ws-a/activity/presence", body: { availability: "offline" } },
      },
    ]);
  });
});

describe("navigation targets", () => {
  const target = (over: Partial<NavigationRequest>): NavigationRequest => ({
    id: "nav-1",
    section: "workspaces",
    workspaceId: "ws-a",
    ...over,
  });

  test.each([
    ["admin", "admin"],
    ["workspace", "chats"],
    ["notifications", "notifications"],
    ["meeting", "meetings"],
    ["file", "files"],
    ["task", "tasks"],
    ["conversation", "chats"],
  ] as const)("a %s link opens %s and is handled at once", (workspaceArea, area) => {
    const { onAreaChange, onNavigationHandled } = setup({}, { navigationRequest: target({ workspaceArea, workspaceEntityId: "e-1" }) });
    expect(onAreaChange).toHaveBeenCalledWith(area);
    expect(onNavigationHandled).toHaveBeenCalledWith("nav-1");
  });

  test("a link for another workspace waits", () => {
    const { onAreaChange, onNavigationHandled } = setup({}, { navigationRequest: target({ workspaceId: "ws-b", workspaceArea: "admin" }) });
    expect(onAreaChange).not.toHaveBeenCalled();
    expect(onNavigationHandled).not.toHaveBeenCalled();
  });

  test("an unlisted channel is looked up: a group turns into a conversation, a channel opens", async () => {
    const openChannel = vi.fn(async () => undefined);
    const answers: Record<string, unknown> = {
      "/api/workspaces/v1/ws-a/channels/grp-1": channel("grp-1", "group"),
      "/api/workspaces/v1/ws-a/channels/ch-9": channel("ch-9"),
      "/api/workspaces/v1/ws-a/channels/ch-x": channel("ch-other", "channel"),
    };
    const { onAreaChange, onNavigationHandled, rerender } = setup(
      { openChannel, channels: [channel("ch-1")], workspaceRequest: (async (_m: string, path: string) => answers[path]) as never },
      { navigationRequest: target({ workspaceArea: "channel", workspaceEntityId: "grp-1" }) },
    );
    await waitFor(() => expect(onAreaChange).toHaveBeenLastCalledWith("chats"));
    expect(onNavigationHandled).toHaveBeenCalledWith("nav-1");
    expect(openChannel).not.toHaveBeenCalled();

    rerender({ navigationRequest: target({ id: "nav-2", workspaceArea: "channel", workspaceEntityId: "ch-9" }) });
    await waitFor(() => expect(openChannel).toHaveBeenCalledWith(expect.objectContaining({ channelId: "ch-9" })));

    rerender({ navigationRequest: target({ id: "nav-3", workspaceArea: "channel", workspaceEntityId: "ch-x" }) });
    expect(await screen.findByText("The linked conversation is unavailable.")).toBeInTheDocument();
    await waitFor(() => expect(onNavigationHandled).toHaveBeenCalledWith("nav-3"));

    rerender({ navigationRequest: target({ id: "nav-4", workspaceArea: "channel", workspaceEntityId: "ch-1" }) });
    expect(openChannel).toHaveBeenLastCalledWith(expect.objectContaining({ channelId: "ch-1" }));
    expect(onNavigationHandled).toHaveBeenCalledWith("nav-4");
  });
});

test("the root's two rules", () => {
  expect(["channel", "file", "task", "meeting", "notifications", "admin", "workspace", "conversation", "x"].map(workspaceAreaForTarget)).toEqual([
    "channels",
    "files",
    "tasks",
    "meetings",
    "notifications",
    "admin",
    "chats",
    "chats",
    "chats",
  ]);
  expect(["account", "help", "chats", "library", "workspaces"].map(showsWorkspaceShell)).toEqual([false, false, true, true, true]);
});
