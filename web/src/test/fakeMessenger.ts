// A small messenger service behind the fake shell's quorin_api_request: pages of conversations and
// messages, sending, memos and images; every request is recorded.
import { Rejection, type Answer } from "./fakeShell";

export interface RawConversation {
  conversationId: string;
  counterpartDisplayName?: string;
  producerId?: string;
  lastSendUtc?: string;
  [key: string]: unknown;
}

export interface RawMessage {
  messageId: string;
  conversationId: string;
  messageText?: string;
  isOutgoing?: boolean;
  sendTimestampUtc: string;
  [key: string]: unknown;
}

export interface ApiCall {
  method: string;
  path: string;
  body?: any;
  query: URLSearchParams;
  route: string;
}

export interface FakeMessenger {
  conversations: RawConversation[];
  /** Messages per conversation, newest first (the service's page order). */
  messages: Record<string, RawMessage[]>;
  calls: ApiCall[];
  /** Answers a route ("METHOD /path" without query) before the built-in ones; a Rejection fails it. */
  overrides: Map<string, (call: ApiCall) => unknown>;
  callsTo(route: string): ApiCall[];
  shell: Record<string, Answer>;
}

export function conversation(id: string, extra: Partial<RawConversation> = {}): RawConversation {
  return { conversationId: id, counterpartDisplayName: `Name ${id}`, lastSendUtc: new Date().toISOString(), ...extra };
}

/** `count` incoming messages, newest first, one minute apart. */
export function messageRun(conversationId: string, count: number, prefix = "m"): RawMessage[] {
  const start = Date.parse("2026-12-01T00:00:00Z");
  return Array.from({ length: count }, (_, i) => {
    const n = count - i;
    return {
      messageId: `${prefix}${n}`,
      conversationId,
      messageText: `Text ${n}`,
      isOutgoing: false,
      sendTimestampUtc: new Date(start + n * 60_000).toISOString(),
    };
  });
}

function page<T>(items: T[], pageNumber: number, size: number) {
  const slice = items.slice((pageNumber - 1) * size, pageNumber * size);
  const hasMore = pageNumber * size < items.length;
  return { items: slice, page: pageNumber, pageSize: size, hasMore, nextPage: hasMore ? pageNumber + 1 : 0 };
}

export function fakeMessenger(setup: Partial<Pick<FakeMessenger, "conversations" | "messages">> = {}): FakeMessenger {
  const service: FakeMessenger = {
    conversations: setup.conversations ?? [],
    messages: setup.messages ?? {},
    calls: [],
    overrides: new Map(),
    callsTo: (route) => service.calls.filter((c) => c.route === route),
    shell: {},
  };
  let sent = 0;
  const answer = (call: ApiCall): unknown => {
    const override = service.overrides.get(call.route);
    if (override) return override(call);
    const segments = call.route.split(" ")[1].split("/").slice(4);
    const number = (name: string, fallback: number) => Number(call.query.get(name) ?? fallback);
    if (call.route === "GET /api/mobile/messenger/conversations")
      return page(service.conversations, number("page", 1), number("pageSize", 30));
    if (call.method === "GET" && segments[0] === "conversations" && segments.length === 2)
      return { messages: page(service.messages[decodeURIComponent(segments[1])] ?? [], number("page", 1), number("pageSize", 50)) };
    if (call.method === "POST" && segments[0] === "conversations" && segments[2] === "messages") {
      sent += 1;
      return { messageId: `sent-${sent}` };
    }
    if (call.route === "POST /api/mobile/messenger/realtime-session") return new Rejection("kein Realtime im Test");
    if (call.route === "POST /api/mobile/messenger/memos")
      return { success: true, memoId: `memo-${service.callsTo(call.route).length}`, durationSeconds: call.body?.durationSeconds };
    return {};
  };
  service.shell = {
    quorin_api_request: (args) => {
      const request = (args?.request ?? {}) as { method: string; path: string; body?: unknown };
      const url = new URL(request.path, "https://api.test");
      const call: ApiCall = {
        method: request.method,
        path: request.path,
        body: request.body,
        query: url.searchParams,
        route: `${request.method} ${url.pathname}`,
      };
      service.calls.push(call);
      return answer(call);
    },
  };
  return service;
}
