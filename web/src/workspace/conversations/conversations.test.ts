import { describe, expect, it } from "vitest";
import { mergeById } from "../../chat/mergeById";
import type { WorkspaceMessage } from "../types";
import { member, message } from "../channels/testFixture";
import {
  buildChatRows,
  chatRowTitle,
  collectAllPages,
  dateDividerAt,
  filterChatRows,
  mergeConversationMessages,
  messageClock,
  type Page,
  type WorkspaceConversation,
} from "./conversations";

const conversation = (id: string, kind: string, participants: string[], name: string | null = null): WorkspaceConversation => ({
  conversationId: id,
  workspaceId: "ws-1",
  kind,
  name,
  participantMembershipIds: participants,
});

describe("mergeConversationMessages", () => {
  const at = (id: string, createdAtUtc: string, version = 1, text = id) => message(id, { createdAtUtc, version, text });

  it.each([
    ["a lower version is kept out", [at("a", "2026-01-01T10:00:00Z", 3, "neu")], [at("a", "2026-01-01T10:00:00Z", 2, "alt")], ["a:neu"]],
    ["an equal version replaces", [at("a", "2026-01-01T10:00:00Z", 2, "alt")], [at("a", "2026-01-01T10:00:00Z", 2, "neu")], ["a:neu"]],
    [
      "a missing version counts as 0",
      [at("a", "2026-01-01T10:00:00Z", 1, "alt")],
      [{ ...at("a", "2026-01-01T10:00:00Z", 0, "neu"), version: undefined as unknown as number }],
      ["a:alt"],
    ],
    [
      "oldest first, equal times by id",
      [at("c", "2026-01-01T10:00:02Z")],
      [at("b", "2026-01-01T10:00:01Z"), at("a", "2026-01-01T10:00:01Z")],
      ["a:a", "b:b", "c:c"],
    ],
    ["an unparseable time keeps its place", [at("z", "kaputt"), at("y", "2026-01-01T09:00:00Z")], [], ["z:z", "y:y"]],
  ])("%s", (_, held, incoming, expected) => {
    expect(mergeConversationMessages(held, incoming).map((m) => `${m.messageId}:${m.text}`)).toEqual(expected);
  });

  it("pages at either end, between the ends and with replacements merge as a whole sort would; an answer that changes nothing gives the held list back", () => {
    const minute = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString();
    const byTime = (n: number, version = 1) => at(`m-${String(n).padStart(4, "0")}`, minute(Math.floor(n / 2)), version, `v${version}`);
    const range = (from: number, to: number, version = 1) => Array.from({ length: to - from }, (_, i) => byTime(from + i, version));
    const whole = (list: WorkspaceMessage[], incoming: WorkspaceMessage[]) =>
      mergeById(list, incoming, {
        id: (m) => m.messageId,
        version: (m) => m.version,
        compare: (a, b) => Date.parse(a.createdAtUtc) - Date.parse(b.createdAtUtc) || (a.messageId < b.messageId ? -1 : a.messageId > b.messageId ? 1 : 0),
      });
    const steps = [range(400, 500), range(300, 400).reverse(), range(500, 503), range(250, 350), [byTime(450, 2), byTime(120)], range(0, 300, 1)];
    let fast: WorkspaceMessage[] = [];
    let slow: WorkspaceMessage[] = [];
    for (const page of steps) {
      fast = mergeConversationMessages(fast, page);
      slow = whole(slow, page);
      expect(fast.map((m) => `${m.messageId}:${m.text}`)).toEqual(slow.map((m) => `${m.messageId}:${m.text}`));
    }
    expect(fast).toHaveLength(503);
    expect(mergeConversationMessages(fast, range(490, 500))).toBe(fast);
  });
});

