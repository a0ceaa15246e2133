import { describe, expect, test } from "vitest";
import { listReaders } from "./readers";

describe("list readers", () => {
  test.each(Object.entries(listReaders))("%s leaves out entries that are no records or lack their id", (_name, read) => {
    const good = { [read.key]: "id-1", text: "kept" };
    const list = [null, { text: "no id" }, { [read.key]: "" }, { [read.key]: 7 }, "text", [good], good];
    const answer = read.at === "" ? list : { [read.at]: list, nextCursor: "c" };
    expect(read(answer)).toEqual([good]);
  });

  test.each([null, undefined, "items", 3, [], { items: null }, { items: { 0: {} } }])("an answer without a list gives none: %j", (answer) => {
    for (const read of Object.values(listReaders)) expect(read(answer)).toEqual([]);
  });
});
