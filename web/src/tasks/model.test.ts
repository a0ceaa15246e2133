import { describe, expect, it } from "vitest";
import {
  canChangeTaskStatus,
  canManageWorkItem,
  checklistText,
  linksOfRows,
  mergeChecklist,
  normalizeProjectColor,
  normalizeTask,
  projectColorHex,
  readAllPages,
  readChecklistText,
  taskListCap,
  type TaskChecklistItem,
  type WorkspaceTask,
} from "./model";

const item = (checklistItemId: string, text: string, completed = false): TaskChecklistItem => ({ checklistItemId, completed, text });

describe("checklist text", () => {
  it.each([
    ["a completed item, an empty line, an open item", "[x] A\n\n[ ] B", [{ line: 0, completed: true, text: "A" }, { line: 2, completed: false, text: "B" }]],
    ["either case, no space after the mark", "[X]Done\n[ ]open", [{ line: 0, completed: true, text: "Done" }, { line: 1, completed: false, text: "open" }]],
    ["white space around lines and after the mark", "   [x]    spaced out  \r\n\t[ ]\t tab", [{ line: 0, completed: true, text: "spaced out" }, { line: 1, completed: false, text: "tab" }]],
    ["a line without a mark is an open item", "plain text", [{ line: 0, completed: false, text: "plain text" }]],
    ["a mark with no text is dropped", "[x]\n[ ]   \nB", [{ line: 2, completed: false, text: "B" }]],
    ["only the leading mark is removed", "[ ] [x] inner", [{ line: 0, completed: false, text: "[x] inner" }]],
  ])("%s", (_name, text, lines) => {
    expect(readChecklistText(text)).toEqual(lines);
  });

  it("writes one marked line per item and reads the same items back", () => {
    const items = [item("c1", "Entwurf prüfen"), item("c2", "Briefing gelesen", true)];
    const text = checklistText(items);
    expect(text).toBe("[ ] Entwurf prüfen\n[x] Briefing gelesen");
    expect(mergeChecklist(readChecklistText(text), items)).toEqual(items);
  });
});

describe("mergeChecklist", () => {
  const two = [item("id-a", "A"), item("id-b", "B")];
  it.each([
    ["editing B to C keeps B's id (nearest position, count did not grow)", "[ ] A\n[ ] C", two, [item("id-a", "A"), item("id-b", "C")]],
    ["a third line D is sent with an empty id", "[ ] A\n[ ] B\n[ ] D", two, [item("id-a", "A"), item("id-b", "B"), item("", "D")]],
    ["turning a completed A open keeps A's id by its text", "[ ] A", [item("id-a", "A", true)], [item("id-a", "A")]],
    ["reordered items keep their ids by text", "[ ] B\n[ ] A", two, [item("id-b", "B"), item("id-a", "A")]],
    ["same text: the same completed state wins first", "[x] T\n[ ] T", [item("open", "T"), item("done", "T", true)], [item("done", "T", true), item("open", "T")]],
    ["nearest position counts empty lines; a tie takes the first", "[ ] X\n\n[ ] Y", [item("p0", "A"), item("p1", "B"), item("p2", "C")], [item("p0", "X"), item("p2", "Y")]],
    ["tie between positions 0 and 2 for line 1 takes the first", "[ ] keep\n[ ] Q", [item("p0", "A"), item("p1", "keep"), item("p2", "C")], [item("p1", "keep"), item("p0", "Q")]],
    ["more new than old items: no position matching", "[ ] X\n[ ] Y", [item("p0", "A")], [item("", "X"), item("", "Y")]],
    ["a new task has no ids", "[x] A\n[ ] B", [], [item("", "A", true), item("", "B")]],
  ])("%s", (_name, text, old, expected) => {
    expect(mergeChecklist(readChecklistText(text), old)).toEqual(expected);
  });
});

describe("project colours", () => {
  it.each([
    ["coral", "coral"],
    [" Violet ", "violet"],
    ["#2563EB", "blue"],
    ["#3687c9", "blue"],
    ["#ea5d4e", "coral"],
    ["#7C3AED", "violet"],
    ["#16a34a", "green"],
    ["#2c9a6b", "green"],
    ["purple", "coral"],
    ["#123456", "coral"],
    ["", "coral"],
    [null, "coral"],
    [undefined, "coral"],
    [42, "coral"],
  ])("%j reads as %s", (stored, name) => {
    expect(normalizeProjectColor(stored)).toBe(name);
  });

  it("gives the display colour of the normalised name", () => {
    expect([projectColorHex("#2563EB"), projectColorHex("green"), projectColorHex("nope"), projectColorHex("VIOLET")]).toEqual([
      "#3687c9",
      "#2c9a6b",
      "#e76650",
      "#7657c7",
    ]);
  });
});

