// Which component shows each area of the workspace shell, and the shell with them. An area without an
// entry shows its name only. Each area adds its own line here.
import type { ComponentType } from "react";
import type { WorkspaceAreaProps, WorkspaceShellBackgroundProps } from "../workspace/areaProps";
import type { WorkspaceAreaId } from "../workspace/navigation";
import { WorkspaceAdministration } from "../workspace/admin/WorkspaceAdministration";
import { WorkspaceFiles } from "../workspace/files/WorkspaceFiles";
import { WorkspaceActivityDashboard } from "../workspace/WorkspaceActivityDashboard";
import { WorkspaceChannelBackground } from "../workspace/channels/WorkspaceChannelBackground";
import { WorkspaceChannelPane } from "../workspace/channels/WorkspaceChannelPane";
import { WorkspaceConversations } from "../workspace/conversations/WorkspaceConversations";
import { WorkspaceMeetings } from "../meetings/WorkspaceMeetings";
import { WorkspaceNotificationsArea } from "../notifications/WorkspaceNotificationInbox";
import { ConversationNotificationDialog } from "../notifications/ConversationNotificationDialog";
import { WorkspaceAutomationGrants } from "../automation/WorkspaceAutomationGrants";
import { WorkspaceCalendar } from "../calendar/WorkspaceCalendar";
import { meetingRoomView } from "../meetings/room";
import { WorkspaceMeetingRoom } from "../meetings/room/WorkspaceMeetingRoom";
import { WorkspaceTasks } from "../tasks/WorkspaceTasks";
import { workspacePanels } from "../workspace/panels";
import { WorkspaceShellFrame, type WorkspaceShellProps } from "../workspace/WorkspaceShell";

export const workspaceAreaComponents: Partial<Record<WorkspaceAreaId, ComponentType<WorkspaceAreaProps>>> = {
  activity: WorkspaceActivityDashboard,
  chats: WorkspaceConversations,
  files: WorkspaceFiles,
  admin: WorkspaceAdministration,
  channels: WorkspaceChannelPane,
  teams: WorkspaceChannelPane,
  meetings: WorkspaceMeetings,
  notifications: WorkspaceNotificationsArea,
  calendar: WorkspaceCalendar,
  tasks: WorkspaceTasks,
};

// A channel's "Meetings" view shows the same area for that channel.
workspacePanels.meetings = WorkspaceMeetings;
// The bell of a channel or conversation.
workspacePanels.conversationNotificationDialog = ConversationNotificationDialog;
// The activity dashboard shows local tool access at its top.
workspacePanels.automationGrants = WorkspaceAutomationGrants;
// A held join authority opens the meeting room over the area.
meetingRoomView.component = WorkspaceMeetingRoom;

/** Work that runs whenever the shell is mounted, whatever the area (the channel pane's unread counts …). */
export const workspaceShellBackground: ComponentType<WorkspaceShellBackgroundProps>[] = [WorkspaceChannelBackground];

/** The workspace shell showing the areas above. */
export function WorkspaceShell(props: WorkspaceShellProps) {
  return <WorkspaceShellFrame {...props} areas={workspaceAreaComponents} background={workspaceShellBackground} />;
}
