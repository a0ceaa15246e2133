// Records and rules of the direct and group chats: merging, paging, the rail's rows, drafts and dates.
import { records } from "../../api/records";
import { createDraftStore, type DraftStore } from "../../chat/drafts";
import { mergeById } from "../../chat/mergeById";
import { mergeIntoSorted } from "../../chat/mergeSorted";
import { formatIsoTime } from "../dates";
import type { PendingSend } from "../../chat/requestId";
import { memberNameByMembership } from "../members";
import type { WorkspaceChannel, WorkspaceMembership, WorkspaceMessage } from "../types";
import { WorkspaceConversationOutbox, type OutboxOwner } from "./outbox";

export const paginationStuckText = "Workspace chat pagination did not advance.";
export const sessionInactiveText = "Die Workspace-Sitzung ist nicht mehr aktiv.";
export const conversationUnavailableText = "Dieses Gespräch ist nicht verfügbar.";
export const conversationPageSize = 100;

export interface WorkspaceConversation {
  conversationId: string;
  workspaceId: string;
  kind: "direct" | "group" | string;
  name: string | null;
  participantMembershipIds: string[];
  [key: string]: unknown;
}

export interface Page<T> {
  items: T[];
  nextCursor: string | null;
}

/** A page answer with a missing list or cursor read as empty; entries that are no records, or lack `key`, are left out. */
export function readPage<T>(answer: unknown, key?: string): Page<T> {
  const page = (answer ?? {}) as { items?: unknown; nextCursor?: unknown };
  return {
    items: records<T>(page.items, key),
    nextCursor: typeof page.nextCursor === "string" ? page.nextCursor : null,
  };
}

/**
 * Every item of a paged list, however many pages it has. A cursor that comes back after it was used, or
 * an empty one, ends in a failure rather than an endless load.
 */
export async function collectAllPages<T>(readPageAt: (cursor: string | null) => Promise<Page<T>>): Promise<T[]> {
  const items: T[] = [];
  const used = new Set<string>();
  let cursor: string | null = null;
  for (;;) {
    const page = await readPageAt(cursor);
    items.push(...page.items);
    if (page.nextCursor === null) return items;
    if (page.nextCursor === "" || used.has(page.nextCursor)) throw new Error(paginationStuckText);
    used.add(page.nextCursor);
    cursor = page.nextCursor;
  }
}

// Parsed once per record: a merge compares times of records it has seen before.
const parsedTimes = new WeakMap<object, number>();
function timeOf(message: WorkspaceMessage): number {
  let time = parsedTimes.get(message);
  if (time === undefined) {
    time = Date.parse(message.createdAtUtc);
    parsedTimes.set(message, time);
  }
  return time;
}

function byTimeThenId(a: WorkspaceMessage, b: WorkspaceMessage): number {
  const ta = timeOf(a);
  const tb = timeOf(b);
  if (!Number.isFinite(ta) || !Number.isFinite(tb)) return 0;
  if (ta !== tb) return ta - tb;
  return a.messageId < b.messageId ? -1 : a.messageId > b.messageId ? 1 : 0;
}

const versionOf = (m: WorkspaceMessage) => (typeof m.version === "number" ? m.version : 0);

const fullMerge = (list: readonly WorkspaceMessage[], incoming: readonly WorkspaceMessage[]) =>
  mergeById(list, incoming, { id: (m) => m.messageId, version: versionOf, compare: byTimeThenId });

/** Held and incoming messages by id: a lower version never replaces, then oldest first, ties by id. */
export function mergeConversationMessages(list: readonly WorkspaceMessage[], incoming: readonly WorkspaceMessage[]): WorkspaceMessage[] {
  // Times that do not parse leave no order to merge into: those lists are sorted whole.
  const timed = (m: WorkspaceMessage) => Number.isFinite(timeOf(m));
  if (!incoming.every(timed) || !list.every(timed)) return fullMerge(list, incoming);
  return mergeIntoSorted(list, incoming, {
    id: (m) => m.messageId,
    replaces: (record, stored) => versionOf(record) >= versionOf(stored),
    compare: byTimeThenId,
    fallback: fullMerge,
  });
}

/** A channel of kind "direct" or "group" as a conversation. */
export function conversationFromChannel(channel: WorkspaceChannel): WorkspaceConversation {
  const participants = channel.participantMembershipIds;
  return {
    ...channel,
    conversationId: channel.channelId,
    workspaceId: channel.workspaceId,
    kind: channel.kind,
    name: typeof channel.name === "string" && channel.name ? channel.name : null,
    participantMembershipIds: Array.isArray(participants) ? participants.filter((p): p is string => typeof p === "string") : [],
  };
}

