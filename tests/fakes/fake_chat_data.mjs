// Messenger and workspace chat data on the fake platform (fake_platform.mjs) in the page shapes the
// services answer: messenger pages of 50 (page numbers), conversation pages of 30, workspace message,
// channel, file and task pages of 100 and reply pages of 50 (cursors). The benchmarks use it; `add`
// puts a new message at the top, as one arriving.
//
//   const messenger = installMessenger(platform, { conversations: 30, bigMessages: 200 });
//   messenger.add("c-big", "Hallo");      // an incoming message in the big conversation
//   const ws = installWorkspace(platform, { WS, USER, messages: 200, tasks: 10 });
//   ws.add("c-big", "Hallo");             // a message of Ben in the group conversation
//   installWorkspace(platform, { WS, USER, messages: 5, tasks: 10, files: 100, channels: 3, channelMessages: 200, replies: 50 });
import { installFakeWorkspaceApi } from "./fake_workspace_api.mjs";

const base = Date.parse("2026-12-01T08:00:00Z");
const iso = (i) => new Date(base + i * 37_000).toISOString();
const json = (value) => ({ status: 200, json: value });
const numberedPage = (all, page, size) => {
  const items = all.slice((page - 1) * size, page * size);
  const hasMore = page * size < all.length;
  return { items, page, pageSize: size, hasMore, nextPage: hasMore ? page + 1 : 0 };
};
const cursorPage = (all, target, size) => {
  const cursor = Number(new URL(target, "https://x").searchParams.get("cursor") ?? 0);
  const next = cursor + size;
  return { items: all.slice(cursor, next), nextCursor: next < all.length ? String(next) : null };
};

function personalMessage(conversationId, i, { incoming = i % 3 !== 0, at = iso(i), text } = {}) {
  return {
    messageId: `${conversationId}-m${i}`,
    conversationId,
    isOutgoing: !incoming,
    messageText: text ?? `Nachricht ${i}: ${"Lorem ipsum dolor sit amet ".repeat(1 + (i % 4))}`,
    sendTimestampUtc: at,
    senderPseudo: incoming ? "bea" : "anna",
    receiverReactions: i % 7 === 0 ? ["👍"] : [],
    canEdit: !incoming,
    canDeleteForEveryone: !incoming,
    isRead: true,
  };
}

export function installMessenger(platform, { conversations, bigMessages }) {
  const list = [];
  for (let i = 0; i < conversations; i += 1)
    list.push({
      conversationId: i === 1 ? "c-big" : `c-${i}`,
      counterpartDisplayName: i === 1 ? "Große Unterhaltung" : `Kontakt ${i}`,
      producerId: `p-${i}`,
      lastSendUtc: new Date(Date.now() - i * 60_000).toISOString(),
      lastConversationInfo: `Letzte Nachricht ${i}`,
      unreadFromGirl: i % 5 === 0 ? 1 : 0,
      isOnline: i % 4 === 0,
    });
  platform.on("GET", "/api/mobile/messenger/conversations", (req) => {
    const q = new URL(req.target, "https://x").searchParams;
    if (q.get("filter") === "unread") return json({ items: [], page: 1, pageSize: 30, hasMore: false, nextPage: 0 });
    return json(numberedPage(list, Number(q.get("page") ?? 1), Number(q.get("pageSize") ?? 30)));
  });
  // Each conversation's messages, newest first across pages; each page in time order as the service sends it.
  const byConversation = new Map();
  for (const c of list.slice(0, 30)) {
    const count = c.conversationId === "c-big" ? bigMessages : 5;
    const newestFirst = [];
    for (let i = count - 1; i >= 0; i -= 1) newestFirst.push(personalMessage(c.conversationId, i));
    byConversation.set(c.conversationId, newestFirst);
  }
  for (const [id, messages] of byConversation) {
    platform.on("GET", `/api/mobile/messenger/conversations/${id}`, (req) => {
      const q = new URL(req.target, "https://x").searchParams;
      const page = numberedPage(messages, Number(q.get("page") ?? 1), Number(q.get("pageSize") ?? 50));
      page.items = [...page.items].reverse();
      return json({ messages: page });
    });
  }
  return {
    add(conversationId, text) {
      const messages = byConversation.get(conversationId);
      const now = new Date().toISOString();
      const message = personalMessage(conversationId, messages.length, { incoming: true, at: now, text });
      messages.unshift(message);
      platform.on("POST", `/api/mobile/messenger/messages/${message.messageId}/read`, json({}));
      const at = list.findIndex((c) => c.conversationId === conversationId);
      const [row] = list.splice(at, 1);
      list.unshift({ ...row, lastSendUtc: now, lastConversationInfo: text, unreadFromGirl: row.unreadFromGirl + 1 });
    },
  };
}

