// Records of the workspace API as the web UI reads them; the server may send more fields.
import type { RequestBinding } from "../shell/binding";

export interface WorkspaceSummary {
  workspaceId: string;
  name: string;
  slug: string;
  role: string;
  createdAtUtc: string;
  updatedAtUtc: string;
  [key: string]: unknown;
}

export interface WorkspaceInvitation {
  invitationId: string;
  workspaceId: string;
  workspaceName: string;
  teams: { name: string }[];
  expiresAtUtc: string;
  acceptedAtUtc?: string | null;
  revokedAtUtc?: string | null;
  [key: string]: unknown;
}

export interface WorkspaceListPage {
  items: WorkspaceSummary[];
  nextCursor?: string | null;
  canCreate: boolean;
  capabilityEnabled?: boolean;
  pendingInvitations?: WorkspaceInvitation[];
}

export type WorkspaceRole = "owner" | "admin" | "member" | "guest";

export interface WorkspaceMembership {
  membershipId: string;
  workspaceId: string;
  userId: string;
  displayName?: string | null;
  role: WorkspaceRole | string;
  status: string;
  authorizationVersion: number;
  [key: string]: unknown;
}

export interface WorkspaceBootstrap {
  workspace: WorkspaceSummary;
  currentMembership: WorkspaceMembership;
  members: WorkspaceMembership[];
  capabilities: string[];
  serverTimeUtc: string;
  [key: string]: unknown;
}

export interface WorkspaceTeam {
  teamId: string;
  name: string;
  isDefault: boolean;
  [key: string]: unknown;
}

export interface ChannelPostingPolicy {
  publisherMembershipIds: string[];
  allowReplies: boolean;
  allowReactions: boolean;
}

export interface ChannelPermissions {
  canPost: boolean;
  canReply: boolean;
  canReact: boolean;
  canManage: boolean;
}

export interface WorkspaceChannel {
  channelId: string;
  workspaceId: string;
  teamId: string | null;
  name: string;
  description: string;
  visibility: "public" | "private" | string;
  kind: "channel" | "direct" | "group" | string;
  postingPolicy: ChannelPostingPolicy | null;
  createdByMembershipId: string;
  permissions?: ChannelPermissions;
  updatedAtUtc: string;
  [key: string]: unknown;
}

export interface WorkspaceSearchResult {
  kind: string;
  workspaceId: string;
  entityId: string;
  title: string;
  updatedAtUtc: string;
  [key: string]: unknown;
}

export interface WorkspaceMessage {
  messageId: string;
  workspaceId: string;
  channelId: string;
  parentMessageId: string | null;
  senderMembershipId: string;
  text: string;
  version: number;
  createdAtUtc: string;
  updatedAtUtc: string;
  isDeleted: boolean;
  isPinned: boolean;
  meetingId?: string | null;
  attachments?: { fileId: string; [key: string]: unknown }[];
  [key: string]: unknown;
}

export interface WorkspacePresenceEntry {
  membershipId: string;
  availability: string;
  [key: string]: unknown;
}

export type HttpMethod = "GET" | "POST" | "PUT" | "DELETE" | "PATCH";

/** The request bridge: method, path below the active workspace, optional JSON body. */
export interface WorkspaceRequest {
  <T = unknown>(method: HttpMethod, path: string, body?: unknown): Promise<T>;
  /** The membership its requests are bound to; native commands of the same work take it too. */
  readonly binding?: RequestBinding;
}
