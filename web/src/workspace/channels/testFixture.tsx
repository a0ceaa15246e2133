// A signed-in store on the fake shell with one workspace, routed to a small in-memory workspace API,
// and the channel pane mounted as the shell mounts it.
import { act, render, waitFor } from "@testing-library/react";
import type { ComponentType } from "react";
import { expect } from "vitest";
import { installFakeShell, Rejection, type FakeShell } from "../../test/fakeShell";
import { signedInAnswer } from "../../test/renderApp";
import { DesktopAuthProvider } from "../../signin/DesktopAuthProvider";
import type { WorkspaceAreaProps } from "../areaProps";
import type { WorkspaceBootstrap, WorkspaceChannel, WorkspaceMembership, WorkspaceMessage, WorkspaceSummary } from "../types";
import { useWorkspaces, WorkspaceProvider, type WorkspaceContextValue } from "../WorkspaceProvider";
import { WorkspaceChannelBackground } from "./WorkspaceChannelBackground";
import { WorkspaceChannelPane } from "./WorkspaceChannelPane";

export const workspace: WorkspaceSummary = {
  workspaceId: "ws-1",
  name: "Acme",
  slug: "acme",
  role: "member",
  createdAtUtc: "2026-01-01T00:00:00Z",
  updatedAtUtc: "2026-01-01T00:00:00Z",
};

export function member(membershipId: string, extra: Partial<WorkspaceMembership> = {}): WorkspaceMembership {
  return { membershipId, workspaceId: "ws-1", userId: `user-${membershipId}`, displayName: `Name ${membershipId}`, role: "member", status: "active", authorizationVersion: 1, ...extra };
}

export function channel(extra: Partial<WorkspaceChannel> = {}): WorkspaceChannel {
  return {
    channelId: "ch-1",
    workspaceId: "ws-1",
    teamId: "t-1",
    name: "allgemein",
    description: "",
    visibility: "public",
    kind: "channel",
    postingPolicy: null,
    createdByMembershipId: "m-other",
    updatedAtUtc: "2026-01-01T00:00:00Z",
    ...extra,
  };
}

export function message(messageId: string, extra: Partial<WorkspaceMessage> = {}): WorkspaceMessage {
  return {
    messageId,
    workspaceId: "ws-1",
    channelId: "ch-1",
    parentMessageId: null,
    senderMembershipId: "m-other",
    text: `Text ${messageId}`,
    version: 1,
    createdAtUtc: "2026-01-02T10:00:00Z",
    updatedAtUtc: "2026-01-02T10:00:00Z",
    isDeleted: false,
    isPinned: false,
    ...extra,
  };
}

export interface Sent {
  method: string;
  path: string;
  body?: Record<string, unknown>;
}

export type Route = (sent: Sent) => unknown;

export interface FakeApi {
  shell: FakeShell;
  sent: Sent[];
  routes: Map<string, Route>;
  of(method: string, path: string): Sent[];
}

const base = "/api/workspaces/v1/ws-1";