/**
 * A workspace with a direct ("c-small", 5 messages) and a group conversation ("c-big", `messages`), `tasks`
 * tasks and `files` files. With `channels`, that many channels in two teams take the place of the
 * workspace API's one; "archiv" (ch-0) holds `channelMessages` messages and its newest one `replies` replies.
 */
export function installWorkspace(platform, { WS, USER, messages, tasks, files = 0, channels, channelMessages = 5, replies = 0 }) {
  const api = installFakeWorkspaceApi(platform, { workspaceId: WS, userId: USER });
  const { root, summary } = api;
  const me = { membershipId: `m-${USER}`, workspaceId: WS, userId: USER, displayName: "Anna", role: "owner", status: "active", authorizationVersion: 1 };
  const ben = { membershipId: "m-ben", workspaceId: WS, userId: "u-ben", displayName: "Ben", role: "member", status: "active", authorizationVersion: 1 };
  const cleo = { membershipId: "m-cleo", workspaceId: WS, userId: "u-cleo", displayName: "Cleo", role: "member", status: "active", authorizationVersion: 1 };
  const leased = (answer) => (req) => (api.isLease(req) ? json(typeof answer === "function" ? answer(req) : answer) : { status: 401 });
  platform.on("GET", `${root}/bootstrap`, leased({ workspace: summary, currentMembership: me, members: [me, ben, cleo], capabilities: [], serverTimeUtc: "2026-01-01T00:00:00Z" }));
  const fileList = [];
  for (let i = 0; i < files; i += 1)
    fileList.push({
      fileId: `f-${i}`, workspaceId: WS, folderId: null, name: `Datei ${i}.pdf`, contentType: "application/pdf", sizeBytes: 10_000 + i, versionNumber: 1,
      createdAtUtc: iso(i), updatedAtUtc: iso(i), createdByMembershipId: me.membershipId, isRestricted: false, previewKind: "other",
    });
  platform.on("GET", `${root}/files`, leased((req) => cursorPage(fileList, req.target, 100)));
  platform.on("GET", `${root}/files/folders`, leased({ items: [], nextCursor: null }));
  if (channels !== undefined) installChannels(platform, { WS, root, leased, me, channels, messages: channelMessages, replies });
  const conversations = [
    { conversationId: "c-small", workspaceId: WS, kind: "direct", name: null, participantMembershipIds: [me.membershipId, ben.membershipId] },
    { conversationId: "c-big", workspaceId: WS, kind: "group", name: "Großgruppe", participantMembershipIds: [me.membershipId, ben.membershipId, cleo.membershipId] },
  ];
  platform.on("GET", `${root}/conversations`, leased({ items: conversations, nextCursor: null }));
  const workspaceMessage = (channelId, i, { sender = i % 3 === 0 ? me : ben, at = iso(i), text } = {}) => ({
    messageId: `${channelId}-w${i}`, workspaceId: WS, channelId, parentMessageId: null,
    senderMembershipId: sender.membershipId, text: text ?? `Nachricht ${i}: ${"Lorem ipsum dolor ".repeat(1 + (i % 4))}`,
    version: 1, createdAtUtc: at, updatedAtUtc: at, isDeleted: false, isPinned: false, attachments: [],
  });
  const byConversation = new Map();
  for (const c of conversations) {
    const count = c.conversationId === "c-big" ? messages : 5;
    // Newest first, as the service sends its pages.
    const all = [];
    for (let i = count - 1; i >= 0; i -= 1) all.push(workspaceMessage(c.conversationId, i));
    byConversation.set(c.conversationId, all);
    const channel = {
      channelId: c.conversationId, workspaceId: WS, teamId: null, name: c.name ?? "", description: "", visibility: "private", kind: c.kind,
      postingPolicy: null, createdByMembershipId: me.membershipId, participantMembershipIds: c.participantMembershipIds, updatedAtUtc: "2026-01-01T00:00:00Z",
    };
    const P = `${root}/conversations/${c.conversationId}`;
    const readState = { workspaceId: WS, channelId: c.conversationId, membershipId: me.membershipId, unreadCount: 0, lastReadMessageId: null, lastReadAtUtc: null };
    platform.on("GET", `${root}/channels/${c.conversationId}`, leased(channel));
    platform.on("GET", `${P}/read-state`, leased(readState));
    platform.on("PUT", `${P}/read-state`, leased(readState));
    platform.on("GET", `${root}/activity/channels/${c.conversationId}/typing`, leased({ items: [] }));
    platform.on("PUT", `${root}/activity/channels/${c.conversationId}/typing`, leased({}));
    platform.on("GET", `${P}/messages`, leased((req) => cursorPage(all, req.target, 100)));
  }
  const T = `${root}/tasks`;
  const statuses = ["todo", "inProgress", "blocked", "done"];
  const taskList = [];
  for (let i = 0; i < tasks; i += 1)
    taskList.push({
      taskId: `t-${i}`, projectId: null, title: `Aufgabe ${i}`, description: "", status: statuses[i % 4], priority: i % 5 === 0 ? "high" : "normal",
      assigneeMembershipIds: i % 2 ? [me.membershipId] : [], dueAtUtc: i % 3 ? iso(i * 100) : null, checklist: [], links: [],
      createdByMembershipId: me.membershipId, version: 1,
    });
  platform.on("GET", T, leased((req) => cursorPage(taskList, req.target, 100)));
  platform.on("GET", `${T}/projects`, leased({ items: [], nextCursor: null }));
  return {
    api,
    add(conversationId, text) {
      const all = byConversation.get(conversationId);
      all.unshift(workspaceMessage(conversationId, all.length, { sender: ben, at: new Date().toISOString(), text }));
    },
  };
}

