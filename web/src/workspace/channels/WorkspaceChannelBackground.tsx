// The channel pane's work while the workspace shell is mounted: unread counts of the channels in view, the
// attachable files, the open channel's typing list and the member's own typing state.
import { useCallback, useEffect, useRef } from "react";
import { listReaders } from "../../api/readers";
import type { WorkspaceAreaProps } from "../areaProps";
import { workspacePath } from "../ids";
import { useUnreadCounts } from "../readState";
import { subscribeWorkspaceRealtime } from "../realtime";
import { useWorkspaces } from "../WorkspaceProvider";
import { usePaneMemory, usePaneState, type TypingEntry, type WorkspaceFileRecord } from "./paneMemory";

const typingReadMs = 3000;
const typingWriteDelayMs = 450;

export function channelRealtimeSubscription(workspaceId: string, listener: (channelId: string) => void): () => void {
  return subscribeWorkspaceRealtime(workspaceId, (event) => {
    if (event.type === "message.created" && event.channelId) listener(event.channelId);
  });
}

export function WorkspaceChannelBackground({ workspaceId }: Pick<WorkspaceAreaProps, "workspaceId">) {
  const { bootstrap, activeChannel, workspaceRequest } = useWorkspaces();
  const memory = usePaneMemory(workspaceId);
  const { draft } = usePaneState(memory);
  const requestRef = useRef(workspaceRequest);
  requestRef.current = workspaceRequest;
  const request = useCallback<typeof workspaceRequest>((method, path, body) => requestRef.current(method, path, body), []);
  const membershipId = bootstrap?.currentMembership.membershipId ?? "";

  const { channelsInView } = usePaneState(memory);
  const unread = useUnreadCounts(
    `${workspacePath(workspaceId)}/channels`,
    workspaceId,
    membershipId,
    channelsInView,
    request,
    channelRealtimeSubscription,
  );
  const unreadKey = JSON.stringify(unread);
  useEffect(() => {
    memory.set({ unread: JSON.parse(unreadKey) });
  }, [memory, unreadKey]);

  // The attachable files, once per workspace; a failure leaves none.
  useEffect(() => {
    let live = true;
    request("GET", `${workspacePath(workspaceId)}/files?limit=100`).then(
      (answer) => {
        if (!live) return;
        const loaded = listReaders.channelFiles<WorkspaceFileRecord>(answer);
        // Files uploaded meanwhile stay in front.
        memory.set((state) => ({ files: [...state.files, ...loaded.filter((file) => !state.files.some((f) => f.fileId === file.fileId))] }));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [workspaceId, memory, request]);

  // The typing list of the open channel, read again whenever its record is replaced.
  const channelId = activeChannel && activeChannel.workspaceId === workspaceId ? activeChannel.channelId : null;
  const typingPath = channelId ? `${workspacePath(workspaceId)}/activity/channels/${encodeURIComponent(channelId)}/typing` : null;
  useEffect(() => {
    if (!typingPath || !channelId) {
      memory.set({ typing: [] });
      return;
    }
    let live = true;
    const read = () =>
      void request("GET", typingPath).then(
        (answer) => live && memory.set({ typing: listReaders.typing<TypingEntry>(answer) }),
        () => live && memory.set({ typing: [] }),
      );
    read();
    const timer = window.setInterval(read, typingReadMs);
    const unsubscribe = subscribeWorkspaceRealtime(workspaceId, (event) => {
      if (event.type === "typing.changed" && event.channelId === channelId) read();
    });
    return () => {
      live = false;
      window.clearInterval(timer);
      unsubscribe();
      memory.set({ typing: [] });
    };
  }, [typingPath, channelId, workspaceId, memory, request, activeChannel]);

  // Own typing state, 450 ms after the last change of the draft or of the open channel's record.
  const typing = draft.trim() !== "";
  const draftRef = useRef(typing);
  draftRef.current = typing;
  useEffect(() => {
    if (!typingPath) return;
    const timer = window.setTimeout(() => {
      void request("PUT", typingPath, { isTyping: draftRef.current }).catch(() => undefined);
    }, typingWriteDelayMs);
    return () => window.clearTimeout(timer);
  }, [typingPath, draft, activeChannel, request]);

  return null;
}