export function fakeWorkspaceApi(options: { me?: WorkspaceMembership; members?: WorkspaceMembership[]; channels?: WorkspaceChannel[]; messages?: WorkspaceMessage[]; capabilities?: string[] } = {}): FakeApi {
  const me = options.me ?? member("m-1", { userId: "u1", displayName: "Anna" });
  const bootstrap: WorkspaceBootstrap = {
    workspace,
    currentMembership: me,
    members: [me, member("m-other", { displayName: "Ben" }), ...(options.members ?? [])],
    capabilities: options.capabilities ?? [],
    serverTimeUtc: "2026-01-02T10:00:00Z",
  };
  const channels = options.channels ?? [channel()];
  const sent: Sent[] = [];
  const routes = new Map<string, Route>([
    ["GET /bootstrap", () => bootstrap],
    ["GET /teams", () => ({ items: [{ teamId: "t-1", name: "Team Eins", isDefault: true }] })],
    ["GET /channels", () => ({ items: channels })],
    ["GET /channels/ch-1", () => channels[0]],
    ["GET /channels/ch-1/messages", () => ({ items: options.messages ?? [] })],
    ["POST /channels/ch-1/messages", (s) => message(`srv-${s.body?.clientRequestId}`, { text: String(s.body?.text), senderMembershipId: me.membershipId, createdAtUtc: new Date().toISOString() })],
    ["GET /channels/ch-1/read-state", () => ({ workspaceId: "ws-1", channelId: "ch-1", membershipId: me.membershipId, unreadCount: 0, lastReadMessageId: null, lastReadAtUtc: null })],
    ["PUT /channels/ch-1/read-state", () => null],
    ["GET /activity/channels/ch-1/typing", () => ({ items: [] })],
    ["PUT /activity/channels/ch-1/typing", () => null],
    ["GET /files", () => ({ items: [] })],
    ["POST /realtime-session", () => new Rejection("[workspace-http-status:503] no realtime here")],
  ]);
  const answer = (args: Record<string, unknown> | undefined) => {
    const request = args?.request as Sent;
    sent.push(request);
    const path = request.path.startsWith(base) ? request.path.slice(base.length).split("?")[0] : request.path;
    const route = routes.get(`${request.method} ${path}`);
    if (route) return route(request);
    if (request.method === "GET" && path.endsWith("/reactions")) return [];
    if (request.method === "GET" && path.endsWith("/read-state")) {
      const id = decodeURIComponent(path.split("/")[2]);
      return { workspaceId: "ws-1", channelId: id, membershipId: me.membershipId, unreadCount: 0, lastReadMessageId: null, lastReadAtUtc: null };
    }
    return new Rejection(`[workspace-http-status:404] no route ${request.method} ${path}`);
  };
  const shell = installFakeShell({
    auth_status: signedInAnswer,
    quorin_workspace_identity_request: { items: [workspace], canCreate: true },
    quorin_workspace_select: null,
    quorin_workspace_clear: null,
    quorin_workspace_request: answer,
  } as never);
  return {
    shell,
    sent,
    routes,
    of: (method, path) => sent.filter((s) => s.method === method && s.path.split("?")[0] === base + path),
  };
}

export const store: { current: WorkspaceContextValue | null } = { current: null };

export interface PaneHarnessProps {
  area?: string;
  channelTarget?: WorkspaceAreaProps["channelTarget"];
  conversationTarget?: WorkspaceAreaProps["conversationTarget"];
  onLinkedMessageClosed?: () => void;
  presence?: WorkspaceAreaProps["presence"];
  onAreaChange?: (area: string) => void;
  /** Another area in place of the channel pane and its background work. */
  Area?: ComponentType<WorkspaceAreaProps>;
}

function Harness({
  area = "channels",
  channelTarget = null,
  conversationTarget = null,
  onLinkedMessageClosed = () => undefined,
  presence = [],
  onAreaChange = () => undefined,
  Area,
}: PaneHarnessProps) {
  const value = useWorkspaces();
  store.current = value;
  if (!value.activeWorkspace) return null;
  const props: WorkspaceAreaProps = {
    workspaceId: value.activeWorkspace.workspaceId,
    area: area as WorkspaceAreaProps["area"],
    onAreaChange,
    onNavigate: () => undefined,
    channelTarget,
    onChannelTargetClosed: () => undefined,
    conversationTarget,
    onLinkedMessageClosed,
    highlightedMeetingId: null,
    highlightedFileId: null,
    highlightedTaskId: null,
    presence,
  };
  if (Area) return <Area {...props} />;
  return (
    <>
      <WorkspaceChannelPane {...props} />
      <WorkspaceChannelBackground {...props} />
    </>
  );
}

/** Signs in, selects the workspace and opens its first channel. */
export async function mountPane(props: PaneHarnessProps = {}, { open = true } = {}) {
  const tree = (next: PaneHarnessProps) => (
    <DesktopAuthProvider>
      <WorkspaceProvider>
        <Harness {...next} />
      </WorkspaceProvider>
    </DesktopAuthProvider>
  );
  const view = render(tree(props));
  await waitFor(() => expect(store.current?.workspaces).toHaveLength(1));
  await act(async () => {
    await store.current!.select(workspace, { persist: false });
  });
  if (open) {
    await act(async () => {
      await store.current!.openChannel(store.current!.channels[0]);
    });
  }
  return { ...view, rerenderWith: (next: PaneHarnessProps) => view.rerender(tree(next)) };
}

export function setOnline(online: boolean) {
  Object.defineProperty(navigator, "onLine", { configurable: true, get: () => online });
  window.dispatchEvent(new Event(online ? "online" : "offline"));
}
