import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, test, vi } from "vitest";
import { LocaleProvider } from "../i18n/locale";
import { workspaceValue } from "../test/workspaceValue";
import type { WorkspaceInvitation } from "./types";
import { WorkspaceInvitationInbox } from "./WorkspaceInvitationInbox";
import { WorkspaceContextProvider, type WorkspaceContextValue } from "./WorkspaceProvider";

const invitation = (invitationId: string, over: Partial<WorkspaceInvitation> = {}): WorkspaceInvitation => ({
  invitationId,
  workspaceId: `ws-${invitationId}`,
  workspaceName: `Workspace ${invitationId}`,
  teams: [{ name: "Vertrieb" }, { name: "Technik" }],
  expiresAtUtc: "2099-01-01T00:00:00Z",
  ...over,
});

function show(value: Partial<WorkspaceContextValue>, target: { workspaceId: string; invitationId: string } | null = null) {
  const onHandled = vi.fn();
  const view = render(
    <LocaleProvider>
      <WorkspaceContextProvider value={workspaceValue(value)}>
        <WorkspaceInvitationInbox target={target} onHandled={onHandled} />
      </WorkspaceContextProvider>
    </LocaleProvider>,
  );
  return { onHandled, view };
}

test("with no pending invitations and no link the inbox draws nothing", () => {
  const { view } = show({});
  expect(view.container).toBeEmptyDOMElement();
});

test("a linked invitation that is also pending shows once, at the top; closed ones are listed disabled", async () => {
  const linked = invitation("inv-2");
  show(
    {
      pendingInvitations: [
        invitation("inv-1"),
        linked,
        invitation("inv-3", { acceptedAtUtc: "2026-01-01T00:00:00Z" }),
        invitation("inv-4", { revokedAtUtc: "2026-01-01T00:00:00Z" }),
        invitation("inv-5", { expiresAtUtc: "2020-01-01T00:00:00Z" }),
      ],
      previewInvitation: async () => linked,
    },
    { workspaceId: "ws-inv-2", invitationId: "inv-2" },
  );
  const region = await screen.findByRole("region", { name: "Workspace-Einladungen" });
  await waitFor(() => expect(region.querySelector("li")).toHaveAttribute("data-invitation-id", "inv-2"));
  const rows = within(region).getAllByRole("listitem");
  expect(rows.map((row) => row.getAttribute("data-invitation-id"))).toEqual(["inv-2", "inv-1", "inv-3", "inv-4", "inv-5"]);
  expect(rows[0]).toHaveTextContent("Vertrieb · Technik");
  const buttons = rows.map((row) => within(row).getByRole("button"));
  expect(buttons.map((b) => (b as HTMLButtonElement).disabled)).toEqual([false, false, true, true, true]);
});

test("a failed accept keeps the invitation and its request id; the repeated accept sends the same id and ends the link", async () => {
  const linked = invitation("inv-7");
  const ids: (string | undefined)[] = [];
  const acceptInvitation = vi.fn(async (_inv: WorkspaceInvitation, id?: string) => {
    ids.push(id);
    if (ids.length === 1) throw "[workspace-http-status:503] Bitte später erneut versuchen.";
  });
  const { onHandled } = show(
    { previewInvitation: async () => linked, acceptInvitation },
    { workspaceId: "ws-inv-7", invitationId: "inv-7" },
  );
  const accept = await screen.findByRole("button", { name: "Einladung annehmen" });
  await userEvent.click(accept);
  expect(await screen.findByRole("alert")).toHaveTextContent("Bitte später erneut versuchen.");
  expect(onHandled).not.toHaveBeenCalled();
  await userEvent.click(screen.getByRole("button", { name: "Einladung annehmen" }));
  await waitFor(() => expect(onHandled).toHaveBeenCalledTimes(1));
  expect(ids).toHaveLength(2);
  expect(ids[0]).toMatch(/^[0-9a-f-]{36}$/);
  expect(ids[1]).toBe(ids[0]);
});

test("a failed preview shows its text and the close button ends the link", async () => {
  const { onHandled } = show(
    { previewInvitation: async () => Promise.reject("[workspace-http-status:404] Einladung nicht gefunden.") },
    { workspaceId: "ws-x", invitationId: "inv-x" },
  );
  expect(await screen.findByRole("alert")).toHaveTextContent("Einladung nicht gefunden.");
  await userEvent.click(screen.getByRole("button", { name: "Schließen" }));
  expect(onHandled).toHaveBeenCalled();
});
