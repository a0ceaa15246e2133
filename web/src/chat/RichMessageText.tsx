// Renders a message text in "quorin-markup-v1" as React elements only.
import { Fragment } from "react";
import "../ui/chat.css";
import { markupFormatName, parseInlineMarkup, parseMarkupBlocks, type MarkupBlock } from "./markup";

export interface MarkupStyles {
  codeBlock?: string;
  bulletList?: string;
  numberedList?: string;
  quote?: string;
  inlineCode?: string;
}

export function InlineMarkup({ text, inlineCode }: { text: string; inlineCode?: string }) {
  return (
    <>
      {parseInlineMarkup(text).map((run, index) => {
        switch (run.kind) {
          case "strong":
            return <strong key={index}>{run.text}</strong>;
          case "deleted":
            return <del key={index}>{run.text}</del>;
          case "code":
            return (
              <code key={index} className={inlineCode}>
                {run.text}
              </code>
            );
          case "emphasis":
            return <em key={index}>{run.text}</em>;
          default:
            return <Fragment key={index}>{run.text}</Fragment>;
        }
      })}
    </>
  );
}

function Block({ block, styles }: { block: MarkupBlock; styles: MarkupStyles }) {
  const inline = (text: string) => <InlineMarkup text={text} inlineCode={styles.inlineCode} />;
  switch (block.kind) {
    case "codeBlock":
      return (
        <pre className={styles.codeBlock}>
          <code>{block.code}</code>
        </pre>
      );
    case "bulletList":
    case "numberedList": {
      const List = block.kind === "bulletList" ? "ul" : "ol";
      return (
        <List className={styles[block.kind]}>
          {block.items.map((item, index) => (
            <li key={index}>{inline(item)}</li>
          ))}
        </List>
      );
    }
    case "quote":
      return (
        <blockquote className={styles.quote}>
          {block.lines.map((line, index) => (
            <p key={index}>{inline(line)}</p>
          ))}
        </blockquote>
      );
    default:
      return <p>{inline(block.text)}</p>;
  }
}

export interface RichMessageTextProps {
  text: string;
  className?: string;
  styles?: MarkupStyles;
}

export function RichMessageText({ text, className = "message-rich-text", styles = {} }: RichMessageTextProps) {
  return (
    <div className={className} data-message-format={markupFormatName}>
      {parseMarkupBlocks(text).map((block, index) => (
        <Block key={index} block={block} styles={styles} />
      ))}
    </div>
  );
}
