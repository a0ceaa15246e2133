// The one rule by which every workspace screen names a member.
import type { Translate } from "../i18n/locale";
import type { WorkspaceMembership } from "./types";

export const memberLabel = "Workspace-Mitglied";
export const ownerLabel = "Workspace-Eigentümer";

type Member = Pick<WorkspaceMembership, "membershipId" | "userId" | "role"> & { displayName?: string | null };

const technicalPatterns = [
  /^[0-9a-f]{24,}$/i,
  /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i,
  /^(usr|user|mem|membership)_[A-Za-z0-9_-]{12,}$/i,
];

/** An id that means nothing to a reader: long hex, a UUID, or a prefixed generated id. */
export function isTechnicalId(value: string): boolean {
  return technicalPatterns.some((pattern) => pattern.test(value));
}

export function memberDisplayName(member: Partial<Member> | null | undefined, position?: number): string {
  const displayName = typeof member?.displayName === "string" ? member.displayName.trim() : "";
  if (displayName) return displayName;
  const userId = typeof member?.userId === "string" ? member.userId.trim() : "";
  if (userId && !isTechnicalId(userId)) return userId;
  if (member?.role === "owner") return ownerLabel;
  return position === undefined ? memberLabel : `${memberLabel} ${position}`;
}

/** A workspace role in the user's language; an unknown role is shown as it comes. */
export function roleLabel(t: Translate, role: string): string {
  switch (role) {
    case "owner":
      return t("Eigentümer", "Owner", "Propietario");
    case "admin":
      return t("Administrator", "Administrator", "Administrador");
    case "member":
      return t("Mitglied", "Member", "Miembro");
    case "guest":
      return t("Gast", "Guest", "Invitado");
    default:
      return role;
  }
}

function nameAt(members: readonly Partial<Member>[], index: number): string {
  return index < 0 ? memberLabel : memberDisplayName(members[index], index + 1);
}

export function memberNameByMembership(members: readonly Partial<Member>[], membershipId: string): string {
  return nameAt(members, members.findIndex((m) => m.membershipId === membershipId));
}

export function memberNameByUser(members: readonly Partial<Member>[], userId: string): string {
  return nameAt(members, members.findIndex((m) => m.userId === userId));
}

export function memberNameOrLabel(
  members: readonly Partial<Member>[],
  membershipId: string | null | undefined,
  label: string,
): string {
  return membershipId ? memberNameByMembership(members, membershipId) : label;
}
