export { WorkspaceMeetings, type WorkspaceMeetingsProps } from "./WorkspaceMeetings";
export { meetingRoomView, type MeetingRoomProps } from "./room";
export * from "./model";
export { useMeetingMonth } from "./useMeetingMonth";
