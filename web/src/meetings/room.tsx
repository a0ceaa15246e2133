// What the meetings area hands the meeting room, and the room view it mounts.
import type { ComponentType } from "react";
import { useLocale } from "../i18n/locale";
import type { MeetingAuthority, MeetingParticipant, MeetingRecording } from "./model";

export interface MeetingRoomProps {
  authority: MeetingAuthority;
  membershipId: string;
  displayName: string;
  title: string;
  participants: MeetingParticipant[];
  recordings: MeetingRecording[];
  canManageRecording: boolean;
  canManageParticipants: boolean;
  refreshParticipants: () => Promise<void>;
  refreshRecordings: () => Promise<void>;
  setHandRaised: (raised: boolean) => Promise<void>;
  setAdmission: (membershipId: string, status: "admitted" | "rejected") => Promise<void>;
  removeParticipant: (membershipId: string) => Promise<void>;
  startRecording: () => Promise<void>;
  stopRecording: (recording: MeetingRecording) => Promise<void>;
  refreshAuthority: (callback: (next: MeetingAuthority) => unknown, forceJoin?: boolean) => Promise<MeetingAuthority>;
  leave: () => void;
}

/** The room component; the media room replaces the plain panel by setting `component`. */
export const meetingRoomView: { component?: ComponentType<MeetingRoomProps> } = {};

export function MeetingRoomPanel({ title, leave }: MeetingRoomProps) {
  const { t } = useLocale();
  return (
    <section className="workspace-card quorin-meeting-room" aria-label={title}>
      <h3>{title}</h3>
      <button type="button" onClick={leave}>
        {t("Verlassen", "Leave", "Salir")}
      </button>
    </section>
  );
}
