// Merging, paging and search rules of the messenger's lists.
import type { ConversationSummary, MessengerMessage, Page } from "../api/client";
import { mergeById } from "../chat/mergeById";

const sentAt = (message: MessengerMessage) => message.sentAtUtc ?? "";

const bySentAt = (a: MessengerMessage, b: MessengerMessage) => (sentAt(a) < sentAt(b) ? -1 : sentAt(a) > sentAt(b) ? 1 : 0);

// The lists known to be in time order.
const ordered = new WeakSet<readonly MessengerMessage[]>();

function inOrder(list: readonly MessengerMessage[]): boolean {
  if (ordered.has(list)) return true;
  for (let i = 1; i < list.length; i += 1) if (sentAt(list[i - 1]) > sentAt(list[i])) return false;
  ordered.add(list);
  return true;
}

const sameRecord = (a: MessengerMessage, b: MessengerMessage) => a === b || JSON.stringify(a) === JSON.stringify(b);

/**
 * The common merges without sorting the whole list: records that change nothing keep the stored
 * object (and an unchanged list is returned as it is), changed ones keep their time, new ones are all
 * newer than the list or all older. Answers null for any other merge. The page is held by id and the
 * list walked once for its known ids: nothing the size of the list is built but the merged list.
 */
function mergeInOrder(current: readonly MessengerMessage[], incoming: readonly MessengerMessage[]): MessengerMessage[] | null {
  if (!inOrder(current)) return null;
  const byId = new Map<string, MessengerMessage[]>();
  for (const record of incoming) {
    const same = byId.get(record.id);
    if (same) same.push(record);
    else byId.set(record.id, [record]);
  }
  const replaced = new Map<number, MessengerMessage>();
  let unmatched = byId.size;
  for (let i = 0; i < current.length && unmatched > 0; i += 1) {
    const records = byId.get(current[i].id);
    if (!records) continue;
    byId.delete(current[i].id);
    unmatched -= 1;
    for (const record of records) {
      const stored = replaced.get(i) ?? current[i];
      if (sentAt(stored) !== sentAt(record)) return null;
      if (!sameRecord(stored, record)) replaced.set(i, record);
    }
  }
  const added: MessengerMessage[] = [];
  for (const record of incoming) {
    const records = byId.get(record.id);
    if (!records) continue;
    if (records.length > 1) return null;
    added.push(record);
  }
  if (replaced.size === 0 && added.length === 0) return current as MessengerMessage[];
  added.sort(bySentAt);
  const first = current[0];
  const last = current.at(-1);
  const appends = !last || added.length === 0 || sentAt(added[0]) >= sentAt(last);
  const prepends = !appends && !!first && sentAt(added.at(-1) as MessengerMessage) < sentAt(first);
  if (!appends && !prepends) return null;
  const kept = replaced.size === 0 ? current : current.map((m, i) => replaced.get(i) ?? m);
  const merged = appends ? [...kept, ...added] : [...added, ...kept];
  ordered.add(merged);
  return merged;
}

/** Messages merged by id and ordered by their send time as text. */
export function mergeMessages(current: readonly MessengerMessage[], incoming: readonly MessengerMessage[]): MessengerMessage[] {
  const merged = mergeInOrder(current, incoming) ?? mergeById(current, incoming, { id: (m) => m.id, compare: bySentAt });
  ordered.add(merged);
  return merged;
}

/** A run of consecutive message pages fetched again: from the newest page (`newest`) or from further back. */
export interface FetchedRun {
  items: readonly MessengerMessage[];
  newest: boolean;
  /** The run's oldest page said `hasMore`. */
  hasMore: boolean;
}

/**
 * A reconcile of some of the loaded pages: inside the span of time each run covers, the messages that
 * the service no longer lists go; the run's messages are merged in. Messages outside every run stay.
 * A run covers the times after its oldest message (up to its newest one unless it starts at the newest
 * page, and everything older when nothing older exists); messages at exactly its oldest time may lie on
 * the next page and stay.
 */
export function reconcileRuns(current: readonly MessengerMessage[], runs: readonly FetchedRun[]): MessengerMessage[] {
  const fetched = new Set(runs.flatMap((run) => run.items.map((m) => m.id)));
  const spans = runs.map((run) => {
    const times = run.items.map(sentAt).sort();
    const low = run.hasMore ? (times[0] ?? null) : null;
    const high = run.newest ? null : (times.at(-1) ?? null);
    return { low, high, empty: times.length === 0, run };
  });
  const kept = current.filter((m) => {
    if (fetched.has(m.id)) return true;
    const time = sentAt(m);
    return !spans.some(({ low, high, empty, run }) => {
      if (empty) return run.newest && !run.hasMore;
      return (low === null || time > low) && (high === null || time < high);
    });
  });
  return mergeMessages(kept, runs.flatMap((run) => run.items));
}

/** The messages in view: the pages (1 = newest) they were last read from and their send times. */
export interface MessagesInView {
  from: number;
  to: number;
  newest: string;
  oldest: string;
}

/**
 * The view of the messages `ids` by the page each was read from (`pageOf`); a message not read from a
 * page (sent or received here) counts as the newest page. Null when none of them is loaded.
 */
export function messagesInView(ids: readonly string[], loaded: readonly MessengerMessage[], pageOf: ReadonlyMap<string, number>): MessagesInView | null {
  const wanted = new Set(ids);
  const shown = loaded.filter((m) => wanted.has(m.id));
  if (shown.length === 0) return null;
  const pages = shown.map((m) => pageOf.get(m.id) ?? 1);
  const times = shown.map(sentAt).sort();
  return { from: Math.min(...pages), to: Math.max(...pages), newest: times.at(-1) as string, oldest: times[0] };
}

