// A small fake workspace API on the fake platform (fake_platform.mjs): sessions with numbered lease
// tokens, resources that answer only to a lease it handed out, and one that answers HTTP 429.
//
//   const api = installFakeWorkspaceApi(platform, { workspaceId: "ws-e2e", userId: "u-e2e" });
//   api.leases            // lease tokens handed out, in order (the desktop notifier's reads open sessions too)
//   api.isLease(req)      // whether a request carries a lease handed out here
//   api.usedLeases()      // the tokens used on anything but the session and the notifications, in order
//   api.notifications     // the member's notifications, newest first (push to add one)
//
// The identity list names the one workspace; bootstrap, channels and presence answer only to a lease,
// the notifications list answers `api.notifications` with desktop delivery on, and the realtime session
// is refused (the page keeps polling).
export function installFakeWorkspaceApi(platform, { workspaceId, userId, retryAfter = "120" }) {
  const root = `/api/workspaces/v1/${workspaceId}`;
  const leases = [];
  platform.on("POST", `${root}/session`, (req) => {
    if (!req.headers.authorization?.startsWith("Bearer ")) return { status: 401 };
    const token = `lease-${leases.length + 1}`;
    leases.push(token);
    return {
      status: 200,
      json: {
        accessToken: token,
        expiresAtUtc: "2030-01-01T00:09:00Z",
        access: { workspaceId, userId, membershipId: `m-${userId}`, role: "owner" },
      },
    };
  });
  const isLease = (req) => leases.some((token) => req.headers.authorization === `Bearer ${token}`);
  platform.on("GET", `${root}/teams`, (req) =>
    isLease(req)
      ? { status: 200, json: { items: [{ teamId: "t-1", name: "Team" }] } }
      : { status: 401 });
  platform.on("GET", `${root}/busy`, () => ({ status: 429, headers: { "retry-after": retryAfter } }));
  const leased = (answer) => (req) => (isLease(req) ? { status: 200, json: typeof answer === "function" ? answer() : answer } : { status: 401 });
  const summary = { workspaceId, name: "E2E Workspace", slug: "e2e", role: "owner", createdAtUtc: "2026-01-01T00:00:00Z", updatedAtUtc: "2026-01-01T00:00:00Z" };
  const membership = { membershipId: `m-${userId}`, workspaceId, userId, role: "owner", status: "active", authorizationVersion: 1 };
  platform.on("GET", "/api/workspaces/v1", (req) =>
    req.headers.authorization?.startsWith("Bearer ") ? { status: 200, json: { items: [summary], canCreate: false } } : { status: 401 });
  platform.on("GET", `${root}/bootstrap`, leased({ workspace: summary, currentMembership: membership, members: [membership], capabilities: [], serverTimeUtc: "2026-01-01T00:00:00Z" }));
  platform.on("GET", `${root}/channels`, leased({ items: [{ channelId: "c-1", workspaceId, teamId: null, name: "Allgemein", kind: "channel" }] }));
  platform.on("GET", `${root}/activity/presence`, leased({ items: [{ membershipId: membership.membershipId, availability: "online" }] }));
  platform.on("PUT", `${root}/activity/presence`, leased({}));
  platform.on("POST", `${root}/realtime-session`, () => ({ status: 503, json: { detail: "Echtzeit ist im Test aus." } }));
  const notifications = [];
  platform.on("GET", `${root}/notifications`, leased(() => ({ items: notifications, nextCursor: null, unreadCount: notifications.filter((n) => !n.readAtUtc).length })));
  platform.on("GET", `${root}/notifications/preference`, leased({
    version: 1, pushEnabled: true, emailEnabled: false, desktopEnabled: true, mentionsOnly: false, mutedUntilUtc: null, quietHours: null,
  }));
  platform.on("GET", `${root}/notifications/conversations/c-1/preference`, leased({ mode: "inherit", mutedUntilUtc: null, version: 1 }));
  const usedLeases = () => [
    ...new Set(
      platform.requests
        .filter((r) => r.path.startsWith(`${root}/`) && r.path !== `${root}/session` && !r.path.startsWith(`${root}/notifications`))
        .map((r) => r.headers.authorization?.replace(/^Bearer /, ""))
        .filter((token) => leases.includes(token)),
    ),
  ];
  return { root, leases, isLease, usedLeases, notifications, summary };
}

// A message list at `path` (channel or conversation) that accepts POSTs while `state.status` is 201 and
// lists what it accepted (after the messages given as `seed`), so a page that reads the list again
// after a restart still finds them.
export function installFakeMessageList(platform, path, { workspaceId, channelId, membershipId, newestFirst = false, seed = [] }) {
  const accepted = [...seed];
  const state = { status: 201 };
  platform.on("GET", path, () => ({ status: 200, json: { items: newestFirst ? [...accepted].reverse() : accepted, nextCursor: null } }));
  platform.on("POST", path, (req) => {
    if (state.status !== 201) return { status: state.status, json: { detail: "Wartung." } };
    const body = JSON.parse(req.body);
    const now = new Date().toISOString();
    const message = {
      messageId: `msg-${body.clientRequestId}`, workspaceId, channelId, parentMessageId: null, senderMembershipId: membershipId,
      text: body.text, version: 1, createdAtUtc: now, updatedAtUtc: now, isDeleted: false, isPinned: false,
    };
    if (!accepted.some((m) => m.messageId === message.messageId)) accepted.push(message);
    return { status: 201, json: message };
  });
  const posts = () => platform.requests.filter((r) => r.method === "POST" && r.path === path);
  return { state, posts };
}