describe("rights", () => {
  it.each([
    ["owner", "m-1", "m-other", true],
    ["admin", "m-1", "m-other", true],
    ["member", "m-1", "m-1", true],
    ["member", "m-1", "m-other", false],
    ["member", "", "", false],
    ["guest", "m-1", "m-1", false],
    ["", "m-1", "m-1", false],
    ["Owner", "m-1", "m-other", false],
  ])("role %j, own %j, creator %j: %s", (role, own, creator, allowed) => {
    expect(canManageWorkItem(role, own, creator)).toBe(allowed);
  });

  const task = (createdByMembershipId: string, assignees: string[]) =>
    normalizeTask({ taskId: "t", title: "T", createdByMembershipId, assigneeMembershipIds: assignees } as unknown as WorkspaceTask);
  it.each([
    ["a member moves a task assigned to them", "member", task("m-other", ["m-1"]), true],
    ["a guest moves a task assigned to them", "guest", task("m-other", ["m-1"]), true],
    ["a guest cannot move another's task", "guest", task("m-1", ["m-2"]), false],
    ["a member cannot move another's unassigned task", "member", task("m-other", []), false],
    ["an admin moves every task", "admin", task("m-other", []), true],
  ])("%s", (_name, role, t, allowed) => {
    expect(canChangeTaskStatus(role, "m-1", t)).toBe(allowed);
  });
});

describe("normalizeTask", () => {
  it("reads absent or malformed lists as empty and leaves out entries of the wrong kind", () => {
    const stored = { taskId: "t", checklist: [null, "x", item("c-1", "A")], links: "f-1", assigneeMembershipIds: ["m-1", 7, null] };
    const task = normalizeTask(stored as unknown as WorkspaceTask);
    expect(task).toMatchObject({ checklist: [item("c-1", "A")], links: [], assigneeMembershipIds: ["m-1"] });
    expect(checklistText(task.checklist)).toBe("[ ] A");
    expect(normalizeTask({ taskId: "t" } as WorkspaceTask)).toMatchObject({ checklist: [], links: [], assigneeMembershipIds: [] });
  });
});

describe("readAllPages", () => {
  const pages = (answers: Record<string, unknown>) => {
    const asked: (string | null)[] = [];
    const load = async (cursor: string | null) => {
      asked.push(cursor);
      return answers[cursor ?? ""];
    };
    return { asked, load };
  };
  const items = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ taskId: `t-${from + i}` }));

  it("follows cursors to the page without one", async () => {
    const { asked, load } = pages({ "": { items: items(2), nextCursor: "b" }, b: { items: items(1, 2), nextCursor: null } });
    expect(await readAllPages(load)).toHaveLength(3);
    expect(asked).toEqual([null, "b"]);
  });

  it("leaves out entries that are no records or lack the key, and goes on past a page holding only such", async () => {
    const { asked, load } = pages({
      "": { items: [null, "t-x", { title: "ohne Id" }, { taskId: "" }, ...items(1)], nextCursor: "b" },
      b: { items: [null], nextCursor: "c" },
      c: { items: items(1, 1), nextCursor: null },
    });
    expect((await readAllPages<{ taskId: string }>(load, "taskId")).map((task) => task.taskId)).toEqual(["t-0", "t-1"]);
    expect(asked).toEqual([null, "b", "c"]);
  });

  it("stops at a cursor it already followed", async () => {
    const { asked, load } = pages({ "": { items: items(1), nextCursor: "b" }, b: { items: items(1, 1), nextCursor: "c" }, c: { items: items(1, 2), nextCursor: "b" } });
    expect(await readAllPages(load)).toHaveLength(3);
    expect(asked).toEqual([null, "b", "c"]);
  });

  it("stops at an empty page that names a cursor", async () => {
    const { asked, load } = pages({ "": { items: items(1), nextCursor: "b" }, b: { items: [], nextCursor: "c" }, c: { items: items(1, 1) } });
    expect(await readAllPages(load)).toHaveLength(1);
    expect(asked).toEqual([null, "b"]);
  });

  it("stops once 10,000 items are collected and treats a page without a list as empty", async () => {
    let n = 0;
    const endless = async () => ({ items: items(100, (n += 1) * 100), nextCursor: `c-${n}` });
    expect(await readAllPages(endless)).toHaveLength(taskListCap);
    expect(n).toBe(100);
    expect(await readAllPages(async () => ({ items: "nope", nextCursor: "x" }))).toEqual([]);
    expect(await readAllPages(async () => null)).toEqual([]);
  });
});

describe("links", () => {
  it("trims rows, drops those without an id or a label, and keeps a stored link's other fields", () => {
    const stored = { kind: "file", entityId: "f-1", label: "Vertrag", versionId: "v-9" };
    expect(
      linksOfRows([
        { kind: "file", entityId: " f-1 ", label: " Vertrag neu ", stored },
        { kind: "wiki", entityId: "  ", label: "Nur Bezeichnung" },
        { kind: "message", entityId: "msg-1", label: "" },
        { kind: "meeting", entityId: "mt-1", label: "Planung" },
      ]),
    ).toEqual([
      { kind: "file", entityId: "f-1", label: "Vertrag neu", versionId: "v-9" },
      { kind: "meeting", entityId: "mt-1", label: "Planung" },
    ]);
  });
});
