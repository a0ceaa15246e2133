import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { installFakeShell } from "../../test/fakeShell";
import { workspaceValue } from "../../test/workspaceValue";
import type { WorkspaceBootstrap, WorkspaceMembership, WorkspaceTeam } from "../types";
import { WorkspaceContextProvider, type WorkspaceContextValue } from "../WorkspaceProvider";
import { WorkspaceAdministration, inviteTeamStorageKey } from "./WorkspaceAdministration";

const W = "/api/workspaces/v1/ws-1";
const workspace = { workspaceId: "ws-1", name: "Atelier", slug: "atelier", role: "owner", createdAtUtc: "", updatedAtUtc: "" };
const member = (membershipId: string, userId: string, displayName: string, role: string): WorkspaceMembership => ({
  membershipId,
  workspaceId: "ws-1",
  userId,
  displayName,
  role,
  status: "active",
  authorizationVersion: 1,
});
const members = [
  member("m-own", "u-own", "Olga Owner", "owner"),
  member("m-adm", "u-adm", "Anton Admin", "admin"),
  member("m-mem", "u-mem", "Mia Member", "member"),
  member("m-gst", "u-gst", "Gustav Gast", "guest"),
];
const teams: WorkspaceTeam[] = [
  { teamId: "t-gen", name: "Allgemein", isDefault: true },
  { teamId: "t-dev", name: "Entwicklung", isDefault: false },
];

function bootstrapFor(me: WorkspaceMembership, capabilities: string[]): WorkspaceBootstrap {
  return { workspace, currentMembership: me, members, capabilities, serverTimeUtc: "" };
}
const manage = ["members.invite", "members.manage"];
const policy = {
  allowGuests: true,
  allowExternalFileSharing: false,
  retentionHoldEnabled: false,
  messageRetentionDays: 365,
  fileRetentionDays: 730,
  meetingRecordingRetentionDays: 30,
  ssoMode: "required",
  requiredIdentityProvider: "oidc:atelier",
  requiredEmailDomain: "atelier.example",
  version: 4,
};