// Teams and channels: "archiv" (ch-0) holds the long timeline; its newest message holds the long thread.
function installChannels(platform, { WS, root, leased, me, channels, messages, replies }) {
  const teams = [{ teamId: "t-0", workspaceId: WS, name: "Betrieb", isDefault: true }, { teamId: "t-1", workspaceId: WS, name: "Planung", isDefault: false }];
  platform.on("GET", `${root}/teams`, leased((req) => cursorPage(teams, req.target, 100)));
  const all = [];
  for (let i = 0; i < channels; i += 1)
    all.push({
      channelId: `ch-${i}`, workspaceId: WS, teamId: teams[i % 2].teamId, name: i === 0 ? "archiv" : `kanal-${i}`, description: "", visibility: "public", kind: "channel",
      postingPolicy: null, createdByMembershipId: me.membershipId, permissions: { canPost: true, canReply: true, canReact: true, canManage: false }, updatedAtUtc: iso(0),
    });
  platform.on("GET", `${root}/channels`, leased((req) => cursorPage(all, req.target, 100)));
  const message = (messageId, i, parentMessageId = null) => ({
    messageId, workspaceId: WS, channelId: "ch-0", parentMessageId, senderMembershipId: i % 3 === 0 ? me.membershipId : "m-ben",
    text: `Beitrag ${i}: ${"Lorem ipsum dolor ".repeat(1 + (i % 4))}`, version: 1, createdAtUtc: iso(i), updatedAtUtc: iso(i), isDeleted: false, isPinned: false, attachments: [],
  });
  // Newest first, as the service pages them.
  const timeline = [];
  for (let i = messages - 1; i >= 0; i -= 1) timeline.push(message(`cm-${i}`, i));
  const thread = [];
  for (let i = replies - 1; i >= 0; i -= 1) thread.push(message(`r-${i}`, messages + i, `cm-${messages - 1}`));
  const C = `${root}/channels/ch-0`;
  platform.on("GET", C, leased(all[0]));
  platform.on("GET", `${C}/messages`, leased((req) => cursorPage(timeline, req.target, 100)));
  platform.on("GET", `${C}/messages/cm-${messages - 1}/replies`, leased((req) => cursorPage(thread, req.target, 50)));
  platform.on("GET", new RegExp(`^${root}/channels/[^/]+/messages/[^/]+/reactions$`), leased([]));
  platform.on("GET", new RegExp(`^${root}/channels/[^/]+/read-state$`), leased((req) => ({
    workspaceId: WS, channelId: /channels\/([^/]+)\/read-state/.exec(req.path)[1], membershipId: me.membershipId, unreadCount: 1, lastReadMessageId: null, lastReadAtUtc: null,
  })));
  platform.on("PUT", `${C}/read-state`, leased({ workspaceId: WS, channelId: "ch-0", membershipId: me.membershipId, unreadCount: 0, lastReadMessageId: null, lastReadAtUtc: null }));
  platform.on("GET", `${root}/activity/channels/ch-0/typing`, leased({ items: [] }));
  platform.on("PUT", `${root}/activity/channels/ch-0/typing`, leased({}));
}
