// Merging, paging and search rules of the messenger's lists.
import type { ConversationSummary, MessengerMessage, Page } from "../api/client";
import { mergeById } from "../chat/mergeById";

const sentAt = (message: MessengerMessage) => message.sentAtUtc ?? "";

/** Messages merged by id and ordered by their send time as text. */
export function mergeMessages(current: readonly MessengerMessage[], incoming: readonly MessengerMessage[]): MessengerMessage[] {
  return mergeById(current, incoming, {
    id: (m) => m.id,
    compare: (a, b) => (sentAt(a) < sentAt(b) ? -1 : sentAt(a) > sentAt(b) ? 1 : 0),
  });
}

/** Known conversations keep their place, new ones go to the end. */
export function mergeConversations(
  current: readonly ConversationSummary[],
  incoming: readonly ConversationSummary[],
): ConversationSummary[] {
  return mergeById(current, incoming, { id: (c) => c.id });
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
