// Governance data of one workspace: the four reads, the policy's fields and their ranges.
import { listReaders } from "../../api/readers";
import { isRecord } from "../../api/records";
import type { WorkspaceRequest } from "../types";
export interface WorkspacePolicy {
  allowGuests: boolean;
  allowExternalFileSharing: boolean;
  retentionHoldEnabled: boolean;
  messageRetentionDays: number;
  fileRetentionDays: number;
  meetingRecordingRetentionDays: number;
  ssoMode: "disabled" | "required" | string;
  requiredIdentityProvider: string | null;
  requiredEmailDomain: string | null;
  version: unknown;
  [key: string]: unknown;
}
export interface WorkspaceDeviceSession {
  sessionId: string;
  userId: string;
  platform?: string;
  clientVersion?: string;
  identityProvider?: string;
  lastSeenAtUtc?: string;
  revokedAtUtc?: string | null;
}
export interface WorkspaceAuditEntry {
  auditId: string;
  action: string;
  actorUserId?: string | null;
  targetType?: string | null;
  targetId?: string | null;
  createdAtUtc?: string;
}
export interface ScimAccessToken {
  tokenId: string;
  name: string;
  expiresAtUtc?: string;
  lastUsedAtUtc?: string | null;
  revokedAtUtc?: string | null;
}

export interface GovernanceData {
  policy: WorkspacePolicy | null;
  audit: WorkspaceAuditEntry[];
  sessions: WorkspaceDeviceSession[];
  scimTokens: ScimAccessToken[];
}

export const emptyGovernance: GovernanceData = { policy: null, audit: [], sessions: [], scimTokens: [] };


export function governanceRoot(workspaceId: string): string {
  return `/api/workspaces/v1/${encodeURIComponent(workspaceId)}/governance`;
}

/** Reads all four at once and answers them only when every read succeeded. */
export async function loadGovernance(
  request: WorkspaceRequest,
  workspaceId: string,
  rights: { canManage: boolean; isOwner: boolean },
): Promise<GovernanceData> {
  if (!rights.canManage) return emptyGovernance;
  const root = governanceRoot(workspaceId);
  const [policy, audit, sessions, scim] = await Promise.all([
    request<WorkspacePolicy>("GET", `${root}/policy`),
    request("GET", `${root}/audit?limit=50`),
    request("GET", `${root}/sessions?includeAllMembers=true&limit=100`),
    rights.isOwner ? request("GET", `${root}/scim-tokens?limit=100`) : Promise.resolve(null),
  ]);
  return {
    policy: isRecord(policy) ? policy : null,
    audit: listReaders.auditEntries<WorkspaceAuditEntry>(audit),
    sessions: listReaders.deviceSessions<WorkspaceDeviceSession>(sessions),
    scimTokens: listReaders.scimTokens<ScimAccessToken>(scim),
  };
}

export type RetentionField = "messageRetentionDays" | "fileRetentionDays" | "meetingRecordingRetentionDays";
export const retentionRanges: Record<RetentionField, readonly [number, number]> = {
  messageRetentionDays: [1, 3650],
  fileRetentionDays: [1, 3650],
  meetingRecordingRetentionDays: [1, 365],
};

/** The value a typed retention text gives the record: the number typed, 0 when emptied. */
export function retentionValue(text: string): number {
  const trimmed = text.trim();
  if (!trimmed) return 0;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : 0;
}

export function retentionValid(field: RetentionField, value: unknown): boolean {
  const [low, high] = retentionRanges[field];
  return typeof value === "number" && Number.isInteger(value) && value >= low && value <= high;
}

/** Whether the owner may save the local record now. */
export function policySavable(policy: WorkspacePolicy | null, drafts: Partial<Record<RetentionField, string>> = {}): boolean {
  if (!policy) return false;
  for (const field of Object.keys(retentionRanges) as RetentionField[]) {
    const draft = drafts[field];
    if (draft !== undefined && !/^\s*\d+\s*$/.test(draft)) return false;
    if (!retentionValid(field, policy[field])) return false;
  }
  if (policy.ssoMode === "required" && !(policy.requiredIdentityProvider ?? "").trim()) return false;
  return true;
}

/** Choosing "disabled" drops the provider and the domain; "required" keeps them. */
export function withSsoMode(policy: WorkspacePolicy, mode: "disabled" | "required"): WorkspacePolicy {
  return mode === "disabled"
    ? { ...policy, ssoMode: mode, requiredIdentityProvider: null, requiredEmailDomain: null }
    : { ...policy, ssoMode: mode };
}

export function policySaveBody(policy: WorkspacePolicy, clientRequestId: string): Record<string, unknown> {
  return { ...policy, clientRequestId, expectedVersion: policy.version };
}

export function scimEndpoint(workspaceApiBase: string, workspaceId: string): string {
  return `${workspaceApiBase.replace(/\/+$/, "")}/scim/v2/workspaces/${encodeURIComponent(workspaceId)}`;
}