type Route = unknown | ((body: unknown) => unknown);
function router(routes: Record<string, Route>) {
  const calls: { method: string; path: string; body?: unknown }[] = [];
  const request = vi.fn(async (method: string, path: string, body?: unknown) => {
    calls.push({ method, path, body });
    const key = `${method} ${path}`;
    if (!(key in routes)) throw `[workspace-http-status:404] no route ${key}`;
    const value = routes[key];
    const answer = typeof value === "function" ? await (value as (b: unknown) => unknown)(body) : value;
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
  return { calls, request, routes };
}
const quietGovernance = {
  [`GET ${W}/governance/policy`]: policy,
  [`GET ${W}/governance/audit?limit=50`]: { items: [] },
  [`GET ${W}/governance/sessions?includeAllMembers=true&limit=100`]: { items: [] },
  [`GET ${W}/governance/scim-tokens?limit=100`]: { items: [] },
};

function renderArea(me: WorkspaceMembership, capabilities: string[], routes: Record<string, Route> = {}, overrides: Partial<WorkspaceContextValue> = {}) {
  const api = router({ [`GET ${W}/invitations?limit=100`]: { items: [] }, ...quietGovernance, ...routes });
  const reloadActive = vi.fn(async () => undefined);
  const value = workspaceValue({
    activeWorkspace: workspace,
    bootstrap: bootstrapFor(me, capabilities),
    teams,
    channels: [],
    reloadActive,
    workspaceRequest: api.request as never,
    ...overrides,
  });
  const view = render(
    <WorkspaceContextProvider value={value}>
      <WorkspaceAdministration />
    </WorkspaceContextProvider>,
  );
  return { ...api, reloadActive, view };
}
const settle = () => act(async () => undefined);

afterEach(() => {
  vi.restoreAllMocks();
  window.sessionStorage.clear();
});

test.each([
  ["the default team by its name", [{ teamId: "t-1", name: "Zentrale", isDefault: true }, teams[1]], "zum Standardteam „Zentrale“."],
  ["every default team", [{ teamId: "t-1", name: "Zentrale", isDefault: true }, { teamId: "t-2", name: "Support", isDefault: true }], "zum Standardteam „Zentrale“ + „Support“."],
  ["the fixed name when none is marked", [teams[1]], "zum Standardteam „Allgemein“."],
])("the invitation hint names %s", async (_name, list, text) => {
  renderArea(members[0], manage, {}, { teams: list as WorkspaceTeam[] });
  await settle();
  expect(screen.getByText(`Nach Annahme gehört die Person automatisch ${text}`)).toBeInTheDocument();
});

describe("rights", () => {
  test("an administrator who is not owner: no Administrator role, no rename, no ownership, may leave; Team-Admin opens the web administration", async () => {
    const shell = installFakeShell({ "plugin:opener|open_url": null });
    const { calls, reloadActive } = renderArea(members[1], manage, { [`POST ${W}/leave`]: {} });
    await settle();
    const role = screen.getByLabelText("Rolle von Mia Member");
    expect(within(role).queryByRole("option", { name: "Administrator" })).toBeNull();
    expect(within(screen.getByRole("form", { name: "Einladung" })).queryByRole("option", { name: "Administrator" })).toBeNull();
    expect(screen.queryByLabelText("Workspace-Name")).toBeNull();
    expect(screen.queryByRole("button", { name: "Eigentum" })).toBeNull();
    expect(screen.queryByLabelText("Rolle von Olga Owner")).toBeNull();
    expect(screen.queryByLabelText("Rolle von Anton Admin")).toBeNull();

    // Named by what it shows; the title says where it leads.
    const webAdmin = screen.getByRole("button", { name: "Team-Admin" });
    expect(webAdmin.title).toMatch(/^Team-Administration auf .* öffnen$/);
    fireEvent.click(webAdmin);
    expect(await screen.findByText("Die Workspace-Administration wurde im Browser geöffnet.")).toBeInTheDocument();
    const opened = shell.callsOf("plugin:opener|open_url")[0].args as { url: string };
    const url = new URL(opened.url);
    expect(url.pathname).toBe("/messenger");
    expect(url.searchParams.get("view")).toBe("admin");
    expect(url.searchParams.get("workspaceDeepLink")).toBe(`${url.origin}/workspace/ws-1/admin`);

    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.click(screen.getByRole("button", { name: "Workspace verlassen" }));
    expect(calls.some((c) => c.path === `${W}/leave`)).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Workspace verlassen" }));
    expect(await screen.findByText("Workspace wurde verlassen.")).toBeInTheDocument();
    expect(confirm).toHaveBeenCalledWith("Workspace wirklich verlassen?");
    expect(calls.find((c) => c.path === `${W}/leave`)?.body).toMatchObject({ clientRequestId: expect.any(String) });
    expect(reloadActive).toHaveBeenCalledTimes(1);
  });

  test("the owner renames, transfers after a confirm, and has no leave or controls on the own entry", async () => {
    const { calls, reloadActive } = renderArea(members[0], manage, {
      [`PATCH ${W}`]: {},
      [`POST ${W}/ownership-transfer`]: {},
    });
    await settle();
    expect(screen.queryByRole("button", { name: "Workspace verlassen" })).toBeNull();
    expect(screen.queryByLabelText("Rolle von Olga Owner")).toBeNull();
    expect(within(screen.getByLabelText("Rolle von Mia Member")).getByRole("option", { name: "Administrator" })).toBeInTheDocument();
    // Role badges use the words of the role choice, never the raw role values.
    expect([...document.querySelectorAll(".ws-badge")].map((b) => b.textContent)).toEqual(["Eigentümer", "Administrator", "Mitglied", "Gast"]);
    const rename = screen.getByRole("button", { name: "Umbenennen" });
    expect(rename).toBeDisabled();
    fireEvent.change(screen.getByLabelText("Workspace-Name"), { target: { value: "  Atelier Nord " } });
    fireEvent.click(rename);
    expect(await screen.findByText("Workspace wurde umbenannt.")).toBeInTheDocument();
    expect(calls.find((c) => c.method === "PATCH")?.body).toMatchObject({ name: "Atelier Nord" });

    // the guest has no ownership button; the member's asks first
    const rows = screen.getAllByRole("button", { name: "Eigentum" });
    expect(rows).toHaveLength(2);
    vi.spyOn(window, "confirm").mockReturnValue(true);
    fireEvent.click(within(screen.getByText("Mia Member").closest("li")!).getByRole("button", { name: "Eigentum" }));
    expect(await screen.findByText("Eigentum wurde übertragen.")).toBeInTheDocument();
    expect(window.confirm).toHaveBeenCalledWith("Eigentum wirklich an Mia Member übertragen?");
    expect(calls.find((c) => c.path.endsWith("/ownership-transfer"))?.body).toMatchObject({ newOwnerMembershipId: "m-mem" });
    expect(reloadActive).toHaveBeenCalledTimes(2);
  });

  test("a second press while an action runs does nothing", async () => {
    let release!: () => void;
    const { calls } = renderArea(members[0], manage, {
      [`DELETE ${W}/members/m-mem`]: () => new Promise<void>((resolve) => (release = resolve)),
    });
    await settle();
    const remove = within(screen.getByText("Mia Member").closest("li")!).getByRole("button", { name: "Entfernen" });
    fireEvent.click(remove);
    fireEvent.click(remove);
    fireEvent.click(within(screen.getByText("Gustav Gast").closest("li")!).getByRole("button", { name: "Entfernen" }));
    await act(async () => release());
    expect(await screen.findByText("Mitglied wurde entfernt.")).toBeInTheDocument();
    expect(calls.filter((c) => c.method === "DELETE")).toHaveLength(1);
  });
});

describe("invitations", () => {
  const now = Date.now();
  const day = 86_400_000;
  const iso = (offset: number) => new Date(now + offset).toISOString();

  test("selectionRequired: one candidate fails, two are offered without success, the second submit carries the choice", async () => {
    const answers: unknown[] = [
      { kind: "selectionRequired", candidates: [{ userId: "u-a", displayName: "Ada", accountReference: "A-1" }] },
      {
        kind: "selectionRequired",
        candidates: [
          { userId: "u-a", displayName: "Ada", accountReference: "A-1" },
          { userId: "u-b", displayName: "Ada B.", accountReference: "B-2" },
        ],
      },
      { kind: "invitationSent" },
    ];
    const { calls } = renderArea(members[0], manage, { [`POST ${W}/invitations/email/resolve`]: () => answers.shift() });
    await settle();
    fireEvent.change(screen.getByLabelText("E-Mail-Adresse"), { target: { value: "Ada@Example.org" } });
    expect(screen.getByTestId("ws-invite-preview")).toHaveTextContent("Vor dem Senden: ada@example.org · Mitglied · Allgemein");
    fireEvent.click(screen.getByRole("button", { name: "Einladen" }));
    expect(await screen.findByText("Die Kontenauswahl konnte nicht geladen werden.")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Einladen" }));
    expect(await screen.findByText("Mehrere Konten gefunden – richtiges Konto auswählen")).toBeInTheDocument();
    expect(screen.queryByRole("status")).toBeNull();
    const invite = screen.getByRole("button", { name: "Konto einladen" });
    expect(invite).toBeDisabled();
    fireEvent.click(screen.getByLabelText(/Ada B\. · Referenz B-2/));
    fireEvent.click(invite);
    expect(await screen.findByText("Einladung versendet oder vorhandenes Mitglied zugeordnet.")).toBeInTheDocument();
    const bodies = calls.filter((c) => c.path.endsWith("/email/resolve")).map((c) => c.body as Record<string, unknown>);
    expect(bodies[1]).not.toHaveProperty("inviteeUserId");
    expect(bodies[2]).toMatchObject({ email: "ada@example.org", supportsAccountSelection: true, role: "member", inviteeUserId: "u-b" });
    expect(screen.getByLabelText("E-Mail-Adresse")).toHaveValue("");
    expect(calls.filter((c) => c.path === `${W}/invitations?limit=100`)).toHaveLength(2);
  });

  test("an invitation whose answer was lost is sent again with its id; the next invitation gets a new one", async () => {
    const answers: unknown[] = [new Error("[workspace-http-status:503] Antwort verloren."), { kind: "invitationSent" }, { kind: "invitationSent" }];
    const { calls } = renderArea(members[0], manage, { [`POST ${W}/invitations/email/resolve`]: () => answers.shift() });
    await settle();
    const invite = async () => {
      fireEvent.change(screen.getByLabelText("E-Mail-Adresse"), { target: { value: "ben@example.org" } });
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Einladen" }));
      });
    };
    await invite();
    expect(await screen.findByText(/Antwort verloren\./)).toBeInTheDocument();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Einladen" }));
    });
    expect(await screen.findByText("Einladung versendet oder vorhandenes Mitglied zugeordnet.")).toBeInTheDocument();
    await invite();
    const ids = calls.filter((c) => c.path.endsWith("/email/resolve")).map((c) => (c.body as Record<string, unknown>).clientRequestId);
    expect(ids).toHaveLength(3);
    expect(ids[1]).toBe(ids[0]);
    expect(ids[2]).not.toBe(ids[0]);
  });

  test("a guest needs a team before any request; choosing guest unlocks the default team", async () => {
    const { calls } = renderArea(members[0], manage, { [`POST ${W}/invitations/email/resolve`]: { kind: "existingMember" } });
    await settle();
    const general = screen.getByLabelText("Allgemein (Standard)");
    expect(general).toBeChecked();
    expect(general).toBeDisabled();
    fireEvent.change(screen.getByLabelText("E-Mail-Adresse"), { target: { value: "gast@example.org" } });
    fireEvent.change(screen.getByLabelText("Rolle"), { target: { value: "guest" } });
    expect(general).not.toBeChecked();
    expect(general).toBeEnabled();
    expect(screen.getByText("Gäste erhalten nur ausdrücklich zugewiesene Zugriffe.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Einladen" })).toBeDisabled();
    fireEvent.submit(screen.getByRole("form", { name: "Einladung" }));
    expect(screen.getByText("Wähle für einen Gast mindestens ein Team aus.")).toBeInTheDocument();
    expect(calls.some((c) => c.method === "POST")).toBe(false);
    fireEvent.click(screen.getByLabelText("Entwicklung"));
    expect(screen.getByTestId("ws-invite-preview")).toHaveTextContent("gast@example.org · Gast · Entwicklung");
    fireEvent.click(screen.getByRole("button", { name: "Einladen" }));
    expect(await screen.findByText("Einladung versendet oder vorhandenes Mitglied zugeordnet.")).toBeInTheDocument();
    expect(calls.find((c) => c.method === "POST")?.body).toMatchObject({ role: "guest", teamIds: ["t-dev"] });
  });

  test("a team handed over by the shell is preselected once", async () => {
    window.sessionStorage.setItem(inviteTeamStorageKey, "t-dev");
    const first = renderArea(members[0], manage);
    await settle();
    expect(screen.getByLabelText("Entwicklung")).toBeChecked();
    expect(window.sessionStorage.getItem(inviteTeamStorageKey)).toBeNull();
    first.view.unmount();
    renderArea(members[0], manage);
    await settle();
    expect(screen.getByLabelText("Entwicklung")).not.toBeChecked();
  });

  test("states in order; only pending invitations offer resend, link and revoke; entries without an id are left out", async () => {
    const shell = installFakeShell({});
    const write = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText: write }, configurable: true });
    const items = [
      { invitationId: "i-old", inviteeEmail: "old@example.org", role: "member", teamIds: [], expiresAtUtc: iso(-day) },
      { invitationId: "i-acc", inviteeEmail: "acc@example.org", role: "guest", teamIds: ["t-dev"], expiresAtUtc: iso(-day), acceptedAtUtc: iso(-2 * day) },
      { invitationId: "i/open", inviteeUserId: "u-77", role: "guest", teamIds: [], expiresAtUtc: iso(3 * day) },
      null,
      { inviteeEmail: "ohne-id@example.org", role: "member", teamIds: [], expiresAtUtc: iso(day) },
    ];
    const { calls } = renderArea(members[0], manage, {
      [`GET ${W}/invitations?limit=100`]: { items },
      [`DELETE ${W}/invitations/i%2Fopen`]: {},
    });
    const row = (text: string) => screen.getByText(text).closest("li")!;
    expect(await screen.findByText("old@example.org")).toBeInTheDocument();
    expect(within(row("old@example.org")).getByText("Abgelaufen")).toBeInTheDocument();
    expect(document.querySelectorAll(".ws-invitation")).toHaveLength(3);
    expect(within(row("old@example.org")).getByText("Allgemein")).toBeInTheDocument();
    expect(within(row("old@example.org")).queryByRole("button")).toBeNull();
    expect(within(row("acc@example.org")).getByText("Angenommen")).toBeInTheDocument();
    expect(within(row("acc@example.org")).getByText("Entwicklung")).toBeInTheDocument();
    const open = row("u-77");
    expect(within(open).getByText("Offen")).toBeInTheDocument();
    expect(within(open).getByText("Kein Team")).toBeInTheDocument();
    fireEvent.click(within(open).getByRole("button", { name: "Link" }));
    await settle();
    expect(write).toHaveBeenCalledWith(expect.stringMatching(/\/messenger\?workspaceInvitation=ws-1&invitation=i%2Fopen$/));
    fireEvent.click(within(open).getByRole("button", { name: "Widerrufen" }));
    expect(await screen.findByText("Einladung widerrufen.")).toBeInTheDocument();
    expect(calls.filter((c) => c.path === `${W}/invitations?limit=100`)).toHaveLength(2);
    expect(shell.calls).toHaveLength(0);
  });
});

