import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, test } from "vitest";
import { applyStoredTheme, themeStorageKey } from "./theme";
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
  await waitFor(() => expect(shell.listenerCount("deep-link://new-url")).toBe(1));
  act(() => shell.emit("deep-link://new-url", ["quorin://chats/c_1"]));
  expect(await screen.findByTestId("screen-chats")).toBeInTheDocument();

  await waitFor(() => expect(shell.listenerCount("quorin-automation-navigation")).toBe(1));
  act(() => shell.emit("quorin-automation-navigation", { deepLink: "quorin://internal/documents" }));
  expect(screen.getByTestId("screen-chats")).toBeInTheDocument();
  act(() => shell.emit("quorin-automation-navigation", { deepLink: "quorin://workspace/ws_404" }));
  expect(await screen.findByRole("alert")).toHaveTextContent("Dieser Workspace ist nicht verfügbar.");

  await userEvent.click(screen.getByRole("button", { name: "Konto" }));
  expect(screen.getByTestId("screen-account")).toBeInTheDocument();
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

test("a failed native push registration does not reach the screen", async () => {
  installFakeShell({ ...quietShell, auth_status: signedInAnswer, quorin_register_native_push: new Rejection("Push-Broker fehlt") });
  renderApp();
  expect(await screen.findByTestId("screen-chats")).toBeInTheDocument();
  expect(screen.queryByRole("alert")).toBeNull();
});
