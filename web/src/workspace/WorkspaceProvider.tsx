// The workspace context of the page: personal mode or one workspace, the user's workspace list, the
// active workspace's bootstrap, teams, channels and open channel, and the request bridge through which
// every workspace screen reaches the workspace API.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { listReaders } from "../api/readers";
import { isRecord } from "../api/records";
import {
  currentSessionBinding,
  enterWorkspaceMembership,
  isSessionChanged,
  leaveWorkspaceMembership,
  type RequestBinding,
} from "../shell/binding";
import { invoke } from "../shell/shell";
import { useDesktopAuth } from "../signin/DesktopAuthProvider";
import { readWorkspaceContext, writeWorkspaceContext, type StoredContext } from "./contextRecord";
import { displayText, errorText, randomRequestId, workspacePath, workspacesApiRoot } from "./ids";
import { subscribeWorkspaceRealtime, subscribeWorkspaceRealtimeCatchUp, useWorkspaceRealtime } from "./realtime";
import { conversationReadStateEvent } from "./readState";
import type { WorkspaceOfflineStore, WorkspaceOutboxEntry } from "./channels/offlineStore";
import { cachedAfterMerge, mergeShownChannelMessages } from "./channels/offlineStore";
import { channelMessagesPath, loadChannelMessagesWithCache, useChannelOutbox } from "./channels/useChannelOutbox";
import { appendById, followingCursor, nextCursorOf } from "./paging";
import { useRetryRequestIds } from "./requestIds";
import type {
  ChannelPostingPolicy,
  HttpMethod,
  WorkspaceBootstrap,
  WorkspaceChannel,
  WorkspaceInvitation,
  WorkspaceListPage,
  WorkspaceMembership,
  WorkspaceMessage,
  WorkspaceRequest,
  WorkspaceSearchResult,
  WorkspaceSummary,
  WorkspaceTeam,
} from "./types";

export const noActiveWorkspaceText = "Kein Workspace ist aktiv.";
export const foreignPathText = "Workspace-Pfad stimmt nicht mit dem aktiven Kontext überein.";
export const contextChangedText = "Workspace context changed.";
export const identityChangedText = "Workspace identity changed.";
export const loadFailedText = "Workspace konnte nicht geladen werden.";

/** Pages of the workspace list are read until this many workspaces are held. */
export const workspaceListCap = 2500;
const pageLimit = 100;
const listRefreshMs = 60_000;
const channelRefreshMs = 30_000;

export interface ContextToken {
  version: number;
  context: "personal" | "workspace";
  workspaceId: string | null;
}

export interface ChannelSelectionToken {
  version: number;
  workspaceId: string | null;
  channelId: string | null;
}

export interface ContextOptions {
  persist?: boolean;
}

export interface WorkspaceContextValue {
  workspaces: WorkspaceSummary[];
  pendingInvitations: WorkspaceInvitation[];
  canCreateWorkspace: boolean;
  activeWorkspace: WorkspaceSummary | null;
  bootstrap: WorkspaceBootstrap | null;
  loading: boolean;
  error: string;
  teams: WorkspaceTeam[];
  channels: WorkspaceChannel[];
  activeChannel: WorkspaceChannel | null;
  messages: WorkspaceMessage[];
  searchResults: WorkspaceSearchResult[];
  /** Queued channel messages of the user, every workspace. */
  outbox: WorkspaceOutboxEntry[];
  refresh: () => Promise<void>;
  reloadActive: () => Promise<void>;
  select: (workspace: WorkspaceSummary, options?: ContextOptions) => Promise<boolean>;
  usePersonal: (options?: ContextOptions) => void;
  create: (name: string) => Promise<boolean>;
  createTeam: (name: string, isPrivate: boolean) => Promise<WorkspaceTeam>;
  createChannel: (
    name: string,
    visibility: "public" | "private",
    teamId?: string | null,
    postingPolicy?: ChannelPostingPolicy | null,
  ) => Promise<WorkspaceChannel>;
  openChannel: (channel: WorkspaceChannel) => Promise<void>;
  refreshChannel: () => Promise<void>;
  updateChannelPostingPolicy: (
    channel: WorkspaceChannel,
    postingPolicy: ChannelPostingPolicy | null,
    clientRequestId: string,
  ) => Promise<WorkspaceChannel | undefined>;
  setMessagePin: (message: WorkspaceMessage, pinned: boolean) => Promise<void>;
  addReaction: (message: WorkspaceMessage, emoji: string) => Promise<void>;
  markRead: (message?: WorkspaceMessage | null) => Promise<void>;
  sendMessage: (text: string, parentMessageId?: string | null, attachmentFileIds?: readonly string[]) => Promise<void>;
  retryMessage: (clientRequestId: string) => Promise<void>;
  discardMessage: (clientRequestId: string) => Promise<void>;
  search: (query: string) => Promise<void>;
  previewInvitation: (workspaceId: string, invitationId: string) => Promise<WorkspaceInvitation>;
  acceptInvitation: (invitation: WorkspaceInvitation, clientRequestId?: string) => Promise<void>;
  workspaceRequest: WorkspaceRequest;
  /** Teams or channels of the active workspace lie beyond the pages read so far. */
  moreChannels: boolean;
  loadMoreChannels: () => Promise<void>;
  /** The open channel has messages older than those shown. */
  olderMessages: boolean;
  loadingOlderMessages: boolean;
  loadOlderMessages: () => Promise<void>;
}

