// What the shell hands every area it mounts.
import type { NavigationRequest } from "../links/navigation";
import type { WorkspaceAreaId } from "./navigation";
import type { WorkspacePresenceEntry } from "./types";

export interface WorkspaceAreaProps {
  workspaceId: string;
  area: WorkspaceAreaId;
  /** Asks the application root to show another area. */
  onAreaChange: (area: string) => void;
  /** Follows a navigation request (notifications area). */
  onNavigate: (request: NavigationRequest) => void;
  /** The last channel target, for the linked-message panel of the channel pane. */
  channelTarget: NavigationRequest | null;
  onChannelTargetClosed: () => void;
  /** The conversation target handed to the chats area. */
  conversationTarget: NavigationRequest | null;
  onLinkedMessageClosed: () => void;
  highlightedMeetingId: string | null;
  /** Highlights a meeting for the meetings area ("Meeting öffnen" of a channel message). */
  onHighlightMeeting?: (meetingId: string) => void;
  /** Shows a failure in the shell's navigation error line. */
  onNavigationError?: (text: string) => void;
  highlightedFileId: string | null;
  highlightedTaskId: string | null;
  /** The workspace's presence list, kept by the shell. */
  presence: WorkspacePresenceEntry[];
}

/** Work that runs while the shell is mounted, whatever the area (rendered out of sight). */
export type WorkspaceShellBackgroundProps = WorkspaceAreaProps;
