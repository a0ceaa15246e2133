// Panels that workspace screens embed, filled in by the area composition above (app/workspaceAreas.tsx).
import type { ComponentType } from "react";
import type { WorkspaceChannel } from "./types";

export const workspacePanels: {
  /** Time-limited access of local tools; the activity area mounts it per workspace and membership. */
  automationGrants?: ComponentType;
  /** The notification preference of one channel or conversation (a bell button and its dialog). */
  conversationNotificationDialog?: ComponentType<{ channelId: string; name: string }>;
  /** The meetings of a channel (its "Meetings" view), or the meetings area with one highlighted. */
  meetings?: ComponentType<{ highlightedMeetingId?: string | null; channelContext?: WorkspaceChannel }>;
} = {};
