// The administration area: members, roles, ownership, invitations, team and channel access, the web
// administration and leaving; the governance sections stand inside it.
import { ExternalLink, LogOut, Mail, RefreshCw, ShieldCheck, Users } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { listReaders } from "../../api/readers";
import { webAppAddress } from "../../config";
import { useLocale } from "../../i18n/locale";
import { plugins } from "../../shell/shell";
import { Avatar } from "../../ui/Avatar";
import { displayText, workspacePath } from "../ids";
import { memberDisplayName, roleLabel } from "../members";
import type { WorkspaceBootstrap, WorkspaceChannel, WorkspaceMembership, WorkspaceSummary, WorkspaceTeam } from "../types";
import { useRetryRequestIds } from "../requestIds";
import { useWorkspaces } from "../WorkspaceProvider";
import {
  adminRights,
  buildWebAdministrationUrl,
  guestWithoutTeamText,
  invitationLink,
  invitationRequestBody,
  invitationState,
  invitationTeams,
  readInvitationResolution,
  type InviteeCandidate,
  type IssuedInvitation,
} from "./adminModel";
import { formatDate } from "../files/format";
import { RunButton } from "./RunButton";
import type { RunAdminAction } from "./runAdminAction";
import { WorkspaceGovernance } from "./WorkspaceGovernance";
import "../files/files.css";
import "./admin.css";

export const inviteTeamStorageKey = "quorin.workspace.inviteTeamId";

export function WorkspaceAdministration() {
  const { activeWorkspace, bootstrap } = useWorkspaces();
  if (!activeWorkspace || !bootstrap) return null;
  return <AdministrationArea key={activeWorkspace.workspaceId} workspace={activeWorkspace} bootstrap={bootstrap} />;
}

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // a refused clipboard is not reported
  }
}

function readHandedTeam(): string {
  try {
    const value = window.sessionStorage.getItem(inviteTeamStorageKey);
    window.sessionStorage.removeItem(inviteTeamStorageKey);
    return value ?? "";
  } catch {
    return "";
  }
}

function memberIdsOf(answer: unknown): Set<string> {
  return new Set(listReaders.members<{ membershipId: string }>(answer).map((member) => member.membershipId));
}

