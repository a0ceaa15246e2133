import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { FilePermission } from "./permissions";
import { WorkspaceFilePermissions, type WorkspaceFilePermissionsProps } from "./WorkspaceFilePermissions";

const members = [
  { membershipId: "m-ada", name: "Ada" },
  { membershipId: "m-bo", name: "Bo" },
];
const perm = (membershipId: string, access: string, updatedAtUtc = "2026-12-01T10:00:00Z") => ({
  targetType: "file",
  targetId: "f-1",
  membershipId,
  access,
  updatedAtUtc,
});

function setup(overrides: Partial<WorkspaceFilePermissionsProps> = {}, list: unknown[] = []) {
  const state = { list, failLoads: 0 };
  const load = vi.fn(async () => {
    if (state.failLoads > 0) {
      state.failLoads -= 1;
      throw "[workspace-http-status:503] Dienst nicht verfügbar";
    }
    return { items: state.list, nextCursor: null };
  });
  const grant = vi.fn(async () => ({}));
  const revoke = vi.fn(async () => ({}));
  const view = render(
    <WorkspaceFilePermissions fileId="f-1" restricted={false} locale="de-DE" members={members} load={load} grant={grant} revoke={revoke} {...overrides} />,
  );
  return { state, load, grant, revoke, unmount: view.unmount };
}
const flush = () => act(async () => undefined);

describe("WorkspaceFilePermissions", () => {
  test("a grant whose follow-up read fails keeps its request id for the repeat; another access gets a new one", async () => {
    const { state, grant } = setup();
    expect(await screen.findByText("Keine zusätzlichen Freigaben.")).toBeInTheDocument();
    const freigeben = screen.getByRole("button", { name: "Freigeben" });
    expect(freigeben).toBeDisabled();
    fireEvent.change(screen.getByLabelText("Mitglied wählen"), { target: { value: "m-bo" } });

    state.failLoads = 1;
    fireEvent.click(freigeben);
    expect(await screen.findByText("Freigaben konnten nicht aktualisiert werden.")).toBeInTheDocument();
    expect(screen.getByText("Dienst nicht verfügbar")).toBeInTheDocument();
    expect(freigeben).toBeDisabled();
    fireEvent.click(freigeben);
    expect(grant).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole("button", { name: "Erneut laden" }));
    await flush();
    state.list = [perm("m-bo", "reader")];
    fireEvent.click(screen.getByRole("button", { name: "Freigeben" }));
    expect(await screen.findByText("Freigabe gespeichert.")).toBeInTheDocument();
    expect(grant).toHaveBeenCalledTimes(2);
    const [first, second] = grant.mock.calls as unknown as [string, string, string][];
    expect(first[2]).toBe(second[2]);
    expect(first.slice(0, 2)).toEqual(["m-bo", "reader"]);

    fireEvent.change(screen.getByLabelText("Dateiberechtigung"), { target: { value: "manager" } });
    fireEvent.click(screen.getByRole("button", { name: "Freigeben" }));
    await screen.findByText("Freigabe gespeichert.");
    await flush();
    const third = grant.mock.calls[2] as unknown as [string, string, string];
    expect(third[1]).toBe("manager");
    expect(third[2]).not.toBe(first[2]);
    // the choice stays selected after a change
    expect(screen.getByLabelText("Mitglied wählen")).toHaveValue("m-bo");
  });

  test("a former member shows and can be removed with the permission's time as key", async () => {
    const { state, revoke } = setup({ restricted: true }, [perm("m-gone", "contributor"), perm("m-ada", "manager")]);
    expect(await screen.findByText("Ehemaliges Mitglied")).toBeInTheDocument();
    expect(screen.getByText(/Zugriff haben freigegebene Mitglieder/)).toBeInTheDocument();
    const row = screen.getByText("Ehemaliges Mitglied").closest("li")!;
    expect(within(row).getByText("Bearbeiten")).toBeInTheDocument();
    state.list = [perm("m-ada", "manager")];
    fireEvent.click(screen.getByRole("button", { name: "Freigabe für Ehemaliges Mitglied entfernen" }));
    expect(await screen.findByText("Zusätzliche Freigabe entfernt.")).toBeInTheDocument();
    expect((revoke.mock.calls[0] as unknown as [FilePermission])[0].membershipId).toBe("m-gone");
    expect(screen.queryByText("Ehemaliges Mitglied")).not.toBeInTheDocument();
  });

  test("an invalid page leaves every control locked and shows the reason", async () => {
    setup({}, [perm("m-ada", "owner")]);
    expect(await screen.findByText("Invalid file permission response.")).toBeInTheDocument();
    expect(screen.getByLabelText("Mitglied wählen")).toBeDisabled();
    expect(screen.getByLabelText("Dateiberechtigung")).toBeDisabled();
  });

  test("a change that finishes after the panel ended applies nothing", async () => {
    let release!: () => void;
    const grant = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
    const { load, unmount } = setup({ grant });
    await screen.findByText("Keine zusätzlichen Freigaben.");
    fireEvent.change(screen.getByLabelText("Mitglied wählen"), { target: { value: "m-ada" } });
    fireEvent.click(screen.getByRole("button", { name: "Freigeben" }));
    expect(screen.getByRole("button", { name: "Freigeben" })).toBeDisabled();
    const loadsBefore = load.mock.calls.length;
    unmount();
    release();
    await flush();
    expect(load.mock.calls.length).toBe(loadsBefore);
  });
});
