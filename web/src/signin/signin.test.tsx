import { act, renderHook, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, test, vi } from "vitest";
import { normalizeDesktopSession, useDesktopAuth } from "./DesktopAuthProvider";
import { installFakeShell, Rejection } from "../test/fakeShell";
import { quietShell, renderApp, signedInAnswer } from "../test/renderApp";

describe("normalizeDesktopSession", () => {
  test("only the boolean true signs in", () => {
    expect(normalizeDesktopSession({ authenticated: "true" }).authenticated).toBe(false);
    expect(normalizeDesktopSession(null)).toEqual({ authenticated: false, delegations: [] });
  });

  test("delegations are filtered and their permissions reduced to seven flags", () => {
    const { delegations } = normalizeDesktopSession({
      authenticated: true,
      delegations: [
        { producerId: "a", status: "ACTIVE", delegationEnabled: true, permissions: { canPublishRivoTimeline: true, extra: true } },
        { producerId: "b", status: "active", delegationEnabled: true, permissions: { canPublishTimeline: false, canPublishRivoTimeline: true } },
        { producerId: "c", status: "active", delegationEnabled: false },
        { producerId: "d", status: "paused", delegationEnabled: true },
        { producerId: "e", status: 1, delegationEnabled: true },
        { producerId: "f", status: "active", delegationEnabled: true },
      ],
    });
    expect(delegations.map((d) => d.producerId)).toEqual(["a", "b", "f"]);
    expect(delegations[0].permissions.canPublishTimeline).toBe(true);
    expect(Object.keys(delegations[0].permissions)).toHaveLength(7);
    expect(delegations[1].permissions.canPublishTimeline).toBe(false);
    expect(delegations[2].permissions.canSendMessages).toBe(false);
  });
});

test("useDesktopAuth outside the provider throws", () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  expect(() => renderHook(() => useDesktopAuth())).toThrow("useDesktopAuth must be used within DesktopAuthProvider");
});

describe("sign-in gate", () => {
  test("signed out shows the card; a failed sign-in shows the native text; sign-in opens the frame", async () => {
    let loginAnswer: unknown = new Rejection("Der Standardbrowser konnte nicht geöffnet werden: kein Programm");
    const shell = installFakeShell({
      ...quietShell,
      auth_status: { authenticated: false },
      auth_login: () => loginAnswer,
    });
    renderApp();
    const button = await screen.findByRole("button", { name: "Im Browser anmelden" });
    expect(screen.getByText("QUORIN DESKTOP")).toBeInTheDocument();
    await userEvent.click(button);
    expect(await screen.findByRole("alert")).toHaveTextContent("Der Standardbrowser konnte nicht geöffnet werden: kein Programm");
    loginAnswer = signedInAnswer;
    await userEvent.click(screen.getByRole("button", { name: "Im Browser anmelden" }));
    expect(await screen.findByRole("navigation", { name: "Hauptbereiche" })).toBeInTheDocument();
    expect(shell.callsOf("auth_login")).toHaveLength(2);
  });

  test("an empty failure text shows the fallback; a failed start-up check offers the retry", async () => {
    let statusAnswer: unknown = new Rejection("");
    installFakeShell({ ...quietShell, auth_status: () => statusAnswer, auth_login: new Rejection("") });
    renderApp();
    expect(await screen.findByRole("alert")).toHaveTextContent("Die gespeicherte Sitzung konnte nicht geprüft werden.");
    expect(screen.getByRole("button", { name: "Stattdessen im Browser neu anmelden" })).toBeInTheDocument();
    statusAnswer = signedInAnswer;
    await userEvent.click(screen.getByRole("button", { name: "Gespeicherte Sitzung erneut prüfen" }));
    expect(await screen.findByRole("navigation", { name: "Hauptbereiche" })).toBeInTheDocument();
  });

  test("the label follows a running retry", async () => {
    let finish!: (v: unknown) => void;
    let calls = 0;
    installFakeShell({
      ...quietShell,
      auth_status: () => (calls++ === 0 ? new Rejection("Schlüsselbund gesperrt") : new Promise((r) => (finish = r))),
    });
    renderApp();
    await userEvent.click(await screen.findByRole("button", { name: "Gespeicherte Sitzung erneut prüfen" }));
    expect(screen.getByRole("button", { name: "Gespeicherte Sitzung wird erneuert …" })).toBeDisabled();
    await act(async () => finish({ authenticated: false }));
    expect(await screen.findByRole("button", { name: "Im Browser anmelden" })).toBeEnabled();
  });
});

test("a pending account deletion blocks sign-in until the next read answers null", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  try {
    let deletion: unknown = { operationId: "op-1", status: "pending", message: "Wird gelöscht", completionBlockers: [] };
    installFakeShell({ ...quietShell, auth_status: { authenticated: false }, quorin_account_deletion_status: () => deletion });
    renderApp();
    expect(await screen.findByText("Kontolöschung: pending")).toBeInTheDocument();
    expect(screen.getByText("Vorgangsreferenz: op-1")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Im Browser anmelden" })).toBeDisabled();
    deletion = null;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    await waitFor(() => expect(screen.getByRole("button", { name: "Im Browser anmelden" })).toBeEnabled());
    expect(screen.queryByText(/Kontolöschung/)).toBeNull();
  } finally {
    vi.useRealTimers();
  }
});

test("a pending deletion also blocks the fallback sign-in of a failed session check", async () => {
  const shell = installFakeShell({
    ...quietShell,
    auth_status: new Rejection("Schlüsselbund gesperrt"),
    auth_login: signedInAnswer,
    quorin_account_deletion_status: { operationId: "op-2", status: "pending", message: "", completionBlockers: [] },
  });
  renderApp();
  expect(await screen.findByText("Kontolöschung: pending")).toBeInTheDocument();
  const fallback = await screen.findByRole("button", { name: "Stattdessen im Browser neu anmelden" });
  expect(fallback).toBeDisabled();
  expect(screen.getByRole("button", { name: "Gespeicherte Sitzung erneut prüfen" })).toBeDisabled();
  await userEvent.click(fallback);
  expect(shell.callsOf("auth_login")).toHaveLength(0);
});

test("outside the shell only the desktop-only view shows and nothing is invoked", () => {
  renderApp();
  expect(screen.getByRole("heading", { name: "Quorin Desktop" })).toBeInTheDocument();
  expect(screen.getByText("Diese Oberfläche ist ausschließlich in der signierten Desktop-App verfügbar.")).toBeInTheDocument();
});

test("the card renders in English", () => {
  localStorage.setItem("quorin.desktop.locale", "en");
  installFakeShell({ ...quietShell, auth_status: new Promise(() => undefined) });
  renderApp();
  expect(screen.getByRole("button", { name: "Checking the saved session …" })).toBeDisabled();
});
