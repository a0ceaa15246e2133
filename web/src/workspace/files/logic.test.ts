import { describe, expect, test } from "vitest";
import { formatByteSize } from "./format";
import {
  duplicatePermissions,
  grantKey,
  incompletePermissionPages,
  invalidPermissionResponse,
  loadAllFilePermissions,
  PendingRequestIds,
  permissionsPagePath,
  removeKey,
} from "./permissions";

describe("formatByteSize", () => {
  test.each([
    [0, "0 B"],
    [999, "999 B"],
    [1_000, "1.0 KB"],
    [1_500, "1.5 KB"],
    [999_999, "1000.0 KB"],
    [1_000_000, "1.0 MB"],
    [2_345_678, "2.3 MB"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
  ])("%s bytes → %s", (bytes, text) => {
    expect(formatByteSize(bytes)).toBe(text);
  });
});

const permission = (membershipId: string, extra: Record<string, unknown> = {}) => ({
  targetType: "file",
  targetId: "f-1",
  membershipId,
  access: "reader",
  updatedAtUtc: "2026-12-01T10:00:00Z",
  ...extra,
});

function pages(...answers: unknown[]) {
  const cursors: (string | null)[] = [];
  const load = async (cursor: string | null) => {
    cursors.push(cursor);
    if (!answers.length) throw new Error("read past the last page");
    return answers.shift();
  };
  return { load, cursors };
}

describe("permission pages", () => {
  test("follows every cursor and ends on an empty or missing one", async () => {
    const source = pages(
      { items: [permission("m-1")], nextCursor: "c 1" },
      { items: [permission("m-2", { access: "manager" })], nextCursor: "" },
    );
    const list = await loadAllFilePermissions("f-1", source.load);
    expect(list.map((p) => p.membershipId)).toEqual(["m-1", "m-2"]);
    expect(source.cursors).toEqual([null, "c 1"]);
    expect(permissionsPagePath("/r", "f/1", "c 1")).toBe("/r/permissions/file/f%2F1?limit=100&cursor=c%201");
    expect(permissionsPagePath("/r", "f-1", null)).toBe("/r/permissions/file/f-1?limit=100");
  });

  test.each([
    ["access owner", { items: [permission("m-1", { access: "owner" })] }, invalidPermissionResponse],
    ["unparseable time", { items: [permission("m-1", { updatedAtUtc: "gestern" })] }, invalidPermissionResponse],
    ["another file", { items: [permission("m-1", { targetId: "f-2" })] }, invalidPermissionResponse],
    ["another target type", { items: [permission("m-1", { targetType: "folder" })] }, invalidPermissionResponse],
    ["empty membership", { items: [permission("")] }, invalidPermissionResponse],
    ["no items", { nextCursor: null }, invalidPermissionResponse],
    ["not an object", null, invalidPermissionResponse],
    ["cursor of another type", { items: [], nextCursor: 7 }, invalidPermissionResponse],
    ["duplicate member", { items: [permission("m-1"), permission("m-1", { access: "manager" })] }, duplicatePermissions],
  ])("%s fails the load", async (_name, page, text) => {
    await expect(loadAllFilePermissions("f-1", pages(page).load)).rejects.toBe(text);
  });

  test("a repeated cursor fails", async () => {
    const source = pages(
      { items: [permission("m-1")], nextCursor: "same" },
      { items: [permission("m-2")], nextCursor: "same" },
    );
    await expect(loadAllFilePermissions("f-1", source.load)).rejects.toBe(incompletePermissionPages);
  });

  test("more than 10,000 collected while more pages follow fails; exactly 10,000 passes", async () => {
    const many = (from: number, count: number) =>
      Array.from({ length: count }, (_, i) => permission(`m-${from + i}`));
    const full = Array.from({ length: 100 }, (_, page) => ({
      items: many(page * 100, 100),
      nextCursor: page < 99 ? `c${page}` : "",
    }));
    await expect(loadAllFilePermissions("f-1", pages(...full).load)).resolves.toHaveLength(10_000);
    const over = full.map((p, i) => (i === 99 ? { items: [...p.items, permission("m-extra")], nextCursor: "more" } : p));
    await expect(loadAllFilePermissions("f-1", pages(...over).load)).rejects.toBe(incompletePermissionPages);
  });

  test("a change keeps its id until confirmed; another access or a changed permission is another change", () => {
    let n = 0;
    const ids = new PendingRequestIds(() => `id-${++n}`);
    const reader = grantKey("m-1", "reader");
    expect(ids.idFor(reader)).toBe("id-1");
    expect(ids.idFor(reader)).toBe("id-1");
    expect(ids.idFor(grantKey("m-1", "manager"))).toBe("id-2");
    expect(removeKey({ membershipId: "m-1", updatedAtUtc: "a" })).not.toBe(removeKey({ membershipId: "m-1", updatedAtUtc: "b" }));
    ids.confirm(reader);
    expect(ids.idFor(reader)).toBe("id-3");
  });
});
