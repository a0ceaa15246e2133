import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, test, vi } from "vitest";
import { DesktopApp } from "./DesktopApp";
import { applyStoredTheme, themeStorageKey } from "../frame/theme";
import { workspaceValue } from "../test/workspaceValue";
import { WorkspaceContextProvider, type WorkspaceContextValue } from "../workspace/WorkspaceProvider";
import { LocaleProvider, localeStorageKey } from "../i18n/locale";
import { DesktopAuthProvider } from "../signin/DesktopAuthProvider";
import { DesktopUpdateProvider } from "../updates/DesktopUpdateProvider";
import { installFakeShell, Rejection } from "../test/fakeShell";
import { quietShell, renderApp, signedInAnswer } from "../test/renderApp";

test("signed in: the root runs the start effects and shows the messenger panel", async () => {
  const shell = installFakeShell({ ...quietShell, auth_status: signedInAnswer, "plugin:app|set_app_theme": new Rejection("Command set_app_theme not allowed by ACL") });
  renderApp();
  expect(await screen.findByTestId("screen-chats")).toBeInTheDocument();
  await waitFor(() => expect(shell.callsOf("quorin_register_native_push")).toHaveLength(1));
  expect(shell.callsOf("plugin:app|set_app_theme")[0].args).toEqual({ theme: "light" });
  expect(shell.callsOf("plugin:autostart|is_enabled").length).toBeGreaterThan(0);
  expect(shell.callsOf("desktop_restore_visible_restart").length).toBeGreaterThan(0);
  expect(shell.callsOf("plugin:deep-link|get_current").length).toBeGreaterThan(0);
});

test("start links and later links navigate; automation events follow workspace links only", async () => {
  const shell = installFakeShell({ ...quietShell, auth_status: signedInAnswer, "plugin:deep-link|get_current": ["quorin://internal/documents"] });
  renderApp();
  expect(await screen.findByTestId("screen-library")).toBeInTheDocument();
  expect(await screen.findByTestId("documents-screen")).toBeInTheDocument();
  await waitFor(() => expect(shell.listenerCount("deep-link://new-url")).toBe(1));
  act(() => shell.emit("deep-link://new-url", ["quorin://chats/c_1"]));
  expect(await screen.findByTestId("screen-chats")).toBeInTheDocument();

  await waitFor(() => expect(shell.listenerCount("quorin-automation-navigation")).toBe(1));
  act(() => shell.emit("quorin-automation-navigation", { deepLink: "quorin://internal/documents" }));
  expect(screen.getByTestId("screen-chats")).toBeInTheDocument();
  act(() => shell.emit("quorin-automation-navigation", { deepLink: "quorin://workspace/ws_404" }));
  expect(await screen.findByRole("alert")).toHaveTextContent("Dieser Workspace ist nicht verfügbar.");

  await userEvent.click(screen.getByRole("button", { name: "Konto" }));
  expect(await screen.findByRole("heading", { name: "Mein Konto" })).toBeInTheDocument();
});

test("unmounting the root removes its shell listeners", async () => {
  const shell = installFakeShell({ ...quietShell, auth_status: signedInAnswer, auth_logout: null });
  const { unmount } = renderApp();
  await waitFor(() => expect(shell.listenerCount("deep-link://new-url")).toBe(1));
  unmount();
  await waitFor(() => expect(shell.listenerCount("deep-link://new-url")).toBe(0));
  expect(shell.listenerCount("quorin-automation-navigation")).toBe(0);
});

test("the theme toggle applies and stores; the stored theme wins at start", async () => {
  installFakeShell({ ...quietShell, auth_status: signedInAnswer });
  renderApp();
  await userEvent.click(await screen.findByRole("button", { name: "Dunkles Design aktivieren" }));
  expect(document.documentElement.dataset.theme).toBe("dark");
  expect(document.documentElement.style.colorScheme).toBe("dark");
  expect(localStorage.getItem(themeStorageKey)).toBe("dark");

  localStorage.setItem(themeStorageKey, "sepia");
  expect(applyStoredTheme()).toBe("light");
  expect(localStorage.getItem(themeStorageKey)).toBe("sepia");
});