const WorkspaceContext = createContext<WorkspaceContextValue | null>(null);

/** Tests hand their own value in. */
export const WorkspaceContextProvider = WorkspaceContext.Provider;

export function useWorkspaces(): WorkspaceContextValue {
  const value = useContext(WorkspaceContext);
  if (!value) throw new Error("useWorkspaces must be used within WorkspaceProvider");
  return value;
}

/** A workspace call: a request inside the selected workspace, refused once its binding is no longer current. */
export function workspaceCall<T = unknown>(
  workspaceId: string,
  method: string,
  path: string,
  body?: unknown,
  binding?: RequestBinding,
): Promise<T> {
  const request: Record<string, unknown> = { method, path };
  if (body !== undefined) request.body = body;
  return invoke<T>("quorin_workspace_request", { workspaceId, request }, binding);
}

/** An identity call: a request of the user that belongs to no single workspace. */
export function identityCall<T = unknown>(method: string, path: string, body?: unknown, binding?: RequestBinding): Promise<T> {
  const request: Record<string, unknown> = { method, path };
  if (body !== undefined) request.body = body;
  return invoke<T>("quorin_workspace_identity_request", { request }, binding);
}

/** The path lies at or below the workspace's own root. */
export function isPathOfWorkspace(path: string, workspaceId: string): boolean {
  const root = workspacePath(workspaceId);
  return path === root || path.startsWith(`${root}/`);
}

/** A failure that takes away the member's rights: HTTP 401 or 403, or the server saying so in words. */
export function isAccessFailure(text: string): boolean {
  return /^\[workspace-http-status:(401|403)\] /.test(text) || /\b(forbidden|unauthorized)\b/i.test(text);
}

const readOnlyPermissions = { canPost: false, canReply: false, canReact: false, canManage: false };

function failureText(error: unknown): string {
  return displayText(error) || loadFailedText;
}

/** The bootstrap with its member list read like any list: members that are no records or lack their id are left out. */
function readBootstrap(bootstrap: WorkspaceBootstrap): WorkspaceBootstrap {
  return isRecord(bootstrap) ? { ...bootstrap, members: listReaders.bootstrapMembers<WorkspaceMembership>(bootstrap) } : bootstrap;
}

function replaceOrAppend<T>(list: readonly T[], item: T, key: (value: T) => string): T[] {
  const id = key(item);
  const index = list.findIndex((entry) => key(entry) === id);
  if (index < 0) return [...list, item];
  const next = [...list];
  next[index] = item;
  return next;
}

function creationAllowed(page: WorkspaceListPage | null | undefined): boolean {
  return !!page && page.capabilityEnabled !== false && page.canCreate === true;
}