describe("buildChatRows", () => {
  const me = member("m-1");
  const ben = member("m-2", { displayName: "Ben" });
  const cleo = member("m-3", { displayName: "Cleo" });
  const gone = member("m-4", { displayName: "Dora", status: "removed" });
  const members = [me, ben, cleo, gone, ben];
  const withBen = conversation("c-ben", "direct", ["m-1", "m-2"]);
  const withDora = conversation("c-dora", "direct", ["m-4", "m-1"]);
  const team = conversation("c-team", "group", ["m-1", "m-2", "m-3"], "Projekt");
  const foreign = { ...conversation("c-x", "direct", ["m-1", "m-3"]), workspaceId: "ws-2" };
  const notMine = conversation("c-y", "group", ["m-2", "m-3"], "Ohne mich");
  const all = [withBen, withDora, team, foreign, notMine];

  it("lists each member once with the direct chat, then the other conversations", () => {
    const rows = buildChatRows(members, all, "ws-1", "m-1", true);
    expect(rows.map((r) => [r.key, r.conversation?.conversationId ?? null])).toEqual([
      ["member:m-2", "c-ben"],
      ["member:m-3", null],
      ["conversation:c-dora", "c-dora"],
      ["conversation:c-team", "c-team"],
    ]);
    expect(rows.map((r) => chatRowTitle(r, members, "m-1"))).toEqual(["Ben", "Cleo", "Dora", "Projekt"]);
  });

  it("gives a guest only existing conversations", () => {
    const rows = buildChatRows(members, all, "ws-1", "m-1", false);
    expect(rows.map((r) => r.key)).toEqual(["member:m-2", "conversation:c-dora", "conversation:c-team"]);
  });

  it("does not take a chat with oneself or with three people as the member's direct chat", () => {
    const self = conversation("c-self", "direct", ["m-1", "m-1"]);
    const wide = conversation("c-wide", "direct", ["m-1", "m-2", "m-3"]);
    const rows = buildChatRows([me, ben], [self, wide], "ws-1", "m-1", true);
    expect(rows.map((r) => [r.key, r.conversation?.conversationId ?? null])).toEqual([
      ["member:m-2", null],
      ["conversation:c-self", "c-self"],
      ["conversation:c-wide", "c-wide"],
    ]);
  });

  it("filters by title in lower case", () => {
    const rows = buildChatRows(members, all, "ws-1", "m-1", true);
    const title = (r: (typeof rows)[number]) => chatRowTitle(r, members, "m-1");
    expect(filterChatRows(rows, title, "PRO").map((r) => r.key)).toEqual(["conversation:c-team"]);
    expect(filterChatRows(rows, title, "")).toHaveLength(4);
  });
});

describe("collectAllPages", () => {
  const pages = (list: Page<number>[]) => {
    const asked: (string | null)[] = [];
    return { asked, read: async (cursor: string | null) => (asked.push(cursor), list[asked.length - 1]) };
  };

  it("follows cursors until there is none", async () => {
    const p = pages([{ items: [1], nextCursor: "a" }, { items: [2, 3], nextCursor: "b" }, { items: [], nextCursor: null }]);
    expect(await collectAllPages(p.read)).toEqual([1, 2, 3]);
    expect(p.asked).toEqual([null, "a", "b"]);
  });

  it("fails when a used cursor comes back", async () => {
    const p = pages([{ items: [1], nextCursor: "a" }, { items: [2], nextCursor: "a" }]);
    await expect(collectAllPages(p.read)).rejects.toThrow("Workspace chat pagination did not advance.");
  });

  it("reads a list of more than 100 pages to its end", async () => {
    let n = 0;
    const read = async () => ({ items: [n], nextCursor: ++n < 150 ? `c${n}` : null });
    expect(await collectAllPages(read)).toHaveLength(150);
  });

  it("fails on an empty cursor", async () => {
    const p = pages([{ items: [1], nextCursor: "" }]);
    await expect(collectAllPages(p.read)).rejects.toThrow("Workspace chat pagination did not advance.");
  });
});

describe("message dates", () => {
  it("puts one divider per day and none for an unparseable time", () => {
    const list = [
      message("a", { createdAtUtc: "2026-05-04T08:00:00Z" }),
      message("b", { createdAtUtc: "2026-05-04T09:30:00Z" }),
      message("c", { createdAtUtc: "nie" }),
      message("d", { createdAtUtc: "2026-05-05T09:30:00Z" }),
    ];
    const dividers = list.map((_, index) => dateDividerAt(list, index, "de-DE"));
    expect(dividers[0]).toMatch(/4\. Mai 2026/);
    expect(dividers.slice(1)).toEqual(["", "", expect.stringMatching(/5\. Mai 2026/)]);
    expect(messageClock("nie", "de-DE")).toBe("");
    expect(messageClock("2026-05-04T08:05:00Z", "de-DE")).toMatch(/^\d{2}:05$/);
  });
});
