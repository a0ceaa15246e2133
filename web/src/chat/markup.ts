// "quorin-markup-v1": the line-oriented message markup. Parsing gives plain data; rendering is the
// React renderer's job, so a text from another person never becomes HTML.

export const markupFormatName = "quorin-markup-v1";
export const markupTextLimit = 8000;

export type InlineRun =
  | { kind: "text"; text: string }
  | { kind: "strong" | "deleted" | "code" | "emphasis"; text: string };

export type MarkupBlock =
  | { kind: "codeBlock"; code: string }
  | { kind: "bulletList" | "numberedList"; items: string[] }
  | { kind: "quote"; lines: string[] }
  | { kind: "line"; text: string };

const isFence = (line: string) => line.trim() === "```";
const lineBreakInRest = /[\r\u2028\u2029]/;
const bulletStart = /^\s*-\s+/;
const numberedStart = /^\s*[0-9]+\.\s+/;

/** The rest of a list line of the given shape, or null when the line is not one. */
function listRest(line: string, start: RegExp): string | null {
  const match = start.exec(line);
  if (!match) return null;
  const rest = line.slice(match[0].length);
  return lineBreakInRest.test(rest) ? null : rest;
}

export function parseMarkupBlocks(text: string): MarkupBlock[] {
  const lines = text.split("\n");
  const blocks: MarkupBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (isFence(line)) {
      let close = i + 1;
      while (close < lines.length && !isFence(lines[close])) close += 1;
      if (close < lines.length) {
        blocks.push({ kind: "codeBlock", code: lines.slice(i + 1, close).join("\n") });
        i = close + 1;
        continue;
      }
    }
    const listed = ([
      ["bulletList", bulletStart],
      ["numberedList", numberedStart],
    ] as const).find(([, start]) => listRest(line, start) !== null);
    if (listed) {
      const [kind, start] = listed;
      const items: string[] = [];
      let rest: string | null;
      while (i < lines.length && (rest = listRest(lines[i], start)) !== null) {
        items.push(rest);
        i += 1;
      }
      blocks.push({ kind, items });
      continue;
    }
    if (line.startsWith("> ")) {
      const quoted: string[] = [];
      while (i < lines.length && lines[i].startsWith("> ")) {
        quoted.push(lines[i].slice(2));
        i += 1;
      }
      blocks.push({ kind: "quote", lines: quoted });
      continue;
    }
    blocks.push({ kind: "line", text: line });
    i += 1;
  }
  return blocks;
}

/** The code point that ends just before `index`, or undefined at the start. */
function codePointBefore(text: string, index: number): string | undefined {
  if (index <= 0) return undefined;
  const low = text.charCodeAt(index - 1);
  if (low >= 0xdc00 && low <= 0xdfff && index >= 2) {
    const high = text.charCodeAt(index - 2);
    if (high >= 0xd800 && high <= 0xdbff) return text.slice(index - 2, index);
  }
  return text[index - 1];
}

function codePointAt(text: string, index: number): string | undefined {
  if (index >= text.length) return undefined;
  return String.fromCodePoint(text.codePointAt(index) as number);
}

const wordCharacter = /^[\p{L}\p{N}_]$/u;
const whitespace = /^\s$/u;

/** Whether the underscore at `index` may open (or close) emphasis: no word character outside, no space inside. */
export function isEmphasisBoundary(text: string, index: number, opening: boolean): boolean {
  const before = codePointBefore(text, index);
  const after = codePointAt(text, index + 1);
  const outer = opening ? before : after;
  const inner = opening ? after : before;
  return (outer === undefined || !wordCharacter.test(outer)) && inner !== undefined && !whitespace.test(inner);
}

const runKinds = { "**": "strong", "~~": "deleted", "`": "code", _: "emphasis" } as const;
type Marker = keyof typeof runKinds;

