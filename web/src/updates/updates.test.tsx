import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, test, vi } from "vitest";
import { visibleRestartStorageKey } from "../shell/runtime";
import { LocaleProvider } from "../i18n/locale";
import { installFakeShell, Rejection, type FakeShell } from "../test/fakeShell";
import { DesktopUpdateProvider, useDesktopUpdate } from "./DesktopUpdateProvider";
import { HelpAndUpdatesScreen } from "./HelpAndUpdatesScreen";
import { startUpdatePolling } from "./polling";
import { loadUpdatePreferences, updatePreferencesKey } from "./preferences";
import { ReleaseNotice } from "./ReleaseNotice";
import { updateTarget } from "./updater";

const found = { rid: 7, currentVersion: "0.1.104", version: "0.1.105", date: null, body: "", rawJson: { version: "0.1.105" } };

function renderHelp() {
  let api: ReturnType<typeof useDesktopUpdate> | undefined;
  function Probe() {
    api = useDesktopUpdate();
    return null;
  }
  render(
    <LocaleProvider>
      <DesktopUpdateProvider>
        <Probe />
        <ReleaseNotice />
        <HelpAndUpdatesScreen />
      </DesktopUpdateProvider>
    </LocaleProvider>,
  );
  return () => api!;
}

/** A download that waits until the test sends its events and settles it. */
function heldDownload(shell: FakeShell) {
  let settle: (error?: unknown) => void = () => undefined;
  shell.answers.set("plugin:updater|download_and_install", () => new Promise((resolve, reject) => {
    settle = (error) => (error === undefined ? resolve(null) : reject(error));
  }));
  return {
    send: (message: unknown) => act(() => shell.send(shell.callsOf("plugin:updater|download_and_install")[0].args!.onEvent, message)),
    finish: (error?: unknown) => act(async () => settle(error)),
  };
}

afterEach(() => vi.useRealTimers());

test.each([
  [null, { channel: "stable", mode: "automatic" }],
  ['{"channel":"rollback","mode":"automatic"}', { channel: "rollback", mode: "notify" }],
  ['{"channel":"beta","mode":"notify"}', { channel: "stable", mode: "notify" }],
  ['{"channel":"stable","mode":"weekly"}', { channel: "stable", mode: "automatic" }],
  ["not json", { channel: "stable", mode: "automatic" }],
  ["null", { channel: "stable", mode: "automatic" }],
])("stored preferences %s load as %j", (stored, expected) => {
  if (stored !== null) localStorage.setItem(updatePreferencesKey, stored);
  expect(loadUpdatePreferences()).toEqual(expected);
});

