import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "../i18n/locale";
import { installFakeShell, Rejection, type FakeShell } from "../test/fakeShell";
import { workspaceValue } from "../test/workspaceValue";
import type { WorkspaceBootstrap } from "../workspace/types";
import { WorkspaceContextProvider } from "../workspace/WorkspaceProvider";
import { WorkspaceAutomationGrants } from "./WorkspaceAutomationGrants";

const disabled = { enabled: false, workspaceId: null, capabilities: [], expiresAtUnix: null };
const refusal = "Choose capabilities and a duration between 1 and 480 minutes.";

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function value(workspaceId: string, name: string, membershipId = "m-1") {
  const bootstrap = { workspace: { workspaceId, name }, currentMembership: { membershipId, userId: "u-1", role: "owner" }, members: [] };
  return workspaceValue({
    activeWorkspace: { workspaceId, name, role: "owner" } as never,
    bootstrap: bootstrap as unknown as WorkspaceBootstrap,
  });
}

function panel(workspaceId = "ws-1", name = "Atelier Nord", membershipId = "m-1") {
  return (
    <LocaleProvider>
      <WorkspaceContextProvider value={value(workspaceId, name, membershipId)}>
        <WorkspaceAutomationGrants />
      </WorkspaceContextProvider>
    </LocaleProvider>
  );
}

const checkbox = (label: string) => screen.getByRole("checkbox", { name: label }) as HTMLInputElement;
const ticked = () => (screen.getAllByRole("checkbox") as HTMLInputElement[]).filter((box) => box.checked).map((box) => box.value);
const tick = async (label: string) => {
  await act(async () => {
    fireEvent.click(checkbox(label));
  });
};
const submit = () => screen.getByRole("button", { name: "Lokalen Zugriff freigeben" });

let shell: FakeShell;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  shell = installFakeShell({
    quorin_automation_status: disabled,
    quorin_automation_revoke: null,
    // The native checks: one to nine capabilities and 1 to 480 minutes.
    quorin_automation_enable: (args) => {
      const config = args?.config as { workspaceId: string; capabilities: string[]; durationMinutes: number };
      if (config.capabilities.length < 1 || config.capabilities.length > 9 || config.durationMinutes > 480) return new Rejection(refusal);
      return { enabled: true, workspaceId: config.workspaceId, capabilities: config.capabilities, expiresAtUnix: 1_900_000_000 };
    },
  });
});
afterEach(() => vi.useRealTimers());