export function WorkspaceProvider({ children }: { children: ReactNode }) {
  const auth = useDesktopAuth();
  const { native } = auth;
  const signedIn = auth.authenticated;
  const userId = typeof auth.session?.userId === "string" ? auth.session.userId : "";

  const [workspaces, setWorkspaces] = useState<WorkspaceSummary[]>([]);
  const [pendingInvitations, setPendingInvitations] = useState<WorkspaceInvitation[]>([]);
  const [canCreateWorkspace, setCanCreateWorkspace] = useState(false);
  const [activeWorkspace, setActiveWorkspaceState] = useState<WorkspaceSummary | null>(null);
  const [bootstrap, setBootstrap] = useState<WorkspaceBootstrap | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [teams, setTeams] = useState<WorkspaceTeam[]>([]);
  const [channels, setChannelsState] = useState<WorkspaceChannel[]>([]);
  const [activeChannel, setActiveChannelState] = useState<WorkspaceChannel | null>(null);
  const [messages, setMessages] = useState<WorkspaceMessage[]>([]);
  const [searchResults, setSearchResults] = useState<WorkspaceSearchResult[]>([]);
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  // Cursors of the next pages: teams and channels of the active workspace, older messages of the open channel.
  const [listCursors, setListCursors] = useState<{ teams: string | null; channels: string | null }>({ teams: null, channels: null });
  const listCursorsRef = useRef(listCursors);
  listCursorsRef.current = listCursors;
  const loadingMoreChannels = useRef(false);
  const loadingOlder = useRef(false);
  const [olderCursor, setOlderCursor] = useState<string | null>(null);
  const olderCursorRef = useRef<string | null>(null);
  const olderLoaded = useRef(false);
  const [loadingOlderMessages, setLoadingOlderMessages] = useState(false);
  const setOlder = useCallback((cursor: string | null) => {
    olderCursorRef.current = cursor;
    setOlderCursor(cursor);
  }, []);

  const contextToken = useRef<ContextToken>({ version: 0, context: "personal", workspaceId: null });
  const channelToken = useRef<ChannelSelectionToken>({ version: 0, workspaceId: null, channelId: null });
  const channelRefreshSeq = useRef(0);
  const searchSeq = useRef(0);
  const selectionChain = useRef<Promise<unknown>>(Promise.resolve());
  const restoredFor = useRef<string | null>(null);
  // The select that is still current while it runs: a list refresh that ends meanwhile leaves the busy
  // flag to it.
  const selecting = useRef<ContextToken | null>(null);
  // Rises with every create and accept: a list read that began before one of them is older than the
  // list it would replace.
  const listEpoch = useRef(0);
  // A retried creation repeats its request id.
  const createIds = useRetryRequestIds();
  const teamIds = useRetryRequestIds();
  const channelIds = useRetryRequestIds();
  // Identity of the signed-in user: a list or invitation answer applies only while it is unchanged.
  const identity = useRef({ epoch: 0, signedIn: false, userId: "" });
  const activeRef = useRef<WorkspaceSummary | null>(null);
  const channelsRef = useRef<WorkspaceChannel[]>([]);
  const activeChannelRef = useRef<WorkspaceChannel | null>(null);
  const offlineStoreRef = useRef<WorkspaceOfflineStore | null>(null);
  const workspacesRef = useRef<WorkspaceSummary[]>([]);

  // The membership the screens' requests are bound to; none outside a workspace.
  const [requestBinding, setRequestBinding] = useState<RequestBinding | null>(null);
  const setActiveWorkspace = useCallback((workspace: WorkspaceSummary | null, membershipId = "") => {
    activeRef.current = workspace;
    if (workspace) setRequestBinding(enterWorkspaceMembership(workspace.workspaceId, membershipId));
    else {
      leaveWorkspaceMembership();
      setRequestBinding(null);
    }
    setActiveWorkspaceState(workspace);
  }, []);
  const setChannels = useCallback((update: (list: WorkspaceChannel[]) => WorkspaceChannel[]) => {
    channelsRef.current = update(channelsRef.current);
    setChannelsState(channelsRef.current);
  }, []);
  const setActiveChannel = useCallback((channel: WorkspaceChannel | null) => {
    activeChannelRef.current = channel;
    setActiveChannelState(channel);
  }, []);
  const setWorkspaceList = useCallback((list: WorkspaceSummary[]) => {
    workspacesRef.current = list;
    setWorkspaces(list);
  }, []);

  /** Runs a native select or clear after every earlier one has settled; its failure breaks nothing. */
  const onSelectionChain = useCallback(<T,>(step: () => Promise<T>): Promise<T> => {
    const run = selectionChain.current.then(step, step);
    selectionChain.current = run.catch(() => undefined);
    return run;
  }, []);

  const persist = useCallback((context: StoredContext, options?: ContextOptions) => {
    const user = identity.current.userId;
    if (options?.persist === false || !user) return;
    writeWorkspaceContext(user, context);
  }, []);

  const usePersonal = useCallback(
    (options?: ContextOptions) => {
      contextToken.current = { version: contextToken.current.version + 1, context: "personal", workspaceId: null };
      channelToken.current = { version: channelToken.current.version + 1, workspaceId: null, channelId: null };
      selecting.current = null;
      void onSelectionChain(() => invoke("quorin_workspace_clear")).catch(() => undefined);
      setLoading(false);
      setActiveWorkspace(null);
      setBootstrap(null);
      setActiveChannel(null);
      setTeams([]);
      setChannels(() => []);
      setListCursors({ teams: null, channels: null });
      setOlder(null);
      setMessages([]);
      setSearchResults([]);
      setError("");
      persist({ context: "personal" }, options);
    },
    [onSelectionChain, persist, setActiveChannel, setActiveWorkspace, setChannels, setOlder],
  );

  const select = useCallback(
    async (workspace: WorkspaceSummary, options?: ContextOptions): Promise<boolean> => {
      const workspaceId = workspace.workspaceId;
      const token: ContextToken = { version: contextToken.current.version + 1, context: "workspace", workspaceId };
      contextToken.current = token;
      selecting.current = token;
      const overtaken = () => contextToken.current.version !== token.version;
      // Requests of another workspace's screens stop here; the same workspace read again keeps them.
      if (activeRef.current?.workspaceId !== workspaceId) leaveWorkspaceMembership();
      setLoading(true);
      setError("");
      try {
        let ran = false;
        await onSelectionChain(async () => {
          if (overtaken()) return;
          ran = true;
          await invoke("quorin_workspace_select", { workspaceId });
        });
        if (!ran) return false;
        const root = workspacePath(workspaceId);
        const nextBootstrap = readBootstrap(await workspaceCall<WorkspaceBootstrap>(workspaceId, "GET", `${root}/bootstrap`));
        const [teamPage, channelPage] = await Promise.all([
          workspaceCall(workspaceId, "GET", `${root}/teams?limit=${pageLimit}`),
          workspaceCall(workspaceId, "GET", `${root}/channels?limit=${pageLimit}`),
        ]);
        if (overtaken()) {
          if (contextToken.current.context === "personal")
            await onSelectionChain(() => invoke("quorin_workspace_clear")).catch(() => undefined);
          return false;
        }
        const nextTeams = listReaders.teams<WorkspaceTeam>(teamPage);
        let nextChannels = listReaders.channels<WorkspaceChannel>(channelPage);
        const previous = activeRef.current;
        const open = activeChannelRef.current;
        const openHere = previous?.workspaceId === workspaceId && open !== null && open.workspaceId === workspaceId;
        if (openHere && !nextChannels.some((channel) => channel.channelId === open.channelId) && nextCursorOf(channelPage)) {
          // Opened from a later page: the first page cannot say it is gone, the channel itself can.
          const fresh = await workspaceCall(workspaceId, "GET", `${root}/channels/${encodeURIComponent(open.channelId)}`).catch(
            () => null,
          );
          if (overtaken()) return false;
          if (isRecord(fresh) && fresh.channelId === open.channelId) nextChannels = [...nextChannels, fresh as WorkspaceChannel];
        }
        const keepsOpenChannel = openHere && nextChannels.some((channel) => channel.channelId === open.channelId);
        channelToken.current = {
          version: channelToken.current.version + 1,
          workspaceId,
          channelId: keepsOpenChannel && open ? open.channelId : null,
        };
        setBootstrap(nextBootstrap);
        setTeams(nextTeams);
        setChannels(() => nextChannels);
        setListCursors({ teams: nextCursorOf(teamPage), channels: nextCursorOf(channelPage) });
        if (!keepsOpenChannel) {
          setActiveChannel(null);
          setMessages([]);
          setOlder(null);
        }
        if (previous?.workspaceId !== workspaceId) setSearchResults([]);
        setActiveWorkspace(workspace, nextBootstrap?.currentMembership?.membershipId ?? "");
        persist({ context: "workspace", workspaceId }, options);
        return true;
      } catch (failure) {
        if (overtaken()) return false;
        await onSelectionChain(() => invoke("quorin_workspace_clear")).catch(() => undefined);
        if (overtaken()) return false;
        setActiveWorkspace(null);
        setBootstrap(null);
        setError(failureText(failure));
        throw failure;
      } finally {
        if (!overtaken()) {
          selecting.current = null;
          setLoading(false);
        }
      }
    },
    [onSelectionChain, persist, setActiveChannel, setActiveWorkspace, setChannels, setOlder],
  );

  /**
   * The stored context returns once per user, with the first list that holds a workspace. It starts
   * while that list is applied, so the store is busy from the same render on and nobody else selects
   * before it has ended.
   */
  const restoreStoredContext = useCallback(
    (list: readonly WorkspaceSummary[]) => {
      const user = identity.current.userId;
      if (!user || list.length === 0 || restoredFor.current === user) return;
      restoredFor.current = user;
      // A workspace already open or being opened is the user's own choice.
      if (activeRef.current || selecting.current) return;
      const stored = readWorkspaceContext(user);
      if (stored?.context !== "workspace") return;
      const listed = list.find((w) => w.workspaceId === stored.workspaceId);
      if (listed) select(listed, { persist: false }).catch(() => undefined);
      else writeWorkspaceContext(user, { context: "personal" });
    },
    [select],
  );

  const refresh = useCallback(async () => {
    const started = identity.current;
    const epoch = listEpoch.current;
    if (!started.signedIn) {
      setWorkspaceList([]);
      setPendingInvitations([]);
      setCanCreateWorkspace(false);
      return;
    }
    setLoading(true);
    setError("");
    // The pages of one user's list: a change of user stops the reading.
    const binding = currentSessionBinding();
    try {
      const items: WorkspaceSummary[] = [];
      const invitations: WorkspaceInvitation[] = [];
      let last: WorkspaceListPage | null = null;
      let cursor: string | null = null;
      do {
        const path: string =
          cursor === null
            ? `${workspacesApiRoot}?limit=${pageLimit}`
            : `${workspacesApiRoot}?limit=${pageLimit}&cursor=${encodeURIComponent(cursor)}`;
        const page: WorkspaceListPage = (await identityCall<WorkspaceListPage>("GET", path, undefined, binding)) ?? ({} as WorkspaceListPage);
        last = page;
        items.push(...listReaders.workspaces<WorkspaceSummary>(page));
        if (page.capabilityEnabled !== false)
          invitations.push(...listReaders.pendingInvitations<WorkspaceInvitation>(page));
        cursor = typeof page.nextCursor === "string" && page.nextCursor !== "" ? page.nextCursor : null;
      } while (cursor !== null && items.length < workspaceListCap);
      if (identity.current !== started || listEpoch.current !== epoch) return;
      setWorkspaceList(items);
      setPendingInvitations(invitations);
      setCanCreateWorkspace(creationAllowed(last));
      const active = activeRef.current;
      if (active && !items.some((w) => w.workspaceId === active.workspaceId)) {
        setActiveWorkspace(null);
        setBootstrap(null);
      }
      restoreStoredContext(items);
    } catch (failure) {
      if (identity.current === started && !isSessionChanged(failure)) setError(failureText(failure));
    } finally {
      if (!selecting.current) setLoading(false);
    }
  }, [restoreStoredContext, setActiveWorkspace, setWorkspaceList]);

  const reloadActive = useCallback(async () => {
    const active = activeRef.current;
    if (!active) return;
    const started = identity.current;
    const epoch = listEpoch.current;
    const page = await identityCall<WorkspaceListPage>("GET", `${workspacesApiRoot}?limit=${pageLimit}`);
    if (identity.current !== started || listEpoch.current !== epoch) return;
    const items = listReaders.workspaces<WorkspaceSummary>(page);
    setWorkspaceList(items);
    setCanCreateWorkspace(creationAllowed(page));
    const listed = items.find((w) => w.workspaceId === active.workspaceId);
    if (listed) await select(listed, { persist: true });
    else usePersonal({ persist: true });
  }, [select, setWorkspaceList, usePersonal]);

  const create = useCallback(
    async (name: string) => {
      setLoading(true);
      setError("");
      let created: WorkspaceSummary;
      try {
        created = await createIds.send(name, (clientRequestId) =>
          identityCall<WorkspaceSummary>("POST", workspacesApiRoot, { name, clientRequestId }),
        );
      } catch (failure) {
        setLoading(false);
        setError(failureText(failure));
        throw failure;
      }
      listEpoch.current += 1;
      setWorkspaceList(replaceOrAppend(workspacesRef.current, created, (w) => w.workspaceId));
      return select(created, { persist: true });
    },
    [createIds, select, setWorkspaceList],
  );

  const activeOrFail = useCallback((): WorkspaceSummary => {
    const active = activeRef.current;
    if (!active) throw new Error(noActiveWorkspaceText);
    return active;
  }, []);

  const createTeam = useCallback(
    async (name: string, isPrivate: boolean) => {
      const { workspaceId } = activeOrFail();
      const team = await teamIds.send([workspaceId, name, isPrivate], (clientRequestId) =>
        workspaceCall<WorkspaceTeam>(workspaceId, "POST", `${workspacePath(workspaceId)}/teams`, {
          name,
          description: "",
          isPrivate,
          clientRequestId,
        }),
      );
      if (activeRef.current?.workspaceId === workspaceId) setTeams((list) => replaceOrAppend(list, team, (t) => t.teamId));
      return team;
    },
    [activeOrFail, teamIds],
  );

  const createChannel = useCallback(
    async (name: string, visibility: "public" | "private", teamId?: string | null, postingPolicy?: ChannelPostingPolicy | null) => {
      const { workspaceId } = activeOrFail();
      const body: Record<string, unknown> = { name, description: "", visibility, teamId: teamId ? teamId : null };
      if (postingPolicy) body.postingPolicy = postingPolicy;
      const channel = await channelIds.send([workspaceId, body], (clientRequestId) =>
        workspaceCall<WorkspaceChannel>(workspaceId, "POST", `${workspacePath(workspaceId)}/channels`, { ...body, clientRequestId }),
      );
      if (activeRef.current?.workspaceId === workspaceId)
        setChannels((list) => replaceOrAppend(list, channel, (c) => c.channelId));
      return channel;
    },
    [activeOrFail, channelIds, setChannels],
  );

  const openChannel = useCallback(
    async (channel: WorkspaceChannel) => {
      const active = activeRef.current;
      if (!active || channel.workspaceId !== active.workspaceId) return;
      const token: ChannelSelectionToken = {
        version: channelToken.current.version + 1,
        workspaceId: active.workspaceId,
        channelId: channel.channelId,
      };
      channelToken.current = token;
      const current = () => channelToken.current === token;
      const previous = activeChannelRef.current;
      setLoading(true);
      setError("");
      setActiveChannel(channel);
      // Reopening the open channel keeps the older pages the reader loaded.
      const reopened = previous?.channelId === channel.channelId && previous.workspaceId === channel.workspaceId;
      if (!reopened) {
        setMessages([]);
        setOlder(null);
        olderLoaded.current = false;
      }
      try {
        // The channel's cache at once, then the server's newest messages merged into it.
        await loadChannelMessagesWithCache<WorkspaceMessage>({
          store: offlineStoreRef.current,
          request: (method, path, body) => workspaceCall(active.workspaceId, method, path, body),
          workspaceId: active.workspaceId,
          channelId: channel.channelId,
          isCurrent: current,
          show: (list) => {
            if (current()) setMessages((shown) => (reopened ? mergeShownChannelMessages(shown, list) : list));
          },
          onCursor: (cursor) => {
            if (current() && !olderLoaded.current) setOlder(cursor);
          },
          setError: (text) => {
            if (current()) setError(text);
          },
        });
      } finally {
        if (current() && !selecting.current) setLoading(false);
      }
    },
    [setActiveChannel, setOlder],
  );

  /** The page of the open channel's messages before the oldest one shown, merged in. */
  const loadOlderMessages = useCallback(async () => {
    const token = channelToken.current;
    const { workspaceId, channelId } = token;
    const cursor = olderCursorRef.current;
    if (!workspaceId || !channelId || !cursor || loadingOlder.current) return;
    loadingOlder.current = true;
    setLoadingOlderMessages(true);
    try {
      const answer = await workspaceCall(
        workspaceId,
        "GET",
        `${channelMessagesPath(workspaceId, channelId)}?limit=${pageLimit}&cursor=${encodeURIComponent(cursor)}`,
      );
      if (channelToken.current !== token) return;
      olderLoaded.current = true;
      setMessages((shown) => mergeShownChannelMessages(shown, listReaders.channelMessages<WorkspaceMessage>(answer)));
      setOlder(followingCursor(answer, cursor));
    } catch (failure) {
      if (channelToken.current === token) setError(failureText(failure));
    } finally {
      loadingOlder.current = false;
      setLoadingOlderMessages(false);
    }
  }, [setOlder]);

  /** The next pages of teams and of channels of the active workspace, appended to the directory. */
  const loadMoreChannels = useCallback(async () => {
    const active = activeRef.current;
    const cursors = listCursorsRef.current;
    if (!active || loadingMoreChannels.current || (!cursors.teams && !cursors.channels)) return;
    const workspaceId = active.workspaceId;
    const version = contextToken.current.version;
    const root = workspacePath(workspaceId);
    const page = (kind: "teams" | "channels") => {
      const cursor = cursors[kind];
      return cursor ? workspaceCall(workspaceId, "GET", `${root}/${kind}?limit=${pageLimit}&cursor=${encodeURIComponent(cursor)}`) : null;
    };
    loadingMoreChannels.current = true;
    try {
      const [teamPage, channelPage] = await Promise.all([page("teams"), page("channels")]);
      if (contextToken.current.version !== version || activeRef.current?.workspaceId !== workspaceId) return;
      if (teamPage) setTeams((list) => appendById(list, listReaders.teams<WorkspaceTeam>(teamPage), (team) => team.teamId));
      if (channelPage) setChannels((list) => appendById(list, listReaders.channels<WorkspaceChannel>(channelPage), (channel) => channel.channelId));
      setListCursors({
        teams: teamPage ? followingCursor(teamPage, cursors.teams) : null,
        channels: channelPage ? followingCursor(channelPage, cursors.channels) : null,
      });
    } catch (failure) {
      if (contextToken.current.version === version) setError(failureText(failure));
    } finally {
      loadingMoreChannels.current = false;
    }
  }, [setChannels]);

  /**
   * The open channel's newest messages merged into those shown (and cached), quietly: no busy flag, no
   * error; for reconnect attempts while the realtime channel is down.
   */
  const catchUpMessages = useCallback(async () => {
    const token = channelToken.current;
    const { workspaceId, channelId } = token;
    if (!workspaceId || !channelId) return;
    let answer: unknown;
    try {
      answer = await workspaceCall(workspaceId, "GET", `${channelMessagesPath(workspaceId, channelId)}?limit=100`);
    } catch {
      return; // the next attempt reads again
    }
    if (channelToken.current !== token) return;
    const items = listReaders.channelMessages<WorkspaceMessage>(answer);
    const cached = cachedAfterMerge(messagesRef.current, items);
    setMessages((shown) => mergeShownChannelMessages(shown, items));
    try {
      offlineStoreRef.current?.saveMessages(workspaceId, channelId, cached);
    } catch {
      // a full storage only costs the offline copy
    }
  }, []);

  const refreshChannel = useCallback(async () => {
    const active = activeRef.current;
    const open = activeChannelRef.current;
    if (!active || !open) return;
    const token = channelToken.current;
    const seq = ++channelRefreshSeq.current;
    const applies = () => channelToken.current === token && channelRefreshSeq.current === seq;
    let answer: WorkspaceChannel;
    try {
      answer = await workspaceCall<WorkspaceChannel>(
        active.workspaceId,
        "GET",
        `${workspacePath(active.workspaceId)}/channels/${encodeURIComponent(open.channelId)}`,
      );
    } catch (failure) {
      if (applies()) throw failure;
      return;
    }
    if (!applies()) return;
    setActiveChannel(answer);
    setChannels((list) => list.map((c) => (c.channelId === answer.channelId ? answer : c)));
  }, [setActiveChannel, setChannels]);

  const updateChannelPostingPolicy = useCallback(
    async (channel: WorkspaceChannel, postingPolicy: ChannelPostingPolicy | null, clientRequestId: string) => {
      const active = activeRef.current;
      if (!active || channel.workspaceId !== active.workspaceId) throw new Error(contextChangedText);
      const token = channelToken.current;
      channelRefreshSeq.current += 1;
      const answer = await workspaceCall<WorkspaceChannel>(
        active.workspaceId,
        "PUT",
        `${workspacePath(active.workspaceId)}/channels/${encodeURIComponent(channel.channelId)}/posting-policy`,
        { postingPolicy, expectedUpdatedAtUtc: channel.updatedAtUtc, clientRequestId },
      );
      if (channelToken.current !== token) return answer;
      channelRefreshSeq.current += 1;
      setChannels((list) => list.map((c) => (c.channelId === answer.channelId ? answer : c)));
      if (activeChannelRef.current?.channelId === answer.channelId) setActiveChannel(answer);
      return answer;
    },
    [setActiveChannel, setChannels],
  );

  /** The open channel's path, or null without a workspace and an open channel. */
  const openChannelPath = useCallback((): { workspaceId: string; path: string } | null => {
    const active = activeRef.current;
    const open = activeChannelRef.current;
    if (!active || !open) return null;
    return {
      workspaceId: active.workspaceId,
      path: `${workspacePath(active.workspaceId)}/channels/${encodeURIComponent(open.channelId)}`,
    };
  }, []);

  const setMessagePin = useCallback(
    async (message: WorkspaceMessage, pinned: boolean) => {
      const target = openChannelPath();
      if (!target) return;
      const answer = await workspaceCall<WorkspaceMessage>(
        target.workspaceId,
        pinned ? "PUT" : "DELETE",
        `${target.path}/messages/${encodeURIComponent(message.messageId)}/pin`,
        { clientRequestId: randomRequestId() },
      );
      if (answer && typeof answer === "object")
        setMessages((list) => list.map((m) => (m.messageId === answer.messageId ? answer : m)));
    },
    [openChannelPath],
  );

  const addReaction = useCallback(
    async (message: WorkspaceMessage, emoji: string) => {
      const target = openChannelPath();
      if (!target) return;
      await workspaceCall(target.workspaceId, "PUT", `${target.path}/messages/${encodeURIComponent(message.messageId)}/reactions`, {
        emoji,
        clientRequestId: randomRequestId(),
      });
    },
    [openChannelPath],
  );

  const markRead = useCallback(
    async (message?: WorkspaceMessage | null) => {
      const target = openChannelPath();
      if (!target) return;
      await workspaceCall(target.workspaceId, "PUT", `${target.path}/read-state`, {
        lastReadMessageId: message ? message.messageId : null,
        clientRequestId: randomRequestId(),
      });
      const state = await workspaceCall(target.workspaceId, "GET", `${target.path}/read-state`);
      window.dispatchEvent(new CustomEvent(conversationReadStateEvent, { detail: state }));
    },
    [openChannelPath],
  );

  const search = useCallback(
    async (query: string) => {
      const seq = ++searchSeq.current;
      const version = contextToken.current.version;
      const trimmed = query.trim();
      if (trimmed.length < 2 || !native) {
        setSearchResults([]);
        return;
      }
      const active = activeRef.current;
      let path = `${workspacesApiRoot}/search/unified?q=${encodeURIComponent(query)}&limit=${pageLimit}`;
      if (active) path += `&workspaceId=${encodeURIComponent(active.workspaceId)}`;
      const answer = await identityCall("GET", path);
      if (searchSeq.current === seq && contextToken.current.version === version)
        setSearchResults(listReaders.searchResults<WorkspaceSearchResult>(answer));
    },
    [native],
  );

  const previewInvitation = useCallback(async (workspaceId: string, invitationId: string) => {
    const started = identity.current;
    const answer = await identityCall<WorkspaceInvitation>(
      "GET",
      `${workspacePath(workspaceId)}/invitations/${encodeURIComponent(invitationId)}/preview`,
    );
    if (identity.current !== started) throw new Error(identityChangedText);
    return answer;
  }, []);

  const acceptInvitation = useCallback(
    async (invitation: WorkspaceInvitation, clientRequestId?: string) => {
      const started = identity.current;
      const answer = await identityCall<{ workspaceId?: string; role?: string }>(
        "POST",
        `${workspacePath(invitation.workspaceId)}/invitations/${encodeURIComponent(invitation.invitationId)}/accept`,
        { clientRequestId: clientRequestId ?? randomRequestId() },
      );
      if (identity.current !== started) return;
      setPendingInvitations((list) => list.filter((i) => i.invitationId !== invitation.invitationId));
      const now = new Date().toISOString();
      const summary: WorkspaceSummary = {
        workspaceId: typeof answer?.workspaceId === "string" ? answer.workspaceId : invitation.workspaceId,
        role: typeof answer?.role === "string" ? answer.role : "",
        name: invitation.workspaceName,
        slug: "",
        createdAtUtc: now,
        updatedAtUtc: now,
      };
      listEpoch.current += 1;
      setWorkspaceList(replaceOrAppend(workspacesRef.current, summary, (w) => w.workspaceId));
      await select(summary, { persist: true });
    },
    [select, setWorkspaceList],
  );

  // Bound to the membership it was made for: a screen, loop or retry that holds it sends nothing once
  // another workspace, membership or user has come between.
  const workspaceRequest = useMemo(() => {
    const binding = requestBinding;
    const request = (<T,>(method: HttpMethod, path: string, body?: unknown): Promise<T> => {
      const workspaceId = binding?.workspace?.workspaceId;
      if (!binding || !workspaceId) return Promise.reject(new Error(noActiveWorkspaceText));
      if (typeof path !== "string" || !isPathOfWorkspace(path, workspaceId)) return Promise.reject(new Error(foreignPathText));
      return workspaceCall<T>(workspaceId, method, path, body, binding);
    }) as WorkspaceRequest;
    return Object.assign(request, { binding: binding ?? undefined });
  }, [requestBinding]);

  // Start, sign-in, sign-out and a change of user: personal mode, an empty list, then a fresh list.
  useEffect(() => {
    identity.current = { epoch: identity.current.epoch + 1, signedIn: signedIn && native, userId: signedIn ? userId : "" };
    restoredFor.current = null;
    setWorkspaceList([]);
    setPendingInvitations([]);
    setCanCreateWorkspace(false);
    usePersonal({ persist: false });
    if (signedIn && native) void refresh();
  }, [signedIn, native, userId, refresh, setWorkspaceList, usePersonal]);

  // The list follows the server while signed in and visible.
  useEffect(() => {
    if (!signedIn || !native) return;
    const run = () => {
      if (document.visibilityState === "visible") void refresh();
    };
    const timer = window.setInterval(run, listRefreshMs);
    window.addEventListener("focus", run);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", run);
    };
  }, [signedIn, native, refresh]);

  const activeWorkspaceId = activeWorkspace?.workspaceId ?? "";
  const activeChannelId = activeChannel?.channelId ?? "";

  // The open channel's record follows the server; losing access makes it read-only.
  useEffect(() => {
    if (!activeWorkspaceId || !activeChannelId) return;
    // The text a failed refresh showed: a later refresh that succeeds takes it away again.
    let failed = "";
    const run = () => {
      refreshChannel().then(() => {
        const shown = failed;
        failed = "";
        if (shown) setError((current) => (current === shown ? "" : current));
      }, (failure) => {
        failed = failureText(failure);
        setError(failed);
        const open = activeChannelRef.current;
        if (isAccessFailure(errorText(failure)) && open && open.channelId === activeChannelId)
          setActiveChannel({ ...open, permissions: { ...readOnlyPermissions } });
      });
    };
    run();
    const timer = window.setInterval(run, channelRefreshMs);
    window.addEventListener("focus", run);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", run);
    };
  }, [activeWorkspaceId, activeChannelId, refreshChannel, setActiveChannel]);

  // A new message in the open channel reopens it; while the realtime channel is down (no notice can
  // arrive) every reconnect attempt reads its messages again.
  useEffect(() => {
    if (!activeWorkspaceId || !activeChannelId) return;
    const reopen = () => {
      const open = activeChannelRef.current;
      if (open?.channelId === activeChannelId) void openChannel(open);
    };
    const stopNotices = subscribeWorkspaceRealtime(activeWorkspaceId, (event) => {
      if (event.type === "message.created" && event.channelId === activeChannelId) reopen();
    });
    const stopCatchUps = subscribeWorkspaceRealtimeCatchUp(activeWorkspaceId, () => void catchUpMessages());
    return () => {
      stopNotices();
      stopCatchUps();
    };
  }, [activeWorkspaceId, activeChannelId, openChannel, catchUpMessages]);

  // The realtime session follows the membership: another one starts it anew.
  const realtimeCall = useCallback(
    <T,>(workspaceId: string, method: string, path: string, body?: unknown) =>
      workspaceCall<T>(workspaceId, method, path, body, requestBinding ?? undefined),
    [requestBinding],
  );
  useWorkspaceRealtime(activeWorkspaceId, native, realtimeCall);

  const channelOutbox = useChannelOutbox<WorkspaceMessage>({
    userId: signedIn ? userId : "",
    activeWorkspaceId: activeWorkspace?.workspaceId ?? null,
    activeChannelId: activeChannel?.channelId ?? null,
    bootstrap,
    request: workspaceRequest,
    messages,
    setMessages,
    setError,
  });
  offlineStoreRef.current = channelOutbox.offlineStore;
  const { outbox, sendMessage, retryMessage, discardMessage } = channelOutbox;

  const value = useMemo<WorkspaceContextValue>(
    () => ({
      workspaces,
      pendingInvitations,
      canCreateWorkspace,
      activeWorkspace,
      bootstrap,
      loading,
      error,
      teams,
      channels,
      activeChannel,
      messages,
      searchResults,
      outbox,
      sendMessage,
      retryMessage,
      discardMessage,
      refresh,
      reloadActive,
      select,
      usePersonal,
      create,
      createTeam,
      createChannel,
      openChannel,
      refreshChannel,
      updateChannelPostingPolicy,
      setMessagePin,
      addReaction,
      markRead,
      search,
      previewInvitation,
      acceptInvitation,
      workspaceRequest,
      moreChannels: listCursors.teams !== null || listCursors.channels !== null,
      loadMoreChannels,
      olderMessages: olderCursor !== null,
      loadingOlderMessages,
      loadOlderMessages,
    }),
    [
      workspaces,
      pendingInvitations,
      canCreateWorkspace,
      activeWorkspace,
      bootstrap,
      loading,
      error,
      teams,
      channels,
      activeChannel,
      messages,
      searchResults,
      outbox,
      sendMessage,
      retryMessage,
      discardMessage,
      refresh,
      reloadActive,
      select,
      usePersonal,
      create,
      createTeam,
      createChannel,
      openChannel,
      refreshChannel,
      updateChannelPostingPolicy,
      setMessagePin,
      addReaction,
      markRead,
      search,
      previewInvitation,
      acceptInvitation,
      workspaceRequest,
      listCursors,
      loadMoreChannels,
      olderCursor,
      loadingOlderMessages,
      loadOlderMessages,
    ],
  );

  return <WorkspaceContext.Provider value={value}>{children}</WorkspaceContext.Provider>;
}
