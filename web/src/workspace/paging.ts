// Reading further pages of the workspace lists.

/** The answer's cursor of the next page, or null on the last page. */
export function nextCursorOf(answer: unknown): string | null {
  const cursor = (answer as { nextCursor?: unknown } | null)?.nextCursor;
  return typeof cursor === "string" && cursor !== "" ? cursor : null;
}

/** The cursor to read next after a page read with `used`: none when the server gave the same one back. */
export function followingCursor(answer: unknown, used: string | null): string | null {
  const cursor = nextCursorOf(answer);
  return cursor === used ? null : cursor;
}

/** A further page added to a list: a known id is replaced in its place, a new one appended. */
export function appendById<T>(list: readonly T[], items: readonly T[], id: (item: T) => string): T[] {
  const at = new Map<string, number>();
  list.forEach((item, index) => at.set(id(item), index));
  const result = [...list];
  for (const item of items) {
    const index = at.get(id(item));
    if (index === undefined) {
      at.set(id(item), result.length);
      result.push(item);
    } else result[index] = item;
  }
  return result;
}