describe("automation grants panel", () => {
  it("sends the capabilities in tick order and the duration as a number, then shows the grant", async () => {
    render(panel());
    await waitFor(() => expect(shell.callsOf("quorin_automation_status")).toHaveLength(1));
    expect(ticked()).toEqual(["workspaceRead", "messagesRead", "filesRead", "meetingsRead"]);
    expect(screen.getByText("Nicht verbunden")).toBeInTheDocument();

    await tick("Workspace und Kanäle lesen");
    await tick("Inhalte in der App öffnen");
    await tick("Workspace und Kanäle lesen");
    fireEvent.change(screen.getByLabelText("Gültig für"), { target: { value: "240" } });
    await act(async () => {
      fireEvent.click(submit());
    });

    const [call] = shell.callsOf("quorin_automation_enable");
    expect(call.args).toEqual({
      config: {
        workspaceId: "ws-1",
        capabilities: ["messagesRead", "filesRead", "meetingsRead", "navigation", "workspaceRead"],
        durationMinutes: 240,
      },
    });
    await screen.findByText("Freigabe aktiv");
    expect(screen.getByText("Atelier Nord")).toBeInTheDocument();
    expect(screen.getByText("Inhalte in der App öffnen")).toBeInTheDocument();
    expect(screen.getByText(/^Freigegeben bis /).textContent).toBe(`Freigegeben bis ${new Date(1_900_000_000_000).toLocaleString("de-DE")}`);
  });

  it("refuses nothing itself: no tick disables the button, all ten reach the native refusal", async () => {
    render(panel());
    for (const label of ["Workspace und Kanäle lesen", "Nachrichten lesen und suchen", "Dateien lesen und herunterladen", "Meetinginformationen lesen"])
      await tick(label);
    expect(submit()).toBeDisabled();
    fireEvent.submit(submit().closest("form")!);
    expect(shell.callsOf("quorin_automation_enable")).toHaveLength(0);

    for (const box of screen.getAllByRole("checkbox")) await tick((box as HTMLInputElement).labels![0].textContent!);
    expect(ticked()).toHaveLength(10);
    await act(async () => {
      fireEvent.click(submit());
    });
    expect((shell.callsOf("quorin_automation_enable")[0].args?.config as { capabilities: string[] }).capabilities).toHaveLength(10);
    expect(await screen.findByRole("alert")).toHaveTextContent(refusal);
    expect(screen.getByRole("alert")).toHaveClass("workspace-automation-error");
    expect(screen.getByText("Nicht verbunden")).toBeInTheDocument();
    expect(ticked()).toHaveLength(10);
  });

  it("drops a status answer that arrives after the enable started, and reads nothing while it runs", async () => {
    const late = deferred<unknown>();
    shell.answers.set("quorin_automation_status", () => late.promise);
    const enabling = deferred<unknown>();
    shell.answers.set("quorin_automation_enable", () => enabling.promise);
    render(panel());
    await waitFor(() => expect(shell.callsOf("quorin_automation_status")).toHaveLength(1));

    await act(async () => {
      fireEvent.click(submit());
    });
    expect(screen.getByRole("button", { name: "Verbinden …" })).toBeDisabled();
    await act(async () => {
      vi.advanceTimersByTime(15_000);
    });
    expect(shell.callsOf("quorin_automation_status")).toHaveLength(1);
    await act(async () => {
      enabling.resolve({ enabled: true, workspaceId: "ws-1", capabilities: ["filesRead", "mysteryRead"], expiresAtUnix: 1_900_000_000 });
    });
    await act(async () => {
      late.resolve(disabled);
    });
    expect(screen.getByText("Freigabe aktiv")).toBeInTheDocument();
    expect(screen.getByText("mysteryRead")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Zugriff beenden" })).toBeEnabled();
  });

  it("shows another workspace's grant by its id and revokes it", async () => {
    shell.answers.set("quorin_automation_status", { enabled: true, workspaceId: "ws-other", capabilities: ["workspaceRead"], expiresAtUnix: 1_900_000_000 });
    render(panel());
    await screen.findByText("ws-other");
    shell.answers.set("quorin_automation_status", disabled);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Zugriff beenden" }));
    });
    expect(shell.callsOf("quorin_automation_revoke")[0].args).toBeUndefined();
    await screen.findByRole("button", { name: "Lokalen Zugriff freigeben" });
  });

  it("keeps the last status on a failed read, clears the text on the next one, and stops reading when gone", async () => {
    const grant = { enabled: true, workspaceId: "ws-1", capabilities: ["workspaceRead"], expiresAtUnix: 1_900_000_000 };
    shell.answers.set("quorin_automation_status", grant);
    const { unmount } = render(panel());
    await screen.findByText("Freigabe aktiv");
    shell.answers.set("quorin_automation_status", new Rejection("Native command failed."));
    await act(async () => {
      vi.advanceTimersByTime(15_000);
    });
    expect(await screen.findByRole("alert")).toHaveTextContent("Native command failed.");
    expect(screen.getByText("Freigabe aktiv")).toBeInTheDocument();
    // The grant ran out: the next read turns the panel back to the form.
    shell.answers.set("quorin_automation_status", disabled);
    await act(async () => {
      vi.advanceTimersByTime(15_000);
    });
    await screen.findByRole("button", { name: "Lokalen Zugriff freigeben" });
    expect(screen.queryByRole("alert")).toBeNull();
    unmount();
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    expect(shell.callsOf("quorin_automation_status")).toHaveLength(3);
  });

  it("starts afresh for another workspace or membership: defaults back, status read at once", async () => {
    const { rerender } = render(panel());
    await tick("Workspace und Kanäle lesen");
    fireEvent.change(screen.getByLabelText("Gültig für"), { target: { value: "480" } });
    await waitFor(() => expect(shell.callsOf("quorin_automation_status")).toHaveLength(1));

    rerender(panel("ws-2", "Werkstatt Süd"));
    await waitFor(() => expect(shell.callsOf("quorin_automation_status")).toHaveLength(2));
    expect(ticked()).toEqual(["workspaceRead", "messagesRead", "filesRead", "meetingsRead"]);
    expect((screen.getByLabelText("Gültig für") as HTMLSelectElement).value).toBe("60");

    rerender(panel("ws-2", "Werkstatt Süd", "m-2"));
    await waitFor(() => expect(shell.callsOf("quorin_automation_status")).toHaveLength(3));
  });
});