describe("access assignment", () => {
  test("a default team locks non-guests; toggling a guest adds it and reads the team again", async () => {
    let inTeam = ["m-own", "m-adm", "m-mem"];
    const { calls } = renderArea(members[1], manage, {
      [`GET ${W}/teams/t-gen/members?limit=100`]: () => ({ items: inTeam.map((membershipId) => ({ membershipId })) }),
      [`PUT ${W}/teams/t-gen/members/m-gst`]: () => {
        inTeam = [...inTeam, "m-gst"];
        return {};
      },
    });
    await settle();
    expect(screen.getByText("Wähle ein Team, um seine Mitglieder zu verwalten.")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Team"), { target: { value: "t-gen" } });
    const panel = screen.getByText(/gehören automatisch zu diesem Team/).closest(".ws-access-panel") as HTMLElement;
    await settle();
    expect(within(panel).getByLabelText("Mia Member")).toBeChecked();
    expect(within(panel).getByLabelText("Mia Member")).toBeDisabled();
    const guest = within(panel).getByLabelText("Gustav Gast");
    expect(guest).not.toBeChecked();
    fireEvent.click(guest);
    expect(await screen.findByText("Teamzuordnung aktualisiert.")).toBeInTheDocument();
    expect(within(panel).getByLabelText("Gustav Gast")).toBeChecked();
    expect(calls.filter((c) => c.path.startsWith(`${W}/teams/t-gen/members?`))).toHaveLength(2);
  });
});

describe("governance", () => {
  test("a manager who is not owner sees a locked policy, sessions and audit, and no SCIM; nothing reads SCIM", async () => {
    const { calls } = renderArea(members[1], manage, {
      [`GET ${W}/governance/sessions?includeAllMembers=true&limit=100`]: {
        items: [
          { sessionId: "s-1", userId: "u-mem", platform: "windows", clientVersion: "0.1.104", identityProvider: "password", lastSeenAtUtc: "2026-12-15T10:00:00Z", revokedAtUtc: null },
          { sessionId: "s-2", userId: "u-gst", platform: "macos", clientVersion: "0.1.90", identityProvider: "oidc", lastSeenAtUtc: "2026-12-01T10:00:00Z", revokedAtUtc: "2026-12-02T10:00:00Z" },
        ],
      },
      [`GET ${W}/governance/audit?limit=50`]: {
        items: [{ auditId: "a-1", action: "member.role.changed", actorUserId: "u-own", targetType: "membership", targetId: "m-mem", createdAtUtc: "2026-12-15T09:00:00Z" }],
      },
    });
    expect(await screen.findByText("Sicherheit und Aufbewahrung")).toBeInTheDocument();
    expect(screen.getByRole("switch", { name: "Gäste zulassen" })).toBeDisabled();
    expect(screen.getByLabelText("Nachrichten")).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Richtlinie speichern" })).toBeNull();
    expect(screen.getByText("1 aktive Anmeldung")).toBeInTheDocument();
    expect(screen.getByText("Die letzten 1 Ereignisse")).toBeInTheDocument();
    expect(screen.getByText("Olga Owner → Mia Member")).toBeInTheDocument();
    expect(screen.queryByText("SCIM-Provisionierung")).toBeNull();
    expect(calls.some((c) => c.path.includes("scim"))).toBe(false);
  });

  test("a user without the right to manage causes no governance reads", async () => {
    const { calls } = renderArea(members[2], ["members.invite"]);
    await settle();
    expect(screen.queryByText("Sicherheit und Aufbewahrung")).toBeNull();
    expect(screen.queryByText("Gerätesitzungen")).toBeNull();
    expect(calls.some((c) => c.path.includes("/governance/"))).toBe(false);
  });

  test("the owner's save: range and provider rules, disabling sign-on sends nulls with the expected version", async () => {
    const { calls } = renderArea(members[0], manage, {
      [`PUT ${W}/governance/policy`]: (body: unknown) => ({ ...(body as object), version: 5 }),
    });
    const save = await screen.findByRole("button", { name: "Richtlinie speichern" });
    expect(save).toBeEnabled();
    const days = screen.getByLabelText("Nachrichten");
    fireEvent.change(days, { target: { value: "" } });
    expect(save).toBeDisabled();
    fireEvent.change(days, { target: { value: "3651" } });
    expect(save).toBeDisabled();
    fireEvent.change(days, { target: { value: "90" } });
    expect(save).toBeEnabled();
    fireEvent.change(screen.getByLabelText("Identity Provider"), { target: { value: "  " } });
    expect(save).toBeDisabled();
    fireEvent.change(screen.getByLabelText("Single Sign-on"), { target: { value: "disabled" } });
    expect(screen.queryByLabelText("Identity Provider")).toBeNull();
    fireEvent.click(save);
    expect(await screen.findByText("Richtlinie wurde gespeichert.")).toBeInTheDocument();
    expect(calls.find((c) => c.method === "PUT")?.body).toMatchObject({
      messageRetentionDays: 90,
      ssoMode: "disabled",
      requiredIdentityProvider: null,
      requiredEmailDomain: null,
      expectedVersion: 4,
      clientRequestId: expect.any(String),
    });
  });

  test("SCIM: a one-character name cannot be created; the one-time token shows until hidden and is never stored", async () => {
    let tokens: unknown[] = [];
    renderArea(members[0], manage, {
      [`GET ${W}/governance/scim-tokens?limit=100`]: () => ({ items: tokens }),
      [`POST ${W}/governance/scim-tokens`]: (body: unknown) => {
        tokens = [{ tokenId: "k-1", name: (body as { name: string }).name, expiresAtUtc: "2027-12-01T00:00:00Z", lastUsedAtUtc: null, revokedAtUtc: null }];
        return { token: tokens[0], accessToken: "scim-secret-123" };
      },
    });
    const create = await screen.findByRole("button", { name: "Zugang erstellen" });
    expect(screen.getByText(/\/scim\/v2\/workspaces\/ws-1$/)).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Bezeichnung"), { target: { value: "  X " } });
    expect(create).toBeDisabled();
    fireEvent.change(screen.getByLabelText("Bezeichnung"), { target: { value: " Entra " } });
    fireEvent.click(create);
    expect(await screen.findByText("SCIM-Zugang wurde erstellt. Das Token wird nur jetzt angezeigt.")).toBeInTheDocument();
    expect(screen.getByLabelText("Einmaliges SCIM-Token")).toHaveValue("scim-secret-123");
    expect(await screen.findByText("noch nicht verwendet", { exact: false })).toBeInTheDocument();
    const stored = [...Object.values(window.localStorage), ...Object.values(window.sessionStorage)].join(" ");
    expect(stored).not.toContain("scim-secret-123");
    fireEvent.click(screen.getByRole("button", { name: "Ausblenden" }));
    expect(screen.queryByLabelText("Einmaliges SCIM-Token")).toBeNull();
  });

  test("one failing read of four leaves every section as it was", async () => {
    let failAudit = false;
    renderArea(members[0], manage, {
      [`GET ${W}/governance/audit?limit=50`]: () =>
        failAudit ? new Error("[workspace-http-status:503] Audit nicht erreichbar") : { items: [] },
      [`GET ${W}/governance/sessions?includeAllMembers=true&limit=100`]: () => ({
        items: failAudit ? [] : [{ sessionId: "s-1", userId: "u-mem", platform: "windows", lastSeenAtUtc: "2026-12-15T10:00:00Z", revokedAtUtc: null }],
      }),
      [`POST ${W}/governance/sessions/s-1/revoke`]: () => {
        failAudit = true;
        return {};
      },
    });
    expect(await screen.findByText("1 aktive Anmeldung")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Dateien"), { target: { value: "100" } });
    fireEvent.click(within(screen.getByText("Mia Member", { selector: "strong" }).closest("li")!).getByRole("button", { name: "Widerrufen" }));
    expect(await screen.findByText("Audit nicht erreichbar")).toBeInTheDocument();
    expect(screen.getByText("1 aktive Anmeldung")).toBeInTheDocument();
    expect(screen.getByLabelText("Dateien")).toHaveValue(100);
  });
});
