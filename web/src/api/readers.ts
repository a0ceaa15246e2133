// The lists the screens read from the services, each with the place it lies in its answer and the id
// its screen keys on. An entry that is no record, or lacks that id, is left out (see `records`).
import { isRecord, records } from "./records";

export interface ListReader {
  <T = Record<string, any>>(answer: unknown): T[];
  /** The member of the answer holding the list; "" when the answer is the list. */
  readonly at: string;
  /** The text every entry must hold. */
  readonly key: string;
}

function listReader(key: string, at = "items"): ListReader {
  const read = <T,>(answer: unknown): T[] => records<T>(at === "" ? answer : isRecord(answer) ? answer[at] : undefined, key);
  return Object.assign(read, { at, key });
}

export const listReaders = {
  workspaces: listReader("workspaceId"),
  pendingInvitations: listReader("invitationId", "pendingInvitations"),
  issuedInvitations: listReader("invitationId"),
  members: listReader("membershipId"),
  bootstrapMembers: listReader("membershipId", "members"),
  presence: listReader("membershipId"),
  teams: listReader("teamId"),
  channels: listReader("channelId"),
  channelMessages: listReader("messageId"),
  threadReplies: listReader("messageId"),
  searchResults: listReader("entityId"),
  channelFiles: listReader("fileId"),
  typing: listReader("userId"),
  auditEntries: listReader("auditId"),
  deviceSessions: listReader("sessionId"),
  scimTokens: listReader("tokenId"),
  notifications: listReader("notificationId"),
  personalNotifications: listReader("notificationId", ""),
  captionSegments: listReader("segmentId"),
} satisfies Record<string, ListReader>;