/**
 * The runs a reconcile of the view reads after the newest page: the pages the messages in view came
 * from, widened by a page at a time while new or deleted messages have moved a message in view off
 * them (the run must reach back to the oldest one and up to the newest one); at most `lastPage`.
 * The pages read are told to `onPage`; null when `read` gave up (the conversation was left).
 */
export async function readViewRuns(
  first: Page<MessengerMessage>,
  view: MessagesInView,
  lastPage: number,
  read: (page: number) => Promise<Page<MessengerMessage> | null>,
): Promise<{ runs: FetchedRun[]; pages: Map<number, Page<MessengerMessage>> } | null> {
  if (!first.hasMore) return { runs: [{ items: first.items, newest: true, hasMore: false }], pages: new Map() };
  const pages = new Map<number, Page<MessengerMessage>>([[1, first]]);
  const fetch = async (page: number) => {
    const answer = pages.get(page) ?? (await read(page));
    if (answer) pages.set(page, answer);
    return answer;
  };
  const times = (page: number) => (pages.get(page)?.items ?? []).map(sentAt).sort();
  let low = Math.max(1, view.from);
  let high = low;
  for (let page = low; page <= Math.max(low, Math.min(view.to, lastPage)); page += 1) {
    if (page > 1 && !pages.get(page - 1)?.hasMore && pages.has(page - 1)) break;
    const answer = await fetch(page);
    if (!answer) return null;
    high = page;
  }
  while (pages.get(high)?.hasMore && high < lastPage && (times(high)[0] ?? "") > view.oldest) {
    high += 1;
    if (!(await fetch(high))) return null;
  }
  while (low > 2 && (times(low).at(-1) ?? "") < view.newest) {
    low -= 1;
    if (!(await fetch(low))) return null;
  }
  const from = low <= 2 ? 1 : low;
  const items: MessengerMessage[] = [];
  for (let page = from; page <= high; page += 1) items.push(...(pages.get(page)?.items ?? []));
  const hasMore = pages.get(high)?.hasMore ?? false;
  const run: FetchedRun = { items, newest: from === 1, hasMore };
  const runs = from === 1 ? [run] : [{ items: first.items, newest: true, hasMore: first.hasMore }, run];
  pages.delete(1);
  return { runs, pages };
}

/** Known conversations keep their place, new ones go to the end. */
export function mergeConversations(
  current: readonly ConversationSummary[],
  incoming: readonly ConversationSummary[],
): ConversationSummary[] {
  return mergeById(current, incoming, { id: (c) => c.id });
}

/** The newest page first, in the service's order, then the other listed conversations in their place. */
export function withNewestPage(
  current: readonly ConversationSummary[],
  newest: readonly ConversationSummary[],
): ConversationSummary[] {
  const fresh = new Set(newest.map((c) => c.id));
  const stored = new Map(current.map((c) => [c.id, c]));
  // Unchanged conversations keep their records, and an unchanged list stays the same list.
  const same = (c: ConversationSummary) => {
    const known = stored.get(c.id);
    return known && JSON.stringify(known) === JSON.stringify(c) ? known : c;
  };
  const merged = mergeById(newest.map(same), current.filter((c) => !fresh.has(c.id)), { id: (c) => c.id });
  return merged.length === current.length && merged.every((c, i) => c === current[i]) ? (current as ConversationSummary[]) : merged;
}

/** The older page after this one, or 0 when there is none. */
export function olderPageAfter(page: Page<unknown>): number {
  return page.hasMore && Number.isInteger(page.nextPage) && page.nextPage > page.page ? page.nextPage : 0;
}

/** A newest page that shares no message with the previous newest page while older pages exist. */
export function isDiscontinuousPage(page: Page<MessengerMessage>, previousIds: readonly string[] | null): boolean {
  if (!page.hasMore || previousIds === null) return false;
  const known = new Set(previousIds);
  return !page.items.some((message) => known.has(message.id));
}

export function pageNumber(page: Page<unknown>, asked: number): number {
  return Number.isInteger(page.page) && page.page > 0 ? page.page : asked;
}

const normalize = (value: string, languageTag: string) => value.trim().toLocaleLowerCase(languageTag);

export function messageMatches(message: MessengerMessage, query: string, languageTag: string): boolean {
  const wanted = normalize(query, languageTag);
  if (!wanted) return true;
  const titles = (message.media ?? []).map((m) => m.title ?? "").join(" ");
  const haystack = `${message.body ?? ""} ${message.senderName ?? ""} ${titles}`.toLocaleLowerCase(languageTag);
  return haystack.includes(wanted);
}

export function conversationMatches(conversation: ConversationSummary, query: string, languageTag: string): boolean {
  const wanted = normalize(query, languageTag);
  if (!wanted) return true;
  return `${conversation.displayName} ${conversation.preview ?? ""}`.toLocaleLowerCase(languageTag).includes(wanted);
}

export interface ViewerIdentity {
  userId?: string;
  pseudo?: string;
}

/** Who a quoted message is from, as the reply preview names it. */
export function replySenderLabel(quoted: { senderUserId?: string; senderName?: string }, viewer: ViewerIdentity): string {
  const sender = (quoted.senderUserId ?? "").trim().toLowerCase();
  const own = (viewer.userId ?? "").trim().toLowerCase();
  const handle = (viewer.pseudo ?? "").trim().replace(/^@/, "");
  if (sender && sender === own && handle) return handle;
  return quoted.senderName || "Nachricht";
}

/** The article of a message inside a list element. */
export function messageElement(list: Element | null | undefined, messageId: string): HTMLElement | null {
  if (!list) return null;
  for (const element of Array.from(list.querySelectorAll<HTMLElement>("[data-message-id]")))
    if (element.dataset.messageId === messageId) return element;
  return null;
}
