// Rules of the administration area that do not need the screen: rights, invitation states and teams,
// the web administration address, invitation links and audit targets.
import { memberNameByMembership, memberNameByUser } from "../members";
export type WorkspaceRole = "owner" | "admin" | "member" | "guest";

export interface AdminMember {
  membershipId: string;
  userId: string;
  displayName?: string | null;
  role: string;
}
export interface AdminTeam {
  teamId: string;
  name: string;
  isDefault?: boolean;
}
export interface AdminBootstrap {
  currentMembership?: { role?: string; userId?: string; membershipId?: string } | null;
  capabilities?: unknown;
  members?: AdminMember[];
}

export interface AdminRights {
  canInvite: boolean;
  canManage: boolean;
  isOwner: boolean;
}

export function adminRights(bootstrap: AdminBootstrap | null | undefined): AdminRights {
  const capabilities = Array.isArray(bootstrap?.capabilities) ? (bootstrap.capabilities as unknown[]) : [];
  return {
    canInvite: capabilities.includes("members.invite"),
    canManage: capabilities.includes("members.manage"),
    isOwner: bootstrap?.currentMembership?.role === "owner",
  };
}

export interface IssuedInvitation {
  invitationId: string;
  inviteeEmail?: string | null;
  inviteeUserId?: string | null;
  role?: string;
  teamIds?: string[] | null;
  expiresAtUtc?: string | null;
  acceptedAtUtc?: string | null;
  revokedAtUtc?: string | null;
}

export type InvitationState = "accepted" | "revoked" | "expired" | "pending";

/** Accepted, revoked, expired, else pending: tested in this order. */
export function invitationState(invitation: IssuedInvitation, now = Date.now()): InvitationState {
  if (invitation.acceptedAtUtc) return "accepted";
  if (invitation.revokedAtUtc) return "revoked";
  const expires = Date.parse(invitation.expiresAtUtc ?? "");
  if (Number.isNaN(expires) || expires <= now) return "expired";
  return "pending";
}

/** Default teams (not for guests) and then the chosen ones, each once. */
export function invitationTeams(role: string, teamIds: readonly string[], teams: readonly AdminTeam[]): AdminTeam[] {
  const byId = new Map(teams.map((team) => [team.teamId, team]));
  const chosen: AdminTeam[] = [];
  const add = (team: AdminTeam | undefined) => {
    if (team && !chosen.includes(team)) chosen.push(team);
  };
  if (role !== "guest") for (const team of teams) if (team.isDefault) add(team);
  for (const id of teamIds) add(byId.get(id));
  return chosen;
}

const workspaceIdPattern = /^[A-Za-z0-9_-]{3,256}$/;
export const unsafeAdministrationText = "Der Workspace kann nicht sicher in der Web-Administration geöffnet werden.";

function trimmedBase(base: string): string {
  return base.replace(/\/+$/, "");
}

/** The web application's administration of one workspace; refuses ids that could change the address. */
export function buildWebAdministrationUrl(workspaceId: string, webAppAddress: string): string {
  const id = workspaceId.trim();
  if (!workspaceIdPattern.test(id)) throw unsafeAdministrationText;
  const base = trimmedBase(webAppAddress);
  const address = new URL(`${base}/messenger`);
  address.searchParams.set("view", "admin");
  address.searchParams.set("workspaceDeepLink", `${base}/workspace/${encodeURIComponent(id)}/admin`);
  return address.toString();
}

export function invitationLink(webAppAddress: string, workspaceId: string, invitationId: string): string {
  return (
    `${trimmedBase(webAppAddress)}/messenger?workspaceInvitation=${encodeURIComponent(workspaceId)}` +
    `&invitation=${encodeURIComponent(invitationId)}`
  );
}

export interface InviteeCandidate {
  userId: string;
  displayName?: string;
  accountReference?: string;
}

export const candidatesUnavailableText = "Die Kontenauswahl konnte nicht geladen werden.";
export const guestWithoutTeamText = "Wähle für einen Gast mindestens ein Team aus.";

/** The body of an invitation request. */
export function invitationRequestBody(
  form: { email: string; role: string; teamIds: readonly string[]; inviteeUserId?: string | null },
  clientRequestId: string,
): Record<string, unknown> {
  const body: Record<string, unknown> = {
    email: form.email.trim().toLowerCase(),
    supportsAccountSelection: true,
    role: form.role,
    teamIds: [...form.teamIds].sort(),
    clientRequestId,
  };
  if (form.inviteeUserId) body.inviteeUserId = form.inviteeUserId;
  return body;
}

export type InvitationOutcome =
  | { kind: "selection"; candidates: InviteeCandidate[] }
  | { kind: "existingMember" }
  | { kind: "sent" };

/** Reads the answer of an invitation request; a selection needs at least two candidates. */
export function readInvitationResolution(answer: unknown): InvitationOutcome {
  const record = (answer && typeof answer === "object" ? answer : {}) as { kind?: unknown; candidates?: unknown };
  if (record.kind === "selectionRequired") {
    const candidates = Array.isArray(record.candidates)
      ? (record.candidates as InviteeCandidate[]).filter((c) => c && typeof c.userId === "string" && c.userId)
      : [];
    if (candidates.length < 2) throw candidatesUnavailableText;
    return { kind: "selection", candidates };
  }
  if (record.kind === "existingMember") return { kind: "existingMember" };
  return { kind: "sent" };
}

/** A member's name when the target is a member's membership or user id, else type and id. */
export function auditTarget(
  entry: { targetType?: string | null; targetId?: string | null },
  members: readonly AdminMember[],
): string {
  const id = entry.targetId ?? "";
  if (id && members.some((m) => m.membershipId === id)) return memberNameByMembership(members, id);
  if (id && members.some((m) => m.userId === id)) return memberNameByUser(members, id);
  return `${entry.targetType ?? ""}:${id}`;
}
