import { describe, expect, test } from "vitest";
import { cutText, dropLoneSurrogates } from "./textLimit";

describe("cutText", () => {
  test.each<[string, string, number, string]>([
    ["short text stays", "Hallo", 8, "Hallo"],
    ["plain cut", "abcdef", 4, "abcd"],
    ["a pair split at the end is left out", "abc😀", 4, "abc"],
    ["a whole pair at the end stays", "ab😀x", 4, "ab😀"],
    ["zero", "😀", 0, ""],
  ])("%s", (_name, text, max, expected) => {
    expect(cutText(text, max)).toBe(expected);
  });
});

test("dropLoneSurrogates keeps pairs and drops halves", () => {
  expect(dropLoneSurrogates("a😀b\ud83dc\ude00")).toBe("a😀bc");
});
