import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import { FormattingToolbar } from "./FormattingToolbar";
import { applyMarkupFormat, isEmphasisBoundary } from "./markup";
import { RichMessageText } from "./RichMessageText";

const html = (text: string, styles?: Parameters<typeof RichMessageText>[0]["styles"]) => {
  const { container } = render(<RichMessageText text={text} styles={styles} />);
  const root = container.firstElementChild!;
  expect(root).toHaveAttribute("data-message-format", "quorin-markup-v1");
  return root.innerHTML;
};

const fence = "```";

describe("inline grammar", () => {
  test.each([
    ["**bold** and _italic_ and ~~gone~~", "<p><strong>bold</strong> and <em>italic</em> and <del>gone</del></p>"],
    ["a `word` here", "<p>a <code>word</code> here</p>"],
    ["** not bold**", "<p>** not bold**</p>"],
    ["**", "<p>**</p>"],
    ["**bold **", "<p>**bold **</p>"],
    ["a_b_c", "<p>a_b_c</p>"],
    ["_a_b", "<p>_a_b</p>"],
    ["_a_ b", "<p><em>a</em> b</p>"],
    ["(_word_)", "<p>(<em>word</em>)</p>"],
    ["snake_case_name", "<p>snake_case_name</p>"],
    ["ü_x_", "<p>ü_x_</p>"],
    ["`**`", "<p><code>**</code></p>"],
    ["**a `b` c**", "<p><strong>a `b` c</strong></p>"],
    ["* single ~ marks", "<p>* single ~ marks</p>"],
    ["__", "<p>__</p>"],
    ["<img src=x onerror=alert(1)>", "<p>&lt;img src=x onerror=alert(1)&gt;</p>"],
  ])("%s", (text, expected) => {
    expect(html(text)).toBe(expected);
  });

  test("the boundary test looks at whole code points", () => {
    expect(isEmphasisBoundary("😀_x_", 2, true)).toBe(true);
    expect(isEmphasisBoundary("𝐀_x", 2, true)).toBe(false);
  });
});

describe("block grammar", () => {
  test.each([
    [`${fence}\n**x**\n  ${fence}  `, "<pre><code>**x**</code></pre>"],
    [`${fence}\na\n\nb\n${fence}\nafter`, "<pre><code>a\n\nb</code></pre><p>after</p>"],
    [`${fence}\n- item`, "<p>```</p><ul><li>item</li></ul>"],
    [`${fence}js\nx\n${fence}`, "<p>```js</p><p>x</p><p>```</p>"],
    ["- one\n- two\n1. three", "<ul><li>one</li><li>two</li></ul><ol><li>three</li></ol>"],
    ["7. a\n  9.\tb\n- c", "<ol><li>a</li><li>b</li></ol><ul><li>c</li></ul>"],
    ["- ", "<ul><li></li></ul>"],
    ["-item", "<p>-item</p>"],
    ["* item", "<p>* item</p>"],
    ["- item\r", "<p>- item\r</p>"],
    ["> a **b**\n> > c\nd", "<blockquote><p>a <strong>b</strong></p><p>&gt; c</p></blockquote><p>d</p>"],
    [">quote", "<p>&gt;quote</p>"],
    ["  > quote", "<p>  &gt; quote</p>"],
    ["a\n\nb", "<p>a</p><p></p><p>b</p>"],
  ])("%j", (text, expected) => {
    expect(html(text)).toBe(expected);
  });

  test("class names go where the styles say; the root's class defaults", () => {
    const styles = { codeBlock: "cb", bulletList: "bl", numberedList: "nl", quote: "q", inlineCode: "ic" };
    expect(html(`${fence}\nx\n${fence}\n- \`a\`\n1. b\n> c`, styles)).toBe(
      '<pre class="cb"><code>x</code></pre><ul class="bl"><li><code class="ic">a</code></li></ul><ol class="nl"><li>b</li></ol><blockquote class="q"><p>c</p></blockquote>',
    );
    const { container } = render(<RichMessageText text="x" />);
    expect(container.firstElementChild).toHaveClass("message-rich-text");
  });
});

describe("applyMarkupFormat", () => {
  test.each<[string, string, number, number, string, string, number, number]>([
    ["bold at the end of an empty selection", "abc", 3, 3, "bold", "abc**Text**", 5, 9],
    ["italic wraps the selection", "a word", 2, 6, "italic", "a _word_", 3, 7],
    ["inline code placeholder", "", 0, 0, "inlineCode", "`Code`", 1, 5],
    ["code block in the middle", "axb", 1, 2, "codeBlock", "a```\nx\n```b", 5, 6],
    ["numbered list over three lines", "a\nb\nc", 0, 5, "numberedList", "1. a\n2. b\n3. c", 0, 14],
    ["bullet list on the caret's line", "x\nyz\nw", 3, 3, "bulletList", "x\n- yz\nw", 2, 6],
    ["quote on an empty text", "", 0, 0, "quote", "> Text", 0, 6],
    ["quote at the start of a leading empty line", "\nabc", 0, 0, "quote", "> Text\nabc", 0, 6],
    ["an unknown format quotes", "a", 0, 1, "shout", "> a", 0, 3],
    ["selection clamped", "ab", -4, 99, "strike", "~~ab~~", 2, 4],
  ])("%s", (_name, text, start, end, format, value, selectionStart, selectionEnd) => {
    expect(applyMarkupFormat(text, start, end, format)).toEqual({ value, selectionStart, selectionEnd });
  });

  test("a result over the limit changes nothing", () => {
    const full = "x".repeat(7996);
    expect(applyMarkupFormat(full, 0, 0, "bold")).toEqual({ value: full, selectionStart: 0, selectionEnd: 0 });
    expect(applyMarkupFormat("x".repeat(7994), 2, 1, "bold").value).toHaveLength(7994);
    expect(applyMarkupFormat("x".repeat(7992), 0, 1, "bold").value).toHaveLength(7996);
    expect(applyMarkupFormat("abc", 1, 2, "bold", 6)).toEqual({ value: "abc", selectionStart: 1, selectionEnd: 2 });
  });
});

test("the toolbar: eight labelled buttons in order, translated, disabled together", () => {
  const onFormat = vi.fn();
  const { rerender } = render(<FormattingToolbar onFormat={onFormat} after={<span>extra</span>} />);
  const bar = screen.getByRole("toolbar", { name: "Nachricht formatieren" });
  const labels = Array.from(bar.querySelectorAll("button")).map((b) => b.getAttribute("aria-label"));
  expect(labels).toEqual(["Fett", "Kursiv", "Durchgestrichen", "Code", "Aufzählung", "Nummerierte Liste", "Zitat", "Codeblock"]);
  expect(bar.lastElementChild).toHaveTextContent("extra");
  fireEvent.click(screen.getByRole("button", { name: "Nummerierte Liste" }));
  expect(onFormat).toHaveBeenCalledWith("numberedList");
  rerender(<FormattingToolbar onFormat={onFormat} disabled translate={(_de, en) => en} />);
  expect(screen.getByRole("button", { name: "Bold" })).toBeDisabled();
  expect(screen.getByRole("toolbar", { name: "Format message" })).toBeInTheDocument();
});
