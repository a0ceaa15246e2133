// Desktop notifications of every listed workspace, and the active workspace's unread count for the frame.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocale } from "../i18n/locale";
import { readNotificationPermission } from "../settings/permission";
import { useDesktopAuth } from "../signin/DesktopAuthProvider";
import { useWorkspaces } from "../workspace/WorkspaceProvider";
import {
  createNotificationReader,
  notificationPollMs,
  probeNotificationMembership,
  startNotificationPoller,
  type NotificationReader,
} from "./nativeNotifier";

export function NativeWorkspaceNotifier({ onUnreadChange }: { onUnreadChange: (count: number) => void }) {
  const { authenticated, session, native } = useDesktopAuth();
  const { workspaces, activeWorkspace } = useWorkspaces();
  const [counts, setCounts] = useState<Record<string, number>>({});
  const userId = authenticated ? session?.userId || "" : "";

  const report = useCallback((countKey: string, count: number) => {
    setCounts((current) => (current[countKey] === count ? current : { ...current, [countKey]: count }));
  }, []);

  const activeKey = userId && activeWorkspace ? `${userId}:${activeWorkspace.workspaceId}` : "";
  const count = activeKey ? counts[activeKey] ?? 0 : 0;
  useEffect(() => onUnreadChange(count), [count, onUnreadChange]);

  if (!userId) return null;
  return (
    <>
      {workspaces.map((workspace) => (
        <WorkspaceNotificationScope
          key={`${userId}:${workspace.workspaceId}`}
          workspaceId={workspace.workspaceId}
          workspaceName={workspace.name ?? ""}
          userId={userId}
          native={native}
          onUnread={report}
        />
      ))}
    </>
  );
}

interface ScopeProps {
  workspaceId: string;
  workspaceName: string;
  userId: string;
  native: boolean;
  onUnread: (countKey: string, count: number) => void;
}

/** Finds the member's current membership in one workspace, again every 30 s and when back online. */
function WorkspaceNotificationScope({ workspaceId, workspaceName, userId, native, onUnread }: ScopeProps) {
  const countKey = `${userId}:${workspaceId}`;
  const [membership, setMembership] = useState<{ membershipId: string; signal: AbortSignal } | null>(null);

  useEffect(() => {
    const stop = new AbortController();
    let probing = false;
    const probe = () => {
      if (probing || stop.signal.aborted) return;
      probing = true;
      probeNotificationMembership(workspaceId, userId, stop.signal).then(
        (membershipId) => {
          probing = false;
          if (stop.signal.aborted) return;
          setMembership((current) => (current?.membershipId === membershipId ? current : { membershipId, signal: stop.signal }));
        },
        () => {
          probing = false;
          if (stop.signal.aborted) return;
          setMembership(null);
          onUnread(countKey, 0);
        },
      );
    };
    probe();
    const timer = window.setInterval(probe, notificationPollMs);
    window.addEventListener("online", probe);
    return () => {
      stop.abort();
      window.clearInterval(timer);
      window.removeEventListener("online", probe);
    };
  }, [workspaceId, userId, countKey, onUnread]);

  const request = useMemo(
    () => (membership ? createNotificationReader(workspaceId, userId, membership.membershipId, membership.signal) : null),
    [membership, workspaceId, userId],
  );
  if (!membership || !request) return null;
  return (
    <WorkspaceNotificationPoller
      workspaceId={workspaceId}
      workspaceName={workspaceName}
      membershipId={membership.membershipId}
      request={request}
      native={native}
      onUnread={(count) => onUnread(countKey, count)}
    />
  );
}

interface PollerProps {
  workspaceId: string;
  workspaceName: string;
  membershipId: string;
  request: NotificationReader;
  native: boolean;
  onUnread: (count: number) => void;
}

/** Runs the passes of one workspace membership while mounted. */
export function WorkspaceNotificationPoller(props: PollerProps) {
  const { languageTag } = useLocale();
  const latest = useRef({ ...props, languageTag });
  latest.current = { ...props, languageTag };
  const { workspaceId, membershipId, request } = props;

  useEffect(() => {
    const poller = startNotificationPoller({
      workspaceId,
      membershipId,
      request,
      workspaceName: () => latest.current.workspaceName,
      languageTag: () => latest.current.languageTag,
      onUnread: (count) => latest.current.onUnread(count),
      permission: () => readNotificationPermission(latest.current.native),
    });
    return () => poller.close();
  }, [workspaceId, membershipId, request]);
  return null;
}