test("each theme toggle writes the page and the storage once, also under strict mode", async () => {
  installFakeShell({ ...quietShell, auth_status: signedInAnswer });
  const writes = vi.spyOn(Storage.prototype, "setItem");
  renderApp({ strict: true });
  await userEvent.click(await screen.findByRole("button", { name: "Dunkles Design aktivieren" }));
  await userEvent.click(screen.getByRole("button", { name: "Helles Design aktivieren" }));
  expect(writes.mock.calls.filter(([key]) => key === themeStorageKey).map(([, value]) => value)).toEqual(["dark", "light"]);
  expect(document.documentElement.dataset.theme).toBe("light");
  writes.mockRestore();
});

test("the desktop-only view speaks the stored language", () => {
  localStorage.setItem(localeStorageKey, "es");
  renderApp();
  expect(screen.getByText("Esta interfaz solo está disponible en la aplicación de escritorio firmada.")).toBeInTheDocument();
});

test("a failed native push registration does not reach the screen", async () => {
  installFakeShell({ ...quietShell, auth_status: signedInAnswer, quorin_register_native_push: new Rejection("Push-Broker fehlt") });
  renderApp();
  expect(await screen.findByTestId("screen-chats")).toBeInTheDocument();
  expect(screen.queryByRole("alert")).toBeNull();
});

describe("workspace context", () => {
  const summary = { slug: "", role: "member", createdAtUtc: "2026-01-01T00:00:00Z", updatedAtUtc: "2026-01-01T00:00:00Z" };
  const north = { workspaceId: "ws_north", name: "Nord", ...summary };
  const south = { workspaceId: "ws_south", name: "Süd", ...summary };

  function renderWith(value: Partial<WorkspaceContextValue>) {
    const full: WorkspaceContextValue = workspaceValue({ workspaces: [north, south], ...value });
    return render(
      <LocaleProvider>
        <DesktopAuthProvider>
          <WorkspaceContextProvider value={full}>
            <DesktopUpdateProvider>
              <DesktopApp />
            </DesktopUpdateProvider>
          </WorkspaceContextProvider>
        </DesktopAuthProvider>
      </LocaleProvider>,
    );
  }

  test("of two quick choices only the second one's outcome counts", async () => {
    installFakeShell({ ...quietShell, auth_status: signedInAnswer });
    const pending: ((ok: boolean) => void)[] = [];
    renderWith({ select: () => new Promise<boolean>((resolve) => pending.push(resolve)) });
    const select = await screen.findByLabelText("Quorin Kontext");
    await userEvent.selectOptions(select, "ws_north");
    await userEvent.selectOptions(select, "ws_south");
    expect(screen.getByText("Workspace wird geladen …")).toHaveAttribute("role", "status");
    await act(async () => pending[0](false));
    expect(screen.queryByText("Dieser Workspace konnte nicht geöffnet werden.")).toBeNull();
    await act(async () => pending[1](false));
    expect(screen.getByRole("alert")).toHaveTextContent("Dieser Workspace konnte nicht geöffnet werden.");
  });

  test("with an active workspace the bell opens its notifications area", async () => {
    installFakeShell({ ...quietShell, auth_status: signedInAnswer });
    renderWith({ activeWorkspace: north });
    await userEvent.click(await screen.findByRole("button", { name: "Benachrichtigungen" }));
    expect(await screen.findByRole("heading", { name: "Benachrichtigungen", level: 2 })).toBeInTheDocument();
  });

  test("the workspace notifier reads every listed workspace and puts the active one's unread count on the frame", async () => {
    const counts: Record<string, number> = { ws_north: 3, ws_south: 9 };
    const shell = installFakeShell({
      ...quietShell,
      auth_status: signedInAnswer,
      quorin_notification_permission: "granted",
      quorin_workspace_notification_read: ({ workspaceId, read }: any = {}) => ({
        membershipId: `mem-${workspaceId}`,
        value: read.kind === "inbox" ? { items: [], nextCursor: null, unreadCount: counts[workspaceId] } : read.kind === "preference" ? {} : null,
      }),
    });
    renderWith({ activeWorkspace: south });
    const bell = await screen.findByRole("button", { name: "Benachrichtigungen" });
    await waitFor(() => expect(bell.querySelector(".dock-badge")).toHaveTextContent("9"));
    const reads = shell.callsOf("quorin_workspace_notification_read").map((c: any) => `${c.args.workspaceId}:${c.args.read.kind}`);
    expect(new Set(reads)).toEqual(new Set(["ws_north:context", "ws_south:context", "ws_north:inbox", "ws_south:inbox", "ws_north:preference", "ws_south:preference"]));
    expect(shell.callsOf("quorin_workspace_notification_read").every((c: any) => c.args.expectedUserId === "u1")).toBe(true);
  });
});

