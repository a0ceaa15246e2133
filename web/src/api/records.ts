// Server lists are read entry by entry: an entry that is no record, or lacks the id a screen keys
// on, is left out, so one bad entry never fails the whole list.

export function isRecord(value: unknown): value is Record<string, any> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Whether `value` is a record holding a non-empty text under `key`. */
export function hasId(value: unknown, key: string): value is Record<string, any> {
  return isRecord(value) && typeof value[key] === "string" && value[key] !== "";
}

/** The entries of `value` that are records holding a non-empty text under `key` (any record without a key); no list gives none. */
export function records<T = Record<string, any>>(value: unknown, key?: string): T[] {
  if (!Array.isArray(value)) return [];
  return value.filter((entry) => (key === undefined ? isRecord(entry) : hasId(entry, key))) as T[];
}

/** The records of a page's `items` (see `records`). */
export function itemsOf<T>(page: unknown, key?: string): T[] {
  return records<T>(isRecord(page) ? page.items : undefined, key);
}