function AdministrationArea({ workspace, bootstrap }: { workspace: WorkspaceSummary; bootstrap: WorkspaceBootstrap }) {
  const { t, languageTag } = useLocale();
  const { teams, channels, workspaceRequest, reloadActive } = useWorkspaces();
  const workspaceId = workspace.workspaceId;
  const root = workspacePath(workspaceId);
  const rights = adminRights(bootstrap);
  const members: WorkspaceMembership[] = Array.isArray(bootstrap.members) ? bootstrap.members : [];
  const me = bootstrap.currentMembership;
  const nameOf = (member: WorkspaceMembership) => memberDisplayName(member, members.indexOf(member) + 1);

  const [busy, setBusy] = useState(false);
  const [success, setSuccess] = useState("");
  const [error, setError] = useState("");
  const busyRef = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const run: RunAdminAction = useCallback(async (action, successText) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setSuccess("");
    setError("");
    try {
      const outcome = await action();
      if (alive.current && outcome !== false) setSuccess(successText);
    } catch (failure) {
      if (alive.current) setError(displayText(failure));
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  }, []);

  // A retried change repeats its request id (one action runs at a time, so one slot serves all).
  const changeIds = useRetryRequestIds();
  const change = useCallback(
    (method: "POST" | "PUT" | "PATCH" | "DELETE", path: string, body: Record<string, unknown> = {}) =>
      changeIds.request(workspaceRequest, method, path, body),
    [changeIds, workspaceRequest],
  );

  // Invitations: read at mount and whenever the right to invite changes.
  const [invitations, setInvitations] = useState<IssuedInvitation[]>([]);
  const loadInvitations = useCallback(async () => {
    if (!rights.canInvite) {
      setInvitations([]);
      return;
    }
    const answer = await workspaceRequest<{ items?: IssuedInvitation[] }>("GET", `${root}/invitations?limit=100`);
    if (alive.current) setInvitations(listReaders.issuedInvitations<IssuedInvitation>(answer));
  }, [rights.canInvite, root, workspaceRequest]);
  useEffect(() => {
    loadInvitations().catch((failure) => alive.current && setError(displayText(failure)));
  }, [loadInvitations]);

  // The invitation form; a team handed over by the shell is preselected once.
  const [email, setEmail] = useState("");
  const [inviteRole, setInviteRole] = useState("member");
  const [chosenTeams, setChosenTeams] = useState<string[]>([]);
  const [candidates, setCandidates] = useState<InviteeCandidate[]>([]);
  const [candidate, setCandidate] = useState("");
  useEffect(() => {
    const handed = readHandedTeam();
    if (handed) setChosenTeams((current) => (current.includes(handed) ? current : [...current, handed]));
  }, []);
  const clearCandidates = () => {
    setCandidates([]);
    setCandidate("");
  };

  const [name, setName] = useState(workspace.name);
  useEffect(() => setName(workspace.name), [workspace.name]);

  const offeredRoles = rights.isOwner ? ["admin", "member", "guest"] : ["member", "guest"];
  const isGuestInvite = inviteRole === "guest";
  const defaultTeamLocked = (team: WorkspaceTeam) => team.isDefault && !isGuestInvite;
  // The teams a member joins on acceptance, by their own names.
  const defaultTeamNames = teams
    .filter((team) => team.isDefault === true && typeof team.name === "string" && team.name.trim() !== "")
    .map((team) => team.name.trim());
  const inviteBlocked = busy || !email.trim() || (isGuestInvite && chosenTeams.length === 0) || (candidates.length > 0 && !candidate);

  const submitInvitation = (event: FormEvent) => {
    event.preventDefault();
    if (isGuestInvite && chosenTeams.length === 0) {
      setSuccess("");
      setError(guestWithoutTeamText);
      return;
    }
    if (inviteBlocked) return;
    void run(async () => {
      const draft = { email, role: inviteRole, teamIds: chosenTeams, inviteeUserId: candidate || null };
      const answer = await changeIds.send([root, invitationRequestBody(draft, "")], (clientRequestId) =>
        workspaceRequest("POST", `${root}/invitations/email/resolve`, invitationRequestBody(draft, clientRequestId)),
      );
      const outcome = readInvitationResolution(answer);
      if (outcome.kind === "selection") {
        setCandidates(outcome.candidates);
        setCandidate("");
        return false;
      }
      setEmail("");
      setChosenTeams([]);
      clearCandidates();
      if (outcome.kind === "existingMember") await reloadActive();
      await loadInvitations();
    }, t("Einladung versendet oder vorhandenes Mitglied zugeordnet.", "Invitation sent or existing member assigned.", "Invitación enviada o miembro existente asignado."));
  };

  // Access assignment: the chosen team's and private channel's members.
  const privateChannels = channels.filter((channel: WorkspaceChannel) => channel.visibility === "private");
  const [accessTeam, setAccessTeam] = useState("");
  const [teamMembers, setTeamMembers] = useState<Set<string>>(new Set());
  const [accessChannel, setAccessChannel] = useState("");
  const [channelMembers, setChannelMembers] = useState<Set<string>>(new Set());
  const teamSelection = useRef("");
  const channelSelection = useRef("");
  const readTeamMembers = async (teamId: string) => {
    const answer = await workspaceRequest("GET", `${root}/teams/${encodeURIComponent(teamId)}/members?limit=100`);
    if (alive.current && teamSelection.current === teamId) setTeamMembers(memberIdsOf(answer));
  };
  const readChannelMembers = async (channelId: string) => {
    const answer = await workspaceRequest("GET", `${root}/channels/${encodeURIComponent(channelId)}/members?limit=100`);
    if (alive.current && channelSelection.current === channelId) setChannelMembers(memberIdsOf(answer));
  };
  const chooseTeam = (teamId: string) => {
    teamSelection.current = teamId;
    setAccessTeam(teamId);
    setTeamMembers(new Set());
    if (teamId) readTeamMembers(teamId).catch((failure) => alive.current && setError(displayText(failure)));
  };
  const chooseChannel = (channelId: string) => {
    channelSelection.current = channelId;
    setAccessChannel(channelId);
    setChannelMembers(new Set());
    if (channelId) readChannelMembers(channelId).catch((failure) => alive.current && setError(displayText(failure)));
  };
  const selectedTeam = teams.find((team) => team.teamId === accessTeam);

  const webAdminHost = useMemo(() => {
    try {
      return new URL(webAppAddress).host;
    } catch {
      return webAppAddress;
    }
  }, []);
  const webAdminLabel = t(`Team-Administration auf ${webAdminHost} öffnen`, `Open team administration on ${webAdminHost}`, `Abrir la administración del equipo en ${webAdminHost}`);
  const webAdminButton = rights.canManage ? (
    <button
      type="button"
      className="ws-button"
      title={webAdminLabel}
      disabled={busy}
      onClick={() =>
        void run(
          () => plugins.openUrl(buildWebAdministrationUrl(workspaceId, webAppAddress)),
          t("Die Workspace-Administration wurde im Browser geöffnet.", "The workspace administration was opened in the browser.", "La administración del workspace se abrió en el navegador."),
        )
      }
    >
      <ExternalLink size={14} aria-hidden /> Team-Admin
    </button>
  ) : null;

  const trimmedName = name.trim();
  const memberCount = members.length;

  return (
    <div className="ws-admin">
      <header className="ws-admin-header">
        <div>
          <h1>{workspace.name}</h1>
          <p className="ws-muted">{t("Workspace verwalten", "Manage workspace", "Administrar workspace")}</p>
        </div>
        {!rights.isOwner && webAdminButton}
      </header>
      {error && <p className="ws-error" role="alert">{error}</p>}
      {success && <p className="ws-success" role="status">{success}</p>}

      <section className="ws-card" aria-labelledby="ws-admin-workspace">
        <h2 id="ws-admin-workspace">Workspace</h2>
        <p className="ws-muted">{t("Name und zentrale Administration", "Name and central administration", "Nombre y administración central")}</p>
        {rights.isOwner && (
          <form
            className="ws-row ws-row--wrap ws-rename"
            onSubmit={(event) => {
              event.preventDefault();
              if (busy || trimmedName === workspace.name.trim() || trimmedName.length < 2 || trimmedName.length > 100) return;
              void run(async () => {
                await change("PATCH", root, { name: trimmedName });
                await reloadActive();
              }, t("Workspace wurde umbenannt.", "Workspace renamed.", "Workspace renombrado."));
            }}
          >
            <label className="ws-field">
              <span>{t("Workspace-Name", "Workspace name", "Nombre del workspace")}</span>
              <input value={name} minLength={2} maxLength={100} disabled={busy} onChange={(event) => setName(event.target.value)} />
            </label>
            <button
              type="submit"
              className="ws-button"
              disabled={busy || trimmedName === workspace.name.trim() || trimmedName.length < 2 || trimmedName.length > 100}
            >
              {t("Umbenennen", "Rename", "Renombrar")}
            </button>
            {webAdminButton}
          </form>
        )}
      </section>

      <section className="ws-card" aria-labelledby="ws-admin-members">
        <h2 id="ws-admin-members">
          <Users size={16} aria-hidden /> {t("Mitglieder", "Members", "Miembros")}
        </h2>
        <p className="ws-muted">
          {memberCount} {memberCount === 1 ? t("Person", "person", "persona") : t("Personen", "people", "personas")}{" "}
          {t("in diesem Workspace", "in this workspace", "en este workspace")}
        </p>
        <ul className="ws-member-list">
          {members.map((member) => {
            const label = nameOf(member);
            const manageable = rights.canManage && member.role !== "owner" && member.membershipId !== me?.membershipId;
            const roles = offeredRoles.includes(member.role) ? offeredRoles : [member.role, ...offeredRoles];
            return (
              <li key={member.membershipId} className="ws-member">
                <Avatar name={label} src={typeof member.avatarUrl === "string" ? member.avatarUrl : undefined} size="small" />
                <span className="ws-member-name">{label}</span>
                <span className="ws-badge">{roleLabel(t, member.role)}</span>
                <span className="ws-spacer" />
                {manageable && (
                  <select
                    aria-label={t(`Rolle von ${label}`, `Role of ${label}`, `Rol de ${label}`)}
                    value={member.role}
                    disabled={busy}
                    onChange={(event) => {
                      const role = event.target.value;
                      void run(async () => {
                        await change("PATCH", `${root}/members/${encodeURIComponent(member.membershipId)}/role`, { role });
                        await reloadActive();
                      }, t("Rolle wurde geändert.", "Role changed.", "Rol cambiado."));
                    }}
                  >
                    {roles.map((role) => (
                      <option key={role} value={role} disabled={!offeredRoles.includes(role)}>
                        {roleLabel(t, role)}
                      </option>
                    ))}
                  </select>
                )}
                {manageable && rights.isOwner && member.role !== "guest" && (
                  <button
                    type="button"
                    className="ws-button"
                    disabled={busy}
                    onClick={() => {
                      if (!window.confirm(t(`Eigentum wirklich an ${label} übertragen?`, `Really transfer ownership to ${label}?`, `¿Transferir realmente la propiedad a ${label}?`)))
                        return;
                      void run(async () => {
                        await change("POST", `${root}/ownership-transfer`, { newOwnerMembershipId: member.membershipId });
                        await reloadActive();
                      }, t("Eigentum wurde übertragen.", "Ownership transferred.", "Propiedad transferida."));
                    }}
                  >
                    {t("Eigentum", "Ownership", "Propiedad")}
                  </button>
                )}
                {manageable && (
                  <RunButton
                    danger
                    busy={busy}
                    run={run}
                    success={t("Mitglied wurde entfernt.", "Member removed.", "Miembro eliminado.")}
                    action={async () => {
                      await change("DELETE", `${root}/members/${encodeURIComponent(member.membershipId)}`);
                      await reloadActive();
                    }}
                  >
                    {t("Entfernen", "Remove", "Quitar")}
                  </RunButton>
                )}
              </li>
            );
          })}
        </ul>
      </section>

      {rights.canInvite && (
        <section className="ws-card" aria-labelledby="ws-admin-invite">
          <h2 id="ws-admin-invite">
            <Mail size={16} aria-hidden /> {t("Einladen", "Invite", "Invitar")}
          </h2>
          <p className="ws-muted">
            {isGuestInvite
              ? t("Gäste erhalten nur ausdrücklich zugewiesene Zugriffe.", "Guests only get access that is explicitly assigned.", "Los invitados solo obtienen accesos asignados expresamente.")
              : defaultTeamNames.length === 0
                ? t(
                    "Nach Annahme gehört die Person automatisch zum Standardteam „Allgemein“.",
                    "After accepting, the person automatically belongs to the default team “General”.",
                    "Tras aceptar, la persona pertenece automáticamente al equipo predeterminado «General».",
                  )
                : t(
                    `Nach Annahme gehört die Person automatisch zum Standardteam ${defaultTeamNames.map((n) => `„${n}“`).join(" + ")}.`,
                    `After accepting, the person automatically belongs to the default team ${defaultTeamNames.map((n) => `“${n}”`).join(" + ")}.`,
                    `Tras aceptar, la persona pertenece automáticamente al equipo predeterminado ${defaultTeamNames.map((n) => `«${n}»`).join(" + ")}.`,
                  )}
          </p>
          <form className="ws-invite-form" onSubmit={submitInvitation} aria-label={t("Einladung", "Invitation", "Invitación")}>
            <div className="ws-row">
              <label className="ws-field">
                <span>{t("E-Mail-Adresse", "E-mail address", "Correo electrónico")}</span>
                <input
                  type="email"
                  value={email}
                  placeholder="name@example.com"
                  disabled={busy}
                  onChange={(event) => {
                    setEmail(event.target.value);
                    clearCandidates();
                  }}
                />
              </label>
              <label className="ws-field">
                <span>{t("Rolle", "Role", "Rol")}</span>
                <select
                  value={inviteRole}
                  disabled={busy}
                  onChange={(event) => {
                    setInviteRole(event.target.value);
                    clearCandidates();
                  }}
                >
                  {offeredRoles.map((role) => (
                    <option key={role} value={role}>
                      {roleLabel(t, role)}
                    </option>
                  ))}
                </select>
              </label>
              <button type="submit" className="primary-button" disabled={inviteBlocked}>
                {candidates.length > 0 ? t("Konto einladen", "Invite account", "Invitar cuenta") : t("Einladen", "Invite", "Invitar")}
              </button>
            </div>
            {email.trim() && (
              <p className="ws-muted" data-testid="ws-invite-preview">
                {t("Vor dem Senden:", "Before sending:", "Antes de enviar:")} {email.trim().toLowerCase()} · {roleLabel(t, inviteRole)} ·{" "}
                {invitationTeams(inviteRole, chosenTeams, teams)
                  .map((team) => team.name)
                  .join(" + ") || t("noch kein Team", "no team yet", "aún sin equipo")}
              </p>
            )}
            {candidates.length > 0 && (
              <fieldset className="ws-candidates">
                <legend>{t("Mehrere Konten gefunden – richtiges Konto auswählen", "Several accounts found – choose the right one", "Se encontraron varias cuentas: elige la correcta")}</legend>
                {candidates.map((entry) => (
                  <label key={entry.userId} className="ws-check">
                    <input
                      type="radio"
                      name="ws-invite-candidate"
                      checked={candidate === entry.userId}
                      disabled={busy}
                      onChange={() => setCandidate(entry.userId)}
                    />
                    <span>
                      {entry.displayName} · {t("Referenz", "Reference", "Referencia")} {entry.accountReference}
                    </span>
                  </label>
                ))}
              </fieldset>
            )}
            {teams.length > 0 && (
              <fieldset className="ws-teams">
                <legend>{t("Teams bei Annahme", "Teams on acceptance", "Equipos al aceptar")}</legend>
                {teams.map((team) => (
                  <label key={team.teamId} className="ws-check">
                    <input
                      type="checkbox"
                      checked={defaultTeamLocked(team) || chosenTeams.includes(team.teamId)}
                      disabled={busy || defaultTeamLocked(team)}
                      onChange={(event) => {
                        const on = event.target.checked;
                        setChosenTeams((current) => (on ? [...current.filter((id) => id !== team.teamId), team.teamId] : current.filter((id) => id !== team.teamId)));
                        clearCandidates();
                      }}
                    />
                    <span>
                      {team.name}
                      {team.isDefault ? t(" (Standard)", " (default)", " (predeterminado)") : ""}
                    </span>
                  </label>
                ))}
              </fieldset>
            )}
          </form>
          <ul className="ws-invitation-list">
            {invitations.map((invitation) => {
              const state = invitationState(invitation);
              const teamNames = invitationTeams(invitation.role ?? "member", invitation.teamIds ?? [], teams).map((team) => team.name);
              const path = `${root}/invitations/${encodeURIComponent(invitation.invitationId)}`;
              return (
                <li key={invitation.invitationId} className="ws-invitation">
                  <span className="ws-member-name">{invitation.inviteeEmail || invitation.inviteeUserId}</span>
                  <span className="ws-muted">{teamNames.join(" + ") || t("Kein Team", "No team", "Sin equipo")}</span>
                  <span className="ws-muted">
                    {t("gültig bis", "valid until", "válida hasta")} {formatDate(invitation.expiresAtUtc, languageTag)}
                  </span>
                  <span className={`ws-badge ws-badge--${state}`}>
                    {state === "accepted"
                      ? t("Angenommen", "Accepted", "Aceptada")
                      : state === "revoked"
                        ? t("Widerrufen", "Revoked", "Revocada")
                        : state === "expired"
                          ? t("Abgelaufen", "Expired", "Caducada")
                          : t("Offen", "Open", "Abierta")}
                  </span>
                  {state === "pending" && (
                    <span className="ws-actions">
                      <RunButton
                        busy={busy}
                        run={run}
                        success={t("Einladung erneut gesendet.", "Invitation sent again.", "Invitación reenviada.")}
                        action={async () => {
                          await change("POST", `${path}/resend`);
                        }}
                      >
                        <RefreshCw size={14} aria-hidden /> {t("Erneut", "Resend", "Reenviar")}
                      </RunButton>
                      <button
                        type="button"
                        className="ws-button"
                        onClick={() => void copyText(invitationLink(webAppAddress, workspaceId, invitation.invitationId))}
                      >
                        {" "}
                        Link
                      </button>
                      <RunButton
                        danger
                        busy={busy}
                        run={run}
                        success={t("Einladung widerrufen.", "Invitation revoked.", "Invitación revocada.")}
                        action={async () => {
                          await change("DELETE", path);
                          await loadInvitations();
                        }}
                      >
                        {t("Widerrufen", "Revoke", "Revocar")}
                      </RunButton>
                    </span>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      )}

      {rights.canManage && (teams.length > 0 || privateChannels.length > 0) && (
        <section className="ws-card" aria-labelledby="ws-admin-access">
          <h2 id="ws-admin-access">
            <ShieldCheck size={16} aria-hidden /> {t("Zugriffszuordnung", "Access assignment", "Asignación de accesos")}
          </h2>
          <p className="ws-muted">{t("Mitglieder gezielt Teams und privaten Kanälen zuordnen", "Assign members to teams and private channels", "Asignar miembros a equipos y canales privados")}</p>
          <div className="ws-access-grid">
            <div className="ws-access-panel">
              <label className="ws-field">
                <span>Team</span>
                <select value={accessTeam} disabled={busy} onChange={(event) => chooseTeam(event.target.value)}>
                  <option value="">{t("Team auswählen", "Choose team", "Elegir equipo")}</option>
                  {teams.map((team) => (
                    <option key={team.teamId} value={team.teamId}>
                      {team.name}
                      {team.isDefault ? t(" (Standard)", " (default)", " (predeterminado)") : ""}
                    </option>
                  ))}
                </select>
              </label>
              {!selectedTeam ? (
                <p className="ws-muted">{t("Wähle ein Team, um seine Mitglieder zu verwalten.", "Choose a team to manage its members.", "Elige un equipo para gestionar sus miembros.")}</p>
              ) : (
                <>
                  {selectedTeam.isDefault && (
                    <p className="ws-muted">
                      {t(
                        "Owner, Admins und Mitglieder gehören automatisch zu diesem Team; Gäste werden ausdrücklich zugewiesen.",
                        "Owners, admins and members belong to this team automatically; guests are assigned explicitly.",
                        "Propietarios, administradores y miembros pertenecen automáticamente a este equipo; los invitados se asignan expresamente.",
                      )}
                    </p>
                  )}
                  <AccessChecklist
                    members={members}
                    nameOf={nameOf}
                    included={teamMembers}
                    disabledFor={(member) => busy || (selectedTeam.isDefault && member.role !== "guest")}
                    onToggle={(member, included) =>
                      void run(async () => {
                        const teamId = selectedTeam.teamId;
                        await change(included ? "DELETE" : "PUT", `${root}/teams/${encodeURIComponent(teamId)}/members/${encodeURIComponent(member.membershipId)}`);
                        await readTeamMembers(teamId);
                      }, t("Teamzuordnung aktualisiert.", "Team assignment updated.", "Asignación de equipo actualizada."))
                    }
                  />
                </>
              )}
            </div>
            <div className="ws-access-panel">
              <label className="ws-field">
                <span>{t("Privater Kanal", "Private channel", "Canal privado")}</span>
                <select value={accessChannel} disabled={busy} onChange={(event) => chooseChannel(event.target.value)}>
                  <option value="">{t("Kanal auswählen", "Choose channel", "Elegir canal")}</option>
                  {privateChannels.map((channel) => (
                    <option key={channel.channelId} value={channel.channelId}>
                      {channel.name}
                    </option>
                  ))}
                </select>
              </label>
              {!accessChannel ? (
                <p className="ws-muted">{t("Wähle einen Kanal, um seinen Zugriff zu verwalten.", "Choose a channel to manage its access.", "Elige un canal para gestionar su acceso.")}</p>
              ) : (
                <AccessChecklist
                  members={members}
                  nameOf={nameOf}
                  included={channelMembers}
                  disabledFor={() => busy}
                  onToggle={(member, included) =>
                    void run(async () => {
                      const channelId = accessChannel;
                      await change(included ? "DELETE" : "PUT", `${root}/channels/${encodeURIComponent(channelId)}/members/${encodeURIComponent(member.membershipId)}`);
                      await readChannelMembers(channelId);
                    }, t("Kanalzugriff aktualisiert.", "Channel access updated.", "Acceso al canal actualizado."))
                  }
                />
              )}
            </div>
          </div>
        </section>
      )}

      <WorkspaceGovernance
        workspaceId={workspaceId}
        members={members}
        canManage={rights.canManage}
        isOwner={rights.isOwner}
        busy={busy}
        run={run}
        onLoadError={(text) => alive.current && setError(text)}
      />

      {!rights.isOwner && (
        <section className="ws-card ws-leave">
          <button
            type="button"
            className="ws-button ws-button--danger"
            disabled={busy}
            onClick={() => {
              if (!window.confirm(t("Workspace wirklich verlassen?", "Really leave the workspace?", "¿Salir realmente del workspace?"))) return;
              void run(async () => {
                await change("POST", `${root}/leave`);
                await reloadActive();
              }, t("Workspace wurde verlassen.", "You left the workspace.", "Has salido del workspace."));
            }}
          >
            <LogOut size={14} aria-hidden /> {t("Workspace verlassen", "Leave workspace", "Salir del workspace")}
          </button>
        </section>
      )}
    </div>
  );
}

function AccessChecklist({
  members,
  nameOf,
  included,
  disabledFor,
  onToggle,
}: {
  members: WorkspaceMembership[];
  nameOf: (member: WorkspaceMembership) => string;
  included: Set<string>;
  disabledFor: (member: WorkspaceMembership) => boolean;
  onToggle: (member: WorkspaceMembership, included: boolean) => void;
}) {
  return (
    <ul className="ws-checklist">
      {members.map((member) => {
        const on = included.has(member.membershipId);
        return (
          <li key={member.membershipId}>
            <label className="ws-check">
              <input type="checkbox" checked={on} disabled={disabledFor(member)} onChange={() => onToggle(member, on)} />
              <span>{nameOf(member)}</span>
            </label>
          </li>
        );
      })}
    </ul>
  );
}