export function participantsOf(conversation: WorkspaceConversation): string[] {
  return Array.isArray(conversation.participantMembershipIds) ? conversation.participantMembershipIds : [];
}

export interface ChatRow {
  key: string;
  member?: WorkspaceMembership;
  conversation?: WorkspaceConversation;
}

/**
 * The rail: every active member but oneself once (with the direct chat if there is one; without one
 * only when the user may start chats), then the remaining conversations in list order.
 */
export function buildChatRows(
  members: readonly WorkspaceMembership[],
  conversations: readonly WorkspaceConversation[],
  workspaceId: string,
  ownMembershipId: string,
  mayStart: boolean,
): ChatRow[] {
  const mine = conversations.filter((c) => c.workspaceId === workspaceId && participantsOf(c).includes(ownMembershipId));
  const used = new Set<string>();
  const listed = new Set<string>();
  const rows: ChatRow[] = [];
  for (const member of members) {
    const id = member.membershipId;
    if (member.status !== "active" || id === ownMembershipId || listed.has(id)) continue;
    const direct = mine.find((c) => {
      const people = new Set(participantsOf(c));
      return c.kind === "direct" && !used.has(c.conversationId) && people.size === 2 && people.has(id);
    });
    if (!direct && !mayStart) continue;
    listed.add(id);
    if (direct) used.add(direct.conversationId);
    rows.push({ key: `member:${id}`, member, ...(direct ? { conversation: direct } : {}) });
  }
  for (const conversation of mine) {
    if (used.has(conversation.conversationId)) continue;
    used.add(conversation.conversationId);
    rows.push({ key: `conversation:${conversation.conversationId}`, conversation });
  }
  return rows;
}

export function conversationTitle(conversation: WorkspaceConversation, members: readonly WorkspaceMembership[], ownMembershipId: string): string {
  if (conversation.kind === "group") return conversation.name ?? "";
  const partner = participantsOf(conversation).find((id) => id !== ownMembershipId);
  return memberNameByMembership(members, partner ?? "");
}

export function chatRowTitle(row: ChatRow, members: readonly WorkspaceMembership[], ownMembershipId: string): string {
  if (row.member) return memberNameByMembership(members, row.member.membershipId);
  return row.conversation ? conversationTitle(row.conversation, members, ownMembershipId) : "";
}

export function filterChatRows(rows: readonly ChatRow[], title: (row: ChatRow) => string, search: string): ChatRow[] {
  const wanted = search.toLowerCase();
  if (!wanted) return [...rows];
  return rows.filter((row) => title(row).toLowerCase().includes(wanted));
}

export interface ConversationDraft {
  text: string;
  reply: WorkspaceMessage | null;
  attachmentFileIds: string[];
  sending?: boolean;
  sendError?: unknown;
  pendingSend?: PendingSend | null;
}

export interface ConversationDrafts {
  store: DraftStore<ConversationDraft>;
  outbox: WorkspaceConversationOutbox | null;
}

export function emptyDraft(): ConversationDraft {
  return { text: "", reply: null, attachmentFileIds: [] };
}

/** In-memory drafts per conversation and the owner's outbox (none without a complete owner). */
export function createConversationDrafts(owner: OutboxOwner | null): ConversationDrafts {
  let outbox: WorkspaceConversationOutbox | null = null;
  if (owner) {
    try {
      outbox = new WorkspaceConversationOutbox(owner);
    } catch {
      outbox = null;
    }
  }
  return { store: createDraftStore<ConversationDraft>(emptyDraft), outbox };
}

export const sendingRoles: ReadonlySet<string> = new Set(["owner", "admin", "member"]);

/** The day of a message in the user's locale, or "" when its time does not parse. */
export function messageDay(iso: string, languageTag: string): string {
  return formatIsoTime(iso, languageTag, { day: "numeric", month: "long", year: "numeric" });
}

/** Hour and minute with two digits each, or "" when the time does not parse. */
export function messageClock(iso: string, languageTag: string): string {
  return formatIsoTime(iso, languageTag, { hour: "2-digit", minute: "2-digit" });
}

/** The day to show above the message at `index`, or "" when it shares the day of the one before. */
export function dateDividerAt(messages: readonly WorkspaceMessage[], index: number, languageTag: string): string {
  const day = messageDay(messages[index].createdAtUtc, languageTag);
  const previous = index > 0 ? messageDay(messages[index - 1].createdAtUtc, languageTag) : null;
  return day && day !== previous ? day : "";
}
