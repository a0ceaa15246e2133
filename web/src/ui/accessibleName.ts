// Accessible names that hold the text a control shows (label in name).
function words(text: string): string[] {
  return text.toLowerCase().split(/[^\p{L}\p{N}]+/u).filter(Boolean);
}

/** A control's accessible name: the action, then its visible text unless the action already holds that text word for word. */
export function nameWithVisibleText(name: string, visible: string | undefined): string {
  const seen = words(visible ?? "");
  if (seen.length === 0) return name;
  const said = words(name);
  for (let i = 0; i + seen.length <= said.length; i++) {
    if (seen.every((word, j) => said[i + j] === word)) return name;
  }
  return `${name}, ${visible!.trim()}`;
}
