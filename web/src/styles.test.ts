// @vitest-environment node
// Every area's sheet is scoped to its area: the bundle is one style sheet, so a class that two area
// sheets both style would restyle one area with the other's rules. Shared blocks live in ui/.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, test } from "vitest";

const root = resolve(__dirname);

function sheetFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sheetFiles(path);
    return entry.name.endsWith(".css") ? [relative(root, path)] : [];
  });
}

/** The selector lists of a sheet's style rules, inside @media and @supports too. */
function selectorLists(css: string): string[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "").replace(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g, '""');
  const lists: string[] = [];
  const walk = (from: number, to: number) => {
    let start = from;
    for (let i = from; i < to; i += 1) {
      if (text[i] === ";" ) start = i + 1;
      if (text[i] !== "{") continue;
      let depth = 1;
      let end = i + 1;
      while (end < to && depth > 0) {
        if (text[end] === "{") depth += 1;
        if (text[end] === "}") depth -= 1;
        end += 1;
      }
      const prelude = text.slice(start, i).trim();
      if (/^@(media|supports|container|layer)\b/.test(prelude)) walk(i + 1, end - 1);
      else if (!prelude.startsWith("@")) lists.push(prelude);
      i = end - 1;
      start = end;
    }
  };
  walk(0, text.length);
  return lists;
}

/** Splits at a separator outside brackets and parentheses. */
function splitTop(text: string, separator: RegExp): string[] {
  const parts: string[] = [];
  let depth = 0;
  let current = "";
  for (const char of text) {
    if (char === "(" || char === "[") depth += 1;
    if (char === ")" || char === "]") depth -= 1;
    if (depth === 0 && separator.test(char)) {
      parts.push(current);
      current = "";
    } else current += char;
  }
  parts.push(current);
  return parts.map((part) => part.trim()).filter(Boolean);
}

const classesOf = (text: string) => [...text.replace(/\[[^\]]*\]/g, "").matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)].map((match) => match[1]);
/** The classes the rule's element itself must carry (not those of its ancestors, nor those it must lack). */
const subjectClasses = (selector: string) => {
  const compounds = splitTop(selector, /[\s>+~]/);
  return classesOf((compounds.at(-1) ?? "").replace(/:not\((?:[^()]|\([^()]*\))*\)/g, ""));
};

export type StyleSheets = Record<string, string>;

/** What breaks the scoping of the sheets, by path: ui/ sheets are shared, any other sheet is its area's. */
export function scopeFaults(sheets: StyleSheets): string[] {
  const isShared = (path: string) => path.startsWith("ui/");
  const shared = new Set<string>();
  for (const [path, css] of Object.entries(sheets)) {
    if (isShared(path)) for (const list of selectorLists(css)) for (const selector of splitTop(list, /,/)) subjectClasses(selector).forEach((name) => shared.add(name));
  }
  const owners = new Map<string, Set<string>>();
  const faults: string[] = [];
  for (const [path, css] of Object.entries(sheets)) {
    if (isShared(path)) continue;
    for (const list of selectorLists(css)) {
      for (const selector of splitTop(list, /,/)) {
        const own = classesOf(selector).filter((name) => !shared.has(name));
        if (own.length === 0) faults.push(`${path}: "${selector}" is not scoped to a class of its area`);
        for (const name of own) owners.set(name, (owners.get(name) ?? new Set()).add(path));
      }
    }
  }
  for (const [name, paths] of owners) if (paths.size > 1) faults.push(`.${name} is styled by ${[...paths].sort().join(" and ")}`);
  return faults.sort();
}

describe("style scoping", () => {
  test("no two area sheets style the same class, and no area rule reaches past its area", () => {
    const sheets = Object.fromEntries(sheetFiles(root).map((path) => [path.split("\\").join("/"), readFileSync(join(root, path), "utf8")]));
    expect(scopeFaults(sheets)).toEqual([]);
  });

  test("finds a class of two areas, an unscoped rule and a shared class restyled outside its area", () => {
    const faults = scopeFaults({
      "ui/base.css": ".icon-button { border: 0; } .avatar, .chip:not(.chip--x) { color: red; } :root { --a: 1; }",
      "messenger/messenger.css": "/* .ghost {} */ .conversation-row { display: flex; } .messenger .icon-button { color: red; }",
      "workspace/conversations/conversations.css":
        '@media (max-width: 900px) { .conversations .conversation-row { flex-direction: column; } }\n.icon-button[data-x=".y"] { color: blue; }',
      "library/library.css": "@keyframes spin { to { transform: rotate(1turn); } } .library-card > .chip--x { gap: 2px; } button { margin: 0; }",
    });
    expect(faults).toEqual([
      '.conversation-row is styled by messenger/messenger.css and workspace/conversations/conversations.css',
      'library/library.css: "button" is not scoped to a class of its area',
      'workspace/conversations/conversations.css: ".icon-button[data-x=""]" is not scoped to a class of its area',
    ]);
  });
});
