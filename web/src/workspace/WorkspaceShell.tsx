// The main surface while a workspace is active: one area under a common header, navigation targets,
// presence, and an error boundary around the area. The areas come from the application root.
import { ShieldCheck } from "lucide-react";
import { useEffect, useRef, useState, type ComponentType } from "react";
import { listReaders } from "../api/readers";
import { useLocale } from "../i18n/locale";
import type { NavigationRequest } from "../links/navigation";
import type { WorkspaceAreaProps, WorkspaceShellBackgroundProps } from "./areaProps";
import { FeatureErrorBoundary } from "../ui/FeatureErrorBoundary";
import { roleLabel } from "./members";
import { displayText, workspacePath } from "./ids";
import { isWorkspaceAreaId, workspaceAreaForTarget, workspaceAreaInfo, type WorkspaceAreaId } from "./navigation";
import { subscribeWorkspaceRealtime } from "./realtime";
import type { WorkspaceChannel, WorkspacePresenceEntry } from "./types";
import { WorkspaceCreatePage } from "./WorkspaceCreatePage";
import { WorkspaceNamedPanel } from "./WorkspaceNamedPanel";
import { useWorkspaces, workspaceCall } from "./WorkspaceProvider";
import "./workspace.css";

export const linkedConversationUnavailableText = "The linked conversation is unavailable.";
const presenceWriteMs = 45_000;
const presenceReadMs = 20_000;

export interface WorkspaceShellProps {
  area: string;
  onAreaChange: (area: string) => void;
  navigationRequest: NavigationRequest | null;
  onNavigationHandled: (id: string) => void;
  onNavigate: (request: NavigationRequest) => void;
}

export interface WorkspaceShellFrameProps extends WorkspaceShellProps {
  /** Which component shows each area. An area without an entry shows its name only. */
  areas: Partial<Record<WorkspaceAreaId, ComponentType<WorkspaceAreaProps>>>;
  /** Work that runs whenever the shell is mounted, whatever the area. */
  background: ComponentType<WorkspaceShellBackgroundProps>[];
}

function presenceItems(answer: unknown): WorkspacePresenceEntry[] {
  return listReaders.presence<WorkspacePresenceEntry>(answer).filter((entry) => typeof entry.availability === "string");
}

/** Keeps the user's presence in the workspace and reads everyone's. */
function useWorkspacePresence(workspaceId: string): WorkspacePresenceEntry[] {
  const { workspaceRequest } = useWorkspaces();
  const [presence, setPresence] = useState<WorkspacePresenceEntry[]>([]);
  useEffect(() => {
    if (!workspaceId) return;
    const path = `${workspacePath(workspaceId)}/activity/presence`;
    let live = true;
    const write = () => void workspaceRequest("PUT", path, { availability: "online" }).catch(() => undefined);
    const read = () =>
      void workspaceRequest("GET", path).then(
        (answer) => live && setPresence(presenceItems(answer)),
        () => live && setPresence([]),
      );
    write();
    read();
    const writer = window.setInterval(write, presenceWriteMs);
    const reader = window.setInterval(read, presenceReadMs);
    const unsubscribe = subscribeWorkspaceRealtime(workspaceId, (event) => {
      if (event.type === "presence.changed") read();
    });
    return () => {
      live = false;
      window.clearInterval(writer);
      window.clearInterval(reader);
      unsubscribe();
      // The workspace may no longer be active here; the path is its own.
      workspaceCall(workspaceId, "PUT", path, { availability: "offline" }).catch(() => undefined);
    };
  }, [workspaceId, workspaceRequest]);
  return presence;
}

export function WorkspaceShellFrame({ area, onAreaChange, navigationRequest, onNavigationHandled, onNavigate, areas, background }: WorkspaceShellFrameProps) {
  const { activeWorkspace, canCreateWorkspace } = useWorkspaces();
  if (!activeWorkspace) return canCreateWorkspace ? <WorkspaceCreatePage /> : null;
  return (
    <ActiveWorkspaceShell
      key={activeWorkspace.workspaceId}
      area={area}
      onAreaChange={onAreaChange}
      navigationRequest={navigationRequest}
      onNavigationHandled={onNavigationHandled}
      onNavigate={onNavigate}
      areas={areas}
      background={background}
    />
  );
}

