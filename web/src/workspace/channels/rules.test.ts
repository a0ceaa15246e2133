import { describe, expect, test } from "vitest";
import {
  attachmentSizeLine,
  canPostInChannel,
  canReplyInThread,
  channelReactionRights,
  chosenWithoutBox,
  directoryChannels,
  directoryTeams,
  loadReplyPages,
  publisherCandidates,
  reactionChips,
  threadReplies,
  unreadBadge,
  type BootstrapLike,
  type ChannelLike,
} from "./rules";

const boot = (role: string, membershipId = "m-me"): BootstrapLike => ({
  currentMembership: { membershipId, role, status: "active" },
  members: [],
});
const policy = (publishers: string[] = [], extra = {}) => ({ publisherMembershipIds: publishers, allowReplies: true, allowReactions: true, ...extra });
const channel = (extra: Partial<ChannelLike> = {}): ChannelLike => ({ channelId: "c", name: "general", createdByMembershipId: "m-other", ...extra });

describe("posting rights", () => {
  test.each<[string, ChannelLike, BootstrapLike | null, boolean]>([
    ["ordinary channel, member", channel(), boot("member"), true],
    ["no bootstrap", channel(), null, false],
    ["guest in an ordinary channel", channel(), boot("guest"), false],
    ["announcement, plain member", channel({ postingPolicy: policy() }), boot("member"), false],
    ["announcement, publisher", channel({ postingPolicy: policy(["m-me"]) }), boot("member"), true],
    ["announcement, creator", channel({ postingPolicy: policy(), createdByMembershipId: "m-me" }), boot("member"), true],
    ["announcement, admin", channel({ postingPolicy: policy() }), boot("admin"), true],
    ["announcement, owner", channel({ postingPolicy: policy() }), boot("owner"), true],
    ["guest publisher", channel({ postingPolicy: policy(["m-me"]) }), boot("guest"), false],
    ["record grants canPost", channel({ postingPolicy: policy(), permissions: { canPost: true } }), boot("guest"), true],
    ["record refuses canPost", channel({ permissions: { canPost: false } }), boot("owner"), false],
  ])("%s", (_name, ch, bootstrap, expected) => {
    expect(canPostInChannel(ch, bootstrap)).toBe(expected);
  });

  test.each<[string, ChannelLike, BootstrapLike | null, { allowAdd: boolean; allowRemove: boolean }]>([
    ["member", channel(), boot("member"), { allowAdd: true, allowRemove: true }],
    ["guest", channel(), boot("guest"), { allowAdd: false, allowRemove: false }],
    ["canReact false", channel({ permissions: { canReact: false } }), boot("member"), { allowAdd: false, allowRemove: true }],
    ["reactions forbidden by policy", channel({ postingPolicy: policy([], { allowReactions: false }) }), boot("owner"), { allowAdd: false, allowRemove: true }],
  ])("reaction rights: %s", (_name, ch, bootstrap, expected) => {
    expect(channelReactionRights(ch, bootstrap)).toEqual(expected);
  });

  test.each<[string, boolean, ChannelLike, BootstrapLike | null, boolean]>([
    ["member", false, channel(), boot("member"), true],
    ["guest", false, channel(), boot("guest"), false],
    ["deleted parent", true, channel(), boot("member"), false],
    ["canReply false", false, channel({ permissions: { canReply: false } }), boot("member"), false],
    ["replies forbidden", false, channel({ postingPolicy: policy([], { allowReplies: false }) }), boot("owner"), false],
  ])("thread replies: %s", (_name, isDeleted, ch, bootstrap, expected) => {
    expect(canReplyInThread({ isDeleted }, ch, bootstrap)).toBe(expected);
  });
});

test.each([
  [400, 1, "1 KB · v1"],
  [0, 2, "1 KB · v2"],
  [1_499_000, 3, "1499 KB · v3"],
  [1_500, 1, "2 KB · v1"],
])("size line of %i bytes", (size, version, line) => {
  expect(attachmentSizeLine(size, version)).toBe(line);
});

describe("directory", () => {
  const teams = [
    { teamId: "t-1", name: "Design" },
    { teamId: "t-2", name: "Backend" },
  ];
  const channels = [
    { channelId: "c1", teamId: "t-1", name: "ux" },
    { channelId: "c2", teamId: "t-1", name: "icons" },
    { channelId: "c3", teamId: "t-2", name: "api" },
    { channelId: "c4", teamId: "t-gone", name: "lost" },
    { channelId: "c5", teamId: null, name: "general" },
  ];

  test("badges: no map none, 0 none, a count, unknown '?'", () => {
    expect(unreadBadge(undefined, "c1")).toBeNull();
    expect(unreadBadge({ c1: 0 }, "c1")).toBeNull();
    expect(unreadBadge({ c1: 4 }, "c1")).toEqual({ count: 4 });
    expect(unreadBadge({ c1: null }, "c1")).toEqual({ count: null });
    expect(unreadBadge({}, "c1")).toEqual({ count: null });
  });

  test("channels mode matches channel or team name; unknown teams read 'Workspace'", () => {
    const names = (search: string) => directoryChannels(teams, channels, search).map((e) => `${e.channel.name}@${e.teamName}`);
    expect(names("")).toEqual(["ux@Design", "icons@Design", "api@Backend", "lost@Workspace", "general@Workspace"]);
    expect(names(" DES ")).toEqual(["ux@Design", "icons@Design"]);
    expect(names("workspace")).toEqual(["lost@Workspace", "general@Workspace"]);
  });

  test("teams mode: a matching team shows expanded with all its channels even when collapsed", () => {
    const collapsed = new Set(["t-1"]);
    let view = directoryTeams(teams, channels, "", collapsed);
    expect(view.groups.map((g) => [g.team.name, g.expanded, g.channels.length])).toEqual([
      ["Design", false, 2],
      ["Backend", true, 1],
    ]);
    expect(view.orphans.map((c) => c.name)).toEqual(["lost", "general"]);
    view = directoryTeams(teams, channels, "design", collapsed);
    expect(view.groups.map((g) => [g.team.name, g.expanded, g.channels.map((c) => c.name)])).toEqual([["Design", true, ["ux", "icons"]]]);
    expect(view.orphans).toEqual([]);
    view = directoryTeams(teams, channels, "ap", collapsed);
    expect(view.groups.map((g) => [g.team.name, g.channels.map((c) => c.name)])).toEqual([["Backend", ["api"]]]);
    expect(directoryTeams(teams, channels, "gen", collapsed).orphans.map((c) => c.name)).toEqual(["general"]);
  });
});

