// Rights, lists and labels of the channel screens, kept free of React so that they can be checked alone.
import { listReaders } from "../../api/readers";
import { isRecord } from "../../api/records";

export interface MemberLike {
  membershipId: string;
  userId?: string;
  displayName?: string | null;
  role: string;
  status?: string;
}

export interface BootstrapLike {
  currentMembership: MemberLike;
  members: MemberLike[];
  capabilities?: string[];
}

export interface PolicyLike {
  publisherMembershipIds: string[];
  allowReplies: boolean;
  allowReactions: boolean;
}

export interface ChannelLike {
  channelId: string;
  teamId?: string | null;
  name: string;
  visibility?: string;
  postingPolicy?: PolicyLike | null;
  createdByMembershipId?: string;
  permissions?: { canPost?: boolean; canReply?: boolean; canReact?: boolean; canManage?: boolean };
}

export interface TeamLike {
  teamId: string;
  name: string;
  isDefault?: boolean;
  isPrivate?: boolean;
}

export const maxPublishers = 20;
export const quickReactions = ["👍", "❤️", "🎉", "✅", "👀", "🙏"] as const;

const isGuest = (bootstrap: BootstrapLike | null | undefined) => !bootstrap || bootstrap.currentMembership.role === "guest";

/** The record's own `canPost` when it carries one; else role, creator and publisher list decide. */
export function canPostInChannel(channel: ChannelLike, bootstrap: BootstrapLike | null | undefined): boolean {
  const granted = channel.permissions?.canPost;
  if (typeof granted === "boolean") return granted;
  if (!bootstrap || isGuest(bootstrap)) return false;
  const me = bootstrap.currentMembership;
  const policy = channel.postingPolicy;
  return (
    !policy ||
    me.role === "owner" ||
    me.role === "admin" ||
    channel.createdByMembershipId === me.membershipId ||
    (policy.publisherMembershipIds ?? []).includes(me.membershipId)
  );
}

export function channelReactionRights(channel: ChannelLike, bootstrap: BootstrapLike | null | undefined) {
  const guest = isGuest(bootstrap);
  return {
    allowAdd: !guest && channel.permissions?.canReact !== false && channel.postingPolicy?.allowReactions !== false,
    allowRemove: !guest,
  };
}

export function canReplyInThread(
  parent: { isDeleted?: boolean },
  channel: ChannelLike | null | undefined,
  bootstrap: BootstrapLike | null | undefined,
): boolean {
  return (
    !parent.isDeleted &&
    !!channel &&
    channel.permissions?.canReply !== false &&
    channel.postingPolicy?.allowReplies !== false &&
    !isGuest(bootstrap)
  );
}

export const canCreateInWorkspace = (bootstrap: BootstrapLike | null | undefined) => !isGuest(bootstrap);
export const canInviteInWorkspace = (bootstrap: BootstrapLike | null | undefined) =>
  !!bootstrap?.capabilities?.includes("members.invite");

/** "{n} KB · v{version}", at least 1 KB. */
export function attachmentSizeLine(sizeBytes: number, versionNumber: number): string {
  return `${Math.max(1, Math.round((Number(sizeBytes) || 0) / 1000))} KB · v${versionNumber}`;
}

// Directory

export type UnreadMap = Record<string, number | null | undefined>;

/** null: no badge; else the text and whether the count is known. */
export function unreadBadge(unread: UnreadMap | undefined, channelId: string): { count: number | null } | null {
  if (!unread) return null;
  const count = unread[channelId];
  if (count === 0) return null;
  return { count: typeof count === "number" ? count : null };
}

export function nameMatches(name: string, search: string): boolean {
  return name.toLowerCase().includes(search.trim().toLowerCase());
}

export const workspaceTeamLabel = "Workspace";

export function directoryChannels<C extends ChannelLike>(teams: readonly TeamLike[], channels: readonly C[], search: string) {
  const teamNames = new Map(teams.map((team) => [team.teamId, team.name]));
  return channels
    .map((channel) => ({ channel, teamName: (channel.teamId && teamNames.get(channel.teamId)) || workspaceTeamLabel }))
    .filter(({ channel, teamName }) => nameMatches(channel.name, search) || nameMatches(teamName, search));
}

export function directoryTeams<T extends TeamLike, C extends ChannelLike>(
  teams: readonly T[],
  channels: readonly C[],
  search: string,
  collapsed: ReadonlySet<string>,
) {
  const searching = search.trim() !== "";
  const known = new Set(teams.map((team) => team.teamId));
  const groups = teams
    .map((team) => {
      const own = channels.filter((channel) => channel.teamId === team.teamId);
      const teamMatches = nameMatches(team.name, search);
      const shown = teamMatches ? own : own.filter((channel) => nameMatches(channel.name, search));
      return { team, channels: shown, visible: teamMatches || shown.length > 0, expanded: searching || !collapsed.has(team.teamId) };
    })
    .filter((group) => group.visible);
  const orphans = channels.filter((channel) => !(channel.teamId && known.has(channel.teamId)) && nameMatches(channel.name, search));
  return { groups, orphans };
}