function markerAt(text: string, index: number): Marker | null {
  if (text.startsWith("**", index)) return "**";
  if (text.startsWith("~~", index)) return "~~";
  if (text[index] === "`") return "`";
  if (text[index] === "_" && isEmphasisBoundary(text, index, true)) return "_";
  return null;
}

function closingMarker(text: string, marker: Marker, from: number): number {
  let close = text.indexOf(marker, from);
  if (marker === "_") while (close !== -1 && !isEmphasisBoundary(text, close, false)) close = text.indexOf("_", close + 1);
  return close;
}

const edgeWhitespace = /^\s|\s$/u;

export function parseInlineMarkup(text: string): InlineRun[] {
  const runs: InlineRun[] = [];
  let buffer = "";
  let i = 0;
  while (i < text.length) {
    const marker = markerAt(text, i);
    if (!marker) {
      buffer += text[i];
      i += 1;
      continue;
    }
    const start = i + marker.length;
    const close = closingMarker(text, marker, start);
    const content = close === -1 ? "" : text.slice(start, close);
    if (close === -1 || content === "" || edgeWhitespace.test(content)) {
      buffer += marker;
      i = start;
      continue;
    }
    if (buffer) runs.push({ kind: "text", text: buffer });
    buffer = "";
    runs.push({ kind: runKinds[marker], text: content });
    i = close + marker.length;
  }
  if (buffer) runs.push({ kind: "text", text: buffer });
  return runs;
}

export type MarkupFormat =
  | "bold"
  | "italic"
  | "strike"
  | "inlineCode"
  | "bulletList"
  | "numberedList"
  | "quote"
  | "codeBlock";

export interface MarkupEdit {
  value: string;
  selectionStart: number;
  selectionEnd: number;
}

const inlineFormats: Partial<Record<string, { marker: string; placeholder: string }>> = {
  bold: { marker: "**", placeholder: "Text" },
  italic: { marker: "_", placeholder: "Text" },
  strike: { marker: "~~", placeholder: "Text" },
  inlineCode: { marker: "`", placeholder: "Code" },
};

/** Applies a toolbar format to the selection; a result over the limit leaves the text as it was. */
export function applyMarkupFormat(
  text: string,
  selectionStart: number,
  selectionEnd: number,
  format: MarkupFormat | string,
  limit = markupTextLimit,
): MarkupEdit {
  const a = Math.min(Math.max(selectionStart, 0), text.length);
  const b = Math.min(Math.max(selectionEnd, a), text.length);
  const selected = text.slice(a, b);
  let edit: MarkupEdit;
  const inline = inlineFormats[format];
  if (inline) {
    const content = selected || inline.placeholder;
    const start = a + inline.marker.length;
    edit = {
      value: text.slice(0, a) + inline.marker + content + inline.marker + text.slice(b),
      selectionStart: start,
      selectionEnd: start + content.length,
    };
  } else if (format === "codeBlock") {
    const content = selected || "Code";
    edit = {
      value: `${text.slice(0, a)}\`\`\`\n${content}\n\`\`\`${text.slice(b)}`,
      selectionStart: a + 4,
      selectionEnd: a + 4 + content.length,
    };
  } else {
    const lineStart = a === 0 ? 0 : text.lastIndexOf("\n", a - 1) + 1;
    const found = text.indexOf("\n", b);
    const lineEnd = found === -1 ? text.length : found;
    const block = text.slice(lineStart, lineEnd) || "Text";
    const prefixed = block
      .split("\n")
      .map((line, index) =>
        format === "bulletList" ? `- ${line}` : format === "numberedList" ? `${index + 1}. ${line}` : `> ${line}`,
      )
      .join("\n");
    edit = {
      value: text.slice(0, lineStart) + prefixed + text.slice(lineEnd),
      selectionStart: lineStart,
      selectionEnd: lineStart + prefixed.length,
    };
  }
  if (edit.value.length > limit) return { value: text, selectionStart: a, selectionEnd: b };
  return edit;
}
