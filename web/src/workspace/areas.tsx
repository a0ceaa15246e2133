// Which component shows each area of the workspace shell. An area without an entry shows its name only.
// Each area adds its own line here.
import type { ComponentType } from "react";
import type { WorkspaceAreaProps, WorkspaceShellBackgroundProps } from "./areaProps";
import type { WorkspaceAreaId } from "./navigation";
import { WorkspaceActivityDashboard } from "./WorkspaceActivityDashboard";
import { WorkspaceMeetings } from "../meetings/WorkspaceMeetings";

export const workspaceAreaComponents: Partial<Record<WorkspaceAreaId, ComponentType<WorkspaceAreaProps>>> = {
  activity: WorkspaceActivityDashboard,
  meetings: WorkspaceMeetings,
};

/** Work that runs whenever the shell is mounted, whatever the area (the channel pane's unread counts …). */
export const workspaceShellBackground: ComponentType<WorkspaceShellBackgroundProps>[] = [];