function ActiveWorkspaceShell({
  area: requestedArea,
  onAreaChange,
  navigationRequest,
  onNavigationHandled,
  onNavigate,
  areas,
  background,
}: WorkspaceShellFrameProps) {
  const { t } = useLocale();
  const { activeWorkspace, bootstrap, channels, loading, error, openChannel, workspaceRequest } = useWorkspaces();
  const workspace = activeWorkspace!;
  const workspaceId = workspace.workspaceId;
  const area: WorkspaceAreaId = isWorkspaceAreaId(requestedArea) ? requestedArea : "activity";
  const info = workspaceAreaInfo(area);
  const Icon = info.icon;
  const presence = useWorkspacePresence(workspaceId);

  const [navigationError, setNavigationError] = useState("");
  const [channelTarget, setChannelTarget] = useState<NavigationRequest | null>(null);
  const [conversationTarget, setConversationTarget] = useState<NavigationRequest | null>(null);
  const [highlightedMeetingId, setHighlightedMeetingId] = useState<string | null>(null);
  const [highlightedFileId, setHighlightedFileId] = useState<string | null>(null);
  const [highlightedTaskId, setHighlightedTaskId] = useState<string | null>(null);
  const followed = useRef(new Set<string>());

  useEffect(() => {
    const request = navigationRequest;
    if (!request || request.workspaceId !== workspaceId || followed.current.has(request.id)) return;
    setNavigationError("");
    const handled = () => {
      followed.current.add(request.id);
      onNavigationHandled(request.id);
    };
    const entityId = request.workspaceEntityId ?? null;
    switch (request.workspaceArea) {
      case "channel": {
        setChannelTarget(request);
        onAreaChange("channels");
        const listed = entityId ? channels.find((channel) => channel.channelId === entityId) : undefined;
        if (listed || !entityId) {
          if (listed) void openChannel(listed);
          handled();
          return;
        }
        let current = true;
        workspaceRequest<WorkspaceChannel>("GET", `${workspacePath(workspaceId)}/channels/${encodeURIComponent(entityId)}`)
          .then((answer) => {
            if (!current) return;
            if (!answer || answer.workspaceId !== request.workspaceId || answer.channelId !== entityId)
              throw new Error(linkedConversationUnavailableText);
            if (answer.kind === "direct" || answer.kind === "group") {
              setConversationTarget({ ...request, workspaceArea: "conversation" });
              onAreaChange("chats");
            } else if (answer.kind === "channel") {
              void openChannel(answer);
            } else {
              throw new Error(linkedConversationUnavailableText);
            }
          })
          .catch((failure) => {
            if (current) setNavigationError(displayText(failure));
          })
          .finally(() => {
            if (current) handled();
          });
        return () => {
          current = false;
        };
      }
      case "conversation":
        setConversationTarget(request);
        onAreaChange("chats");
        break;
      case "meeting":
        setHighlightedMeetingId(entityId);
        onAreaChange("meetings");
        break;
      case "file":
        setHighlightedFileId(entityId);
        onAreaChange("files");
        break;
      case "task":
        setHighlightedTaskId(entityId);
        onAreaChange("tasks");
        break;
      default:
        onAreaChange(workspaceAreaForTarget(request.workspaceArea));
    }
    handled();
  }, [navigationRequest, workspaceId, channels, onAreaChange, onNavigationHandled, openChannel, workspaceRequest]);

  const areaProps: WorkspaceAreaProps = {
    workspaceId,
    area,
    onAreaChange,
    onNavigate,
    channelTarget,
    onChannelTargetClosed: () => setChannelTarget(null),
    conversationTarget,
    onLinkedMessageClosed: () => setConversationTarget(null),
    highlightedMeetingId,
    onHighlightMeeting: setHighlightedMeetingId,
    onNavigationError: setNavigationError,
    highlightedFileId,
    highlightedTaskId,
    presence,
  };
  const AreaComponent = areas[area];
  const label = t(...info.label);
  const memberKey = `${workspaceId}:${bootstrap?.currentMembership?.userId ?? ""}:${bootstrap?.currentMembership?.membershipId ?? ""}`;

  return (
    <section className="workspace-shell" data-workspace-id={workspaceId} data-workspace-area={area} aria-label={label}>
      <header className="workspace-header">
        <Icon size={20} aria-hidden="true" className="workspace-header-icon" />
        <div className="workspace-header-titles">
          <h1>{label}</h1>
          <p>{workspace.name}</p>
        </div>
        <span className="workspace-role">
          <ShieldCheck size={15} aria-hidden="true" />
          {roleLabel(t, workspace.role)}
        </span>
      </header>
      {error ? (
        <p className="workspace-alert" role="alert">
          {error}
        </p>
      ) : null}
      {navigationError ? (
        <p className="workspace-alert" role="alert">
          {navigationError}
        </p>
      ) : null}
      <div className="workspace-content" aria-busy={loading}>
        <FeatureErrorBoundary
          resetKey={`${workspaceId}:${area}`}
          title={t(
            "Dieser Bereich konnte nicht angezeigt werden.",
            "This area could not be shown.",
            "No se pudo mostrar esta área.",
          )}
          message={t(
            "Deine Daten sind unverändert. Versuche, den Bereich erneut zu laden.",
            "Your data is unchanged. Try loading the area again.",
            "Tus datos no han cambiado. Intenta cargar el área de nuevo.",
          )}
          retryLabel={t("Erneut versuchen", "Try again", "Reintentar")}
        >
          {AreaComponent ? (
            <AreaComponent key={memberKey} {...areaProps} />
          ) : (
            <WorkspaceNamedPanel name={label} testId={`workspace-area-${area}`} />
          )}
        </FeatureErrorBoundary>
      </div>
      <div hidden>
        {background.map((Background, index) => (
          <FeatureErrorBoundary key={index} resetKey={memberKey}>
            <Background {...areaProps} />
          </FeatureErrorBoundary>
        ))}
      </div>
    </section>
  );
}
