// Stands in for the rows of a windowed list that are not rendered.
import "./windowed.css";

export function WindowSpacer({ height, as: Tag = "li" }: { height: number; as?: "li" | "div" }) {
  if (height <= 0) return null;
  return <Tag className="window-spacer" aria-hidden="true" style={{ height }} />;
}