// Reactions

export interface ReactionLike {
  messageId?: string;
  membershipId: string;
  emoji: string;
  createdAtUtc?: string;
}

export function reactionChips(reactions: readonly ReactionLike[], membershipId: string | undefined) {
  const chips = new Map<string, string[]>();
  for (const reaction of reactions) {
    const members = chips.get(reaction.emoji) ?? [];
    if (!members.includes(reaction.membershipId)) members.push(reaction.membershipId);
    chips.set(reaction.emoji, members);
  }
  return [...chips].map(([emoji, members]) => ({ emoji, members, mine: !!membershipId && members.includes(membershipId) }));
}

// Channel settings

export function publisherCandidates<M extends MemberLike>(members: readonly M[], creatorId: string | undefined): M[] {
  return members.filter(
    (member) =>
      member.status === "active" &&
      !["guest", "owner", "admin"].includes(member.role) &&
      member.membershipId !== creatorId,
  );
}

/** Chosen ids that have no candidate box: kept silently (owners, admins, the creator) or shown as no longer entitled. */
export function chosenWithoutBox(chosen: readonly string[], members: readonly MemberLike[], creatorId: string | undefined) {
  const candidates = new Set(publisherCandidates(members, creatorId).map((member) => member.membershipId));
  const stale: { membershipId: string; member: MemberLike | undefined }[] = [];
  for (const id of chosen) {
    if (candidates.has(id)) continue;
    const member = members.find((m) => m.membershipId === id);
    const entitled =
      member && member.status === "active" && member.role !== "guest" && (member.role === "owner" || member.role === "admin" || id === creatorId);
    if (!entitled) stale.push({ membershipId: id, member });
  }
  return stale;
}

/** The members an announcement channel's creator can pick while creating it. */
export function creationPublisherCandidates<M extends MemberLike>(members: readonly M[], currentMembershipId: string | undefined): M[] {
  return members.filter((m) => m.status === "active" && m.role === "member" && m.membershipId !== currentMembershipId);
}

// Threads

export interface ThreadMessageLike {
  messageId: string;
  workspaceId: string;
  channelId: string;
  parentMessageId?: string | null;
  createdAtUtc: string;
}

export function threadReplies<M extends ThreadMessageLike>(items: readonly M[], parent: ThreadMessageLike): M[] {
  return items
    .filter((m) => m.workspaceId === parent.workspaceId && m.channelId === parent.channelId && m.parentMessageId === parent.messageId)
    .sort((a, b) =>
      a.createdAtUtc !== b.createdAtUtc ? (a.createdAtUtc < b.createdAtUtc ? -1 : 1) : a.messageId < b.messageId ? -1 : a.messageId > b.messageId ? 1 : 0,
    );
}

/**
 * Reads `pages` pages one after another from the first, or from `after` (the replies shown and the
 * cursor of the page after them); stops early at a page without a next cursor or one that repeats the
 * cursor it was asked with. Later copies of a message replace earlier ones.
 */
export async function loadReplyPages<M extends { messageId: string }>(
  fetchPage: (cursor: string | null) => Promise<unknown>,
  pages: number,
  after?: { items: readonly M[]; cursor: string },
): Promise<{ items: M[]; nextCursor: string | null }> {
  const byId = new Map<string, M>((after?.items ?? []).map((item) => [item.messageId, item]));
  let cursor: string | null = after?.cursor ?? null;
  for (let page = 0; page < pages; page += 1) {
    const answer = await fetchPage(cursor);
    for (const item of listReaders.threadReplies<M>(answer)) {
      byId.delete(item.messageId);
      byId.set(item.messageId, item);
    }
    const next = isRecord(answer) && typeof answer.nextCursor === "string" && answer.nextCursor !== "" ? answer.nextCursor : null;
    if (next === null || next === cursor) {
      cursor = null;
      break;
    }
    cursor = next;
  }
  return { items: [...byId.values()], nextCursor: cursor };
}

/** "Anna, Ben schreiben …" */
export function typingLine(names: readonly string[], t: (de: string, en: string, es: string) => string): string {
  if (names.length === 0) return "";
  const verb = names.length === 1 ? t("schreibt …", "is typing …", "está escribiendo …") : t("schreiben …", "are typing …", "están escribiendo …");
  return `${names.join(", ")} ${verb}`;
}
