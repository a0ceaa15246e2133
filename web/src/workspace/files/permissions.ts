// The additional permissions of one file: every page read and checked before anything is shown.
export type FileAccess = "reader" | "contributor" | "manager";

export const fileAccessLevels: readonly FileAccess[] = ["reader", "contributor", "manager"];

export interface FilePermission {
  targetType: "file";
  targetId: string;
  membershipId: string;
  access: FileAccess;
  updatedAtUtc: string;
}

export interface FilePermissionPage {
  items: unknown;
  nextCursor?: unknown;
}

export const permissionPageSize = 100;
export const maxCollectedPermissions = 10_000;

export const invalidPermissionResponse = "Invalid file permission response.";
export const incompletePermissionPages = "File permission pagination did not complete.";
export const duplicatePermissions = "Duplicate file permissions.";

function isPermissionOf(item: unknown, fileId: string): item is FilePermission {
  if (!item || typeof item !== "object" || Array.isArray(item)) return false;
  const p = item as Record<string, unknown>;
  return (
    p.targetType === "file" &&
    p.targetId === fileId &&
    typeof p.membershipId === "string" &&
    p.membershipId.length > 0 &&
    typeof p.access === "string" &&
    (fileAccessLevels as readonly string[]).includes(p.access) &&
    typeof p.updatedAtUtc === "string" &&
    !Number.isNaN(Date.parse(p.updatedAtUtc))
  );
}

/** Follows `nextCursor` from the first page; fails on any page that breaks the list's rules. */
export async function loadAllFilePermissions(
  fileId: string,
  load: (cursor: string | null) => Promise<unknown>,
): Promise<FilePermission[]> {
  const collected: FilePermission[] = [];
  const seen = new Set<string>();
  let cursor: string | null = null;
  for (;;) {
    const page = (await load(cursor)) as FilePermissionPage | null;
    if (!page || typeof page !== "object" || !Array.isArray(page.items)) throw invalidPermissionResponse;
    for (const item of page.items) {
      if (!isPermissionOf(item, fileId)) throw invalidPermissionResponse;
      collected.push(item);
    }
    const next = page.nextCursor;
    if (next === undefined || next === null || next === "") break;
    if (typeof next !== "string") throw invalidPermissionResponse;
    if (seen.has(next) || collected.length > maxCollectedPermissions) throw incompletePermissionPages;
    seen.add(next);
    cursor = next;
  }
  const members = new Set<string>();
  for (const p of collected) {
    if (members.has(p.membershipId)) throw duplicatePermissions;
    members.add(p.membershipId);
  }
  return collected;
}

export function permissionsPagePath(filesRoot: string, fileId: string, cursor: string | null): string {
  const base = `${filesRoot}/permissions/file/${encodeURIComponent(fileId)}?limit=${permissionPageSize}`;
  return cursor ? `${base}&cursor=${encodeURIComponent(cursor)}` : base;
}

export function permissionMemberPath(filesRoot: string, fileId: string, membershipId: string): string {
  return `${filesRoot}/permissions/file/${encodeURIComponent(fileId)}/members/${encodeURIComponent(membershipId)}`;
}

export const grantKey = (membershipId: string, access: FileAccess) => `grant:${membershipId}:${access}`;
export const removeKey = (permission: Pick<FilePermission, "membershipId" | "updatedAtUtc">) =>
  `remove:${permission.membershipId}:${permission.updatedAtUtc}`;

/** One client request id per change until a fresh read confirms the change. */
export { PendingRequestIds } from "../requestIds";