test("reaction chips count distinct members in order of first appearance", () => {
  const chips = reactionChips(
    [
      { membershipId: "a", emoji: "🎉" },
      { membershipId: "b", emoji: "👍" },
      { membershipId: "a", emoji: "🎉" },
      { membershipId: "me", emoji: "👍" },
    ],
    "me",
  );
  expect(chips).toEqual([
    { emoji: "🎉", members: ["a"], mine: false },
    { emoji: "👍", members: ["b", "me"], mine: true },
  ]);
});

test("publisher candidates and chosen ids without a box", () => {
  const members = [
    { membershipId: "m-a", role: "member", status: "active" },
    { membershipId: "m-guest", role: "guest", status: "active" },
    { membershipId: "m-admin", role: "admin", status: "active" },
    { membershipId: "m-creator", role: "member", status: "active" },
    { membershipId: "m-gone", role: "member", status: "removed", displayName: "Ex" },
  ];
  expect(publisherCandidates(members, "m-creator").map((m) => m.membershipId)).toEqual(["m-a"]);
  const stale = chosenWithoutBox(["m-a", "m-guest", "m-admin", "m-creator", "m-gone", "m-left"], members, "m-creator");
  expect(stale.map((s) => s.membershipId)).toEqual(["m-guest", "m-gone", "m-left"]);
});

describe("threads", () => {
  test("replies of the parent only, oldest first, ties by id", () => {
    const parent = { messageId: "p", workspaceId: "w", channelId: "c", createdAtUtc: "0" };
    const r = (id: string, created: string, extra = {}) => ({ messageId: id, workspaceId: "w", channelId: "c", parentMessageId: "p", createdAtUtc: created, ...extra });
    const shown = threadReplies([r("b", "2"), r("a", "2"), r("z", "1"), r("x", "0", { parentMessageId: "q" }), r("y", "0", { channelId: "d" })], parent);
    expect(shown.map((m) => m.messageId)).toEqual(["z", "a", "b"]);
  });

  test("120 replies in pages of 50 take three pages; a repeated cursor ends paging", async () => {
    const all = Array.from({ length: 120 }, (_, i) => ({ messageId: `r${i}` }));
    const asked: (string | null)[] = [];
    const fetchPage = async (cursor: string | null) => {
      asked.push(cursor);
      const start = cursor ? Number(cursor) : 0;
      const end = start + 50;
      return { items: all.slice(start, end), nextCursor: end < all.length ? String(end) : null };
    };
    expect(await loadReplyPages(fetchPage, 1)).toMatchObject({ nextCursor: "50" });
    const three = await loadReplyPages(fetchPage, 5);
    expect(three.items).toHaveLength(120);
    expect(three.nextCursor).toBeNull();
    expect(asked.slice(1)).toEqual([null, "50", "100"]);
    // After the replies shown: the next page alone, merged behind them; a shown copy is replaced.
    asked.length = 0;
    const shown = [...all.slice(0, 50), { messageId: "r50", stale: true }];
    const next = await loadReplyPages(fetchPage, 1, { items: shown, cursor: "50" });
    expect(asked).toEqual(["50"]);
    expect(next.items.map((m) => m.messageId)).toEqual(all.slice(0, 100).map((m) => m.messageId));
    expect(next.items.find((m) => m.messageId === "r50")).toEqual({ messageId: "r50" });
    expect(next.nextCursor).toBe("100");

    let calls = 0;
    const looping = async () => {
      calls += 1;
      return { items: [{ messageId: "same" }], nextCursor: "c1" };
    };
    const ended = await loadReplyPages(looping, 10);
    expect(calls).toBe(2);
    expect(ended).toEqual({ items: [{ messageId: "same" }], nextCursor: null });
    // A page after the shown ones that repeats its cursor ends paging too.
    expect((await loadReplyPages(looping, 1, { items: [], cursor: "c1" })).nextCursor).toBeNull();
  });

  test("replies that are no records or lack their id are left out of the thread", async () => {
    const page = { items: [{ messageId: "r1" }, null, { text: "no id" }, { messageId: "r2" }], nextCursor: null };
    expect((await loadReplyPages(async () => page, 3)).items).toEqual([{ messageId: "r1" }, { messageId: "r2" }]);
  });
});
