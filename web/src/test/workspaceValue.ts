import type { WorkspaceContextValue } from "../workspace/WorkspaceProvider";
import type { WorkspaceMembership } from "../workspace/types";

const nothing = async () => undefined;
const refused = () => Promise.reject(new Error("not expected in this test"));

/** A complete store value for component tests: personal mode, nothing listed, every operation inert. */
export function workspaceValue(overrides: Partial<WorkspaceContextValue> = {}): WorkspaceContextValue {
  return {
    workspaces: [],
    pendingInvitations: [],
    canCreateWorkspace: false,
    activeWorkspace: null,
    bootstrap: null,
    loading: false,
    error: "",
    teams: [],
    channels: [],
    activeChannel: null,
    messages: [],
    searchResults: [],
    outbox: [],
    refresh: nothing,
    reloadActive: nothing,
    select: async () => true,
    usePersonal: () => undefined,
    create: async () => true,
    createTeam: refused,
    createChannel: refused,
    openChannel: nothing,
    refreshChannel: nothing,
    updateChannelPostingPolicy: refused,
    setMessagePin: nothing,
    addReaction: nothing,
    markRead: nothing,
    sendMessage: nothing,
    retryMessage: nothing,
    discardMessage: nothing,
    search: nothing,
    previewInvitation: refused,
    acceptInvitation: nothing,
    workspaceRequest: refused,
    moreChannels: false,
    loadMoreChannels: nothing,
    olderMessages: false,
    loadingOlderMessages: false,
    loadOlderMessages: nothing,
    ...overrides,
  };
}

/** An active membership of workspace "ws-1" with a user id made from the membership id. */
export function membership(membershipId: string, displayName: string, role = "member", status = "active"): WorkspaceMembership {
  return { membershipId, workspaceId: "ws-1", userId: `user-${membershipId}`, displayName, role, status, authorizationVersion: 1 };
}