test("the feed target follows the channel and the platform", () => {
  expect(updateTarget("stable", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)")).toBe("stable-windows");
  expect(updateTarget("rollback", "Mozilla/5.0 (X11; Linux x86_64)")).toBe("rollback-linux");
  expect(updateTarget("stable", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)")).toBe("stable-darwin");
});

test("check, download with progress, install and the visible restart", async () => {
  const shell = installFakeShell({
    "plugin:updater|check": found,
    "plugin:resources|close": null,
    desktop_restart_visible: () => {
      expect(localStorage.getItem(visibleRestartStorageKey)).toBe("pending");
      return null;
    },
  });
  const download = heldDownload(shell);
  renderHelp();
  expect(screen.getByText("Noch nicht geprüft.")).toBeInTheDocument();
  await userEvent.click(screen.getByRole("button", { name: "Nach Updates suchen" }));
  expect(await screen.findAllByText("Update 0.1.105 ist verfügbar.")).toHaveLength(2);
  expect(shell.callsOf("plugin:updater|check")[0].args).toEqual({ target: "stable-linux", allowDowngrades: false, timeout: 15000 });
  // A manual check with the automatic mode stops at "available".
  expect(shell.callsOf("plugin:updater|download_and_install")).toHaveLength(0);
  expect(screen.getByText("Update 0.1.105 ist verfügbar", { selector: "strong" })).toBeInTheDocument();

  await userEvent.click(screen.getByRole("button", { name: "Version 0.1.105 installieren" }));
  expect(shell.callsOf("plugin:updater|download_and_install")[0].args!.rid).toBe(7);
  expect(screen.getByText("Update 0.1.105 wird installiert")).toBeInTheDocument();
  await download.send({ event: "Started", data: { contentLength: 200 } });
  await download.send({ event: "Progress", data: { chunkLength: 50 } });
  const bars = screen.getAllByRole("progressbar", { name: "Updatefortschritt" });
  expect(bars.map((bar) => bar.getAttribute("value"))).toEqual(["25", "25"]);
  await download.send({ event: "Progress", data: { chunkLength: 250 } });
  expect(bars[0].getAttribute("value")).toBe("100");
  await download.finish();
  expect(screen.getAllByText("Update geprüft und installiert. Ein Neustart schließt die Aktualisierung ab.")).toHaveLength(2);
  expect(screen.getByText("Quorin ist aktualisiert")).toBeInTheDocument();

  await userEvent.click(screen.getByRole("button", { name: "Jetzt neu starten" }));
  expect(shell.callsOf("desktop_restart_visible")).toHaveLength(1);
});

test("a failed restart leaves no pending mark", async () => {
  installFakeShell({ desktop_restart_visible: new Rejection("Neustart fehlgeschlagen") });
  const api = renderHelp();
  await expect(api().restart()).rejects.toBe("Neustart fehlgeschlagen");
  expect(localStorage.getItem(visibleRestartStorageKey)).toBeNull();
});

test("a download without a length shows no bar until it is done; a refused package shows the screen's own text", async () => {
  const shell = installFakeShell({ "plugin:updater|check": found, "plugin:resources|close": null });
  const download = heldDownload(shell);
  const api = renderHelp();
  await act(() => api().checkNow());
  await act(async () => {
    void api().install();
  });
  await download.send({ event: "Started", data: { contentLength: null } });
  await download.send({ event: "Progress", data: { chunkLength: 10 } });
  expect(screen.queryByRole("progressbar")).toBeNull();
  await download.finish("the update signature does not match the package");
  expect(api().status).toBe("error");
  expect(screen.getByText("Update konnte nicht installiert werden.")).toBeInTheDocument();
});

test.each([
  ["the update feed answered HTTP 404", "Updateprüfung fehlgeschlagen."],
  ["the update feed could not be fetched: Could not resolve host", "Updateprüfung fehlgeschlagen."],
  ["Updates are not configured in this build.", "Updateprüfung fehlgeschlagen: Updates sind in diesem Build nicht eingerichtet."],
])("the updater's developer text %j is not shown", async (failure, shown) => {
  installFakeShell({ "plugin:updater|check": new Rejection(failure), "plugin:resources|close": null });
  const api = renderHelp();
  await act(() => api().checkNow());
  expect(api().status).toBe("error");
  expect(api().message).toBe(shown);
  expect(screen.getByText(shown)).toBeInTheDocument();
});

test("the rollback channel asks for downgrades and refuses an entry not released for this version", async () => {
  localStorage.setItem(updatePreferencesKey, '{"channel":"rollback","mode":"notify"}');
  const shell = installFakeShell({
    "plugin:updater|check": { ...found, version: "0.1.103", rawJson: { rollback_from: "0.1.103" } },
    "plugin:resources|close": null,
  });
  const api = renderHelp();
  expect(screen.getByRole("radio", { name: /Automatisch herunterladen/ })).toBeDisabled();
  await act(() => api().checkNow());
  expect(shell.callsOf("plugin:updater|check")[0].args).toMatchObject({ target: "rollback-linux", allowDowngrades: true });
  expect(shell.callsOf("plugin:resources|close")[0].args).toEqual({ rid: 7 });
  expect(
    screen.getByText("Updateprüfung fehlgeschlagen: Error: Dieser Rollback ist nicht für die installierte Version freigegeben."),
  ).toBeInTheDocument();

  shell.answers.set("plugin:updater|check", { ...found, version: "0.1.103", rawJson: { rollback_from: "0.1.104" } });
  await act(() => api().checkNow());
  expect(screen.getAllByText("Rollback 0.1.103 ist verfügbar.")).toHaveLength(2);
});

test("choosing Stable after rollback keeps notify; a new check closes the old handle; two clicks run one check", async () => {
  const shell = installFakeShell({ "plugin:updater|check": found, "plugin:resources|close": null });
  const api = renderHelp();
  await userEvent.click(screen.getByRole("radio", { name: /Rollback/ }));
  expect(api().preferences).toEqual({ channel: "rollback", mode: "notify" });
  await userEvent.click(screen.getByRole("radio", { name: "Stable" }));
  expect(api().preferences).toEqual({ channel: "stable", mode: "notify" });
  expect(localStorage.getItem(updatePreferencesKey)).toBe('{"channel":"stable","mode":"notify"}');
  expect(screen.getByText("Einstellung gespeichert. Bitte erneut nach Updates suchen.")).toBeInTheDocument();

  await act(async () => {
    void api().checkNow();
    void api().checkNow();
  });
  await waitFor(() => expect(api().status).toBe("available"));
  expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);
  await act(() => api().checkNow());
  expect(shell.callsOf("plugin:resources|close")[0].args).toEqual({ rid: 7 });
  // notify mode: even an automatic check stops at "available".
  await act(() => api().checkNow(true));
  expect(shell.callsOf("plugin:updater|download_and_install")).toHaveLength(0);
});

test("an automatic check in automatic mode installs at once", async () => {
  const shell = installFakeShell({ "plugin:updater|check": found, "plugin:resources|close": null, "plugin:updater|download_and_install": null });
  const api = renderHelp();
  await act(() => api().checkNow(true));
  expect(shell.callsOf("plugin:updater|download_and_install")).toHaveLength(1);
  expect(api().status).toBe("ready");
  expect(api().progress).toBe(100);
});

test("outside the shell a check fails with its own text; the store offer shows only when available", async () => {
  const api = renderHelp();
  await act(() => api().checkNow());
  expect(screen.getByText("Updateprüfung fehlgeschlagen: Error: Updateprüfung ist nur in der Desktop-App verfügbar.")).toBeInTheDocument();
  expect(api().windowsStoreMigration).toBeNull();
  expect(screen.queryByText("Zu Windows Auto Update wechseln")).toBeNull();
});

test("a store migration offer shows its banner and card and opens the store", async () => {
  const shell = installFakeShell({
    quorin_windows_store_migration: { available: true, storeUrl: "ms-windows-store://pdp/?productid=9ABC" },
    "plugin:opener|open_url": null,
  });
  renderHelp();
  await userEvent.click(await screen.findByRole("button", { name: "Migration starten" }));
  await userEvent.click(screen.getByRole("button", { name: "Microsoft Store öffnen" }));
  await userEvent.click(screen.getByRole("button", { name: "Quorin Support öffnen" }));
  expect(shell.callsOf("plugin:opener|open_url").map((c) => c.args!.url)).toEqual([
    "ms-windows-store://pdp/?productid=9ABC",
    "ms-windows-store://pdp/?productid=9ABC",
    "https://quorin.app/support",
  ]);
});

test("no migration offered: neither banner nor card", async () => {
  const shell = installFakeShell({ quorin_windows_store_migration: { available: false, message: "Keine Migration." } });
  renderHelp();
  await waitFor(() => expect(shell.callsOf("quorin_windows_store_migration")).toHaveLength(1));
  expect(screen.queryByRole("status")).toBeNull();
  expect(screen.queryByText("Zu Windows Auto Update wechseln")).toBeNull();
});

describe("startUpdatePolling", () => {
  function poller(status: () => string) {
    vi.useFakeTimers();
    let resolve: () => void = () => undefined;
    const checkNow = vi.fn(() => new Promise<void>((r) => (resolve = r)));
    const stop = startUpdatePolling({ checkNow, getStatus: status as never });
    return { checkNow, stop, settle: () => act(async () => resolve()) };
  }

  test("first tick after 4 s, focus within 60 s starts nothing, after 61 s it does", async () => {
    const p = poller(() => "idle");
    vi.advanceTimersByTime(3999);
    expect(p.checkNow).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(p.checkNow).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event("focus"));
    expect(p.checkNow).toHaveBeenCalledTimes(1);
    await p.settle();
    vi.advanceTimersByTime(30_000);
    window.dispatchEvent(new Event("focus"));
    expect(p.checkNow).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(31_000);
    window.dispatchEvent(new Event("online"));
    expect(p.checkNow).toHaveBeenCalledTimes(2);
    await p.settle();
    vi.advanceTimersByTime(900_000);
    expect(p.checkNow).toHaveBeenCalledTimes(3);
    p.stop();
    await p.settle();
    vi.advanceTimersByTime(900_000);
    window.dispatchEvent(new Event("focus"));
    expect(p.checkNow).toHaveBeenCalledTimes(3);
  });

  test("with a found update the poller never checks", () => {
    const p = poller(() => "available");
    vi.advanceTimersByTime(2_000_000);
    window.dispatchEvent(new Event("focus"));
    expect(p.checkNow).not.toHaveBeenCalled();
    p.stop();
  });
});