test("a producer link opens the pairing dialog over the frame; cancelling closes it", async () => {
  const shell = installFakeShell({ ...quietShell, auth_status: signedInAnswer });
  renderApp();
  await screen.findByTestId("screen-chats");
  await waitFor(() => expect(shell.listenerCount("deep-link://new-url")).toBe(1));
  act(() => shell.emit("deep-link://new-url", ["quorin://producer-link/p_1/c-2"]));
  expect(await screen.findByRole("dialog", { name: "Nachrichtenprofil verknüpfen" })).toBeInTheDocument();
  await userEvent.click(screen.getByRole("button", { name: "Abbrechen" }));
  expect(screen.queryByRole("dialog")).toBeNull();
  // Only the popover's polling and the messenger's own lists reached the API: no pairing request.
  const paths = shell.callsOf("quorin_api_request").map((c) => String((c.args?.request as { path?: string })?.path));
  const others = paths.filter(
    (p) => p !== "/api/mobile/notifications" && p !== "/api/mobile/calls/receiver" && !p.startsWith("/api/mobile/messenger/"),
  );
  expect(others).toEqual([]);
});

test("the help section shows the update screen and the account section the account pages", async () => {
  installFakeShell({ ...quietShell, auth_status: signedInAnswer, quorin_api_request: new Rejection("offline") });
  renderApp();
  await screen.findByTestId("screen-chats");
  await userEvent.click(screen.getAllByRole("button", { name: /Hilfe/ })[0]);
  expect(await screen.findByRole("heading", { name: "Hilfe & Updates" })).toBeInTheDocument();
  await userEvent.click(screen.getAllByRole("button", { name: /Konto/ })[0]);
  expect(await screen.findByRole("heading", { name: "Mein Konto" })).toBeInTheDocument();
  expect(await screen.findByRole("alert")).toHaveTextContent("offline");
});

test("the root mounts the notification popover: the bell shows its unread count and opens the list", async () => {
  const shell = installFakeShell({
    ...quietShell,
    auth_status: signedInAnswer,
    quorin_take_native_push_events: [],
    quorin_api_request: ({ request }: any = {}) =>
      request.path === "/api/mobile/notifications"
        ? [
            { notificationId: "n1", title: "Eins", isRead: false },
            { notificationId: "n2", title: "Zwei", isRead: false },
          ]
        : {},
  });
  renderApp();
  const bell = await screen.findByRole("button", { name: "Benachrichtigungen" });
  await waitFor(() => expect(bell.querySelector(".dock-badge")).toHaveTextContent("2"));
  // The name says what the badge shows.
  expect(bell).toHaveAccessibleName("Benachrichtigungen: 2");
  const report = shell.callsOf("quorin_api_request").find((c: any) => c.args.request.path === "/api/mobile/calls/receiver");
  expect((report?.args?.request as any)?.body).toMatchObject({ sequence: 1, active: true });
  await userEvent.click(bell);
  const panel = await screen.findByRole("complementary", { name: "Benachrichtigungen" });
  expect(panel).toHaveTextContent("Hintergrund-Push aktiv");
  await userEvent.click(screen.getByRole("button", { name: "Benachrichtigungen schließen" }));
  expect(screen.queryByRole("complementary", { name: "Benachrichtigungen" })).toBeNull();
});

test("a workspace list holding entries that are no workspace shows the good one in the switcher", async () => {
  const good = { workspaceId: "ws_a", name: "Alpha", slug: "", role: "member", createdAtUtc: "", updatedAtUtc: "" };
  installFakeShell({
    ...quietShell,
    auth_status: signedInAnswer,
    quorin_workspace_identity_request: { items: [null, good, { name: "ohne Id" }, "ws_b"], canCreate: false },
  });
  renderApp();
  const switcher = await screen.findByRole("combobox", { name: "Quorin Kontext" });
  await waitFor(() => expect(within(switcher).getAllByRole("option").map((o) => o.textContent)).toEqual(["Privat", "Alpha"]));
  expect(screen.getByTestId("screen-chats")).toBeInTheDocument();
});
