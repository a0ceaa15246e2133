// Merges freshly loaded records into a list that is already in order, without sorting what is held.

export interface MergeSortedOptions<T> {
  id: (record: T) => string;
  /** Whether an incoming record takes the place of the stored one with its id. */
  replaces: (incoming: T, stored: T) => boolean;
  compare: (a: T, b: T) => number;
  /** The whole merge for lists this one cannot take (repeated ids, a replacement that moves). */
  fallback: (list: readonly T[], incoming: readonly T[]) => T[];
}

function sameRecord(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/**
 * Known records are replaced in place, new ones are sorted among themselves and merged in; an answer that
 * changes nothing gives back the held list itself, so its screen need not render again.
 */
export function mergeIntoSorted<T>(list: readonly T[], incoming: readonly T[], options: MergeSortedOptions<T>): T[] {
  const { id, replaces, compare } = options;
  // The page by id (its last record of an id counts when it replaces the earlier), then one walk over
  // the held list that finds the page's known ids: nothing the size of the held list is built for it.
  const fresh = new Map<string, T>();
  for (const record of incoming) {
    const key = id(record);
    const known = fresh.get(key);
    if (!known || replaces(record, known)) fresh.set(key, record);
  }
  let result: T[] | null = null;
  if (fresh.size > 0)
    for (let at = 0; at < list.length; at += 1) {
      const stored = list[at];
      const key = id(stored);
      const record = fresh.get(key);
      if (record === undefined) continue;
      fresh.delete(key);
      // A record that arrives again unchanged keeps the held one, so nothing that shows it renders again.
      if (record === stored || !replaces(record, stored) || sameRecord(record, stored)) continue;
      if (compare(record, stored) !== 0) return options.fallback(list, incoming);
      result ??= [...list];
      result[at] = record;
    }
  const base = result ?? (list as T[]);
  if (fresh.size === 0) return base;
  const added = [...fresh.values()].sort(compare);
  // Older pages and new messages land at an end: only a page that falls between the ends is walked.
  if (base.length === 0 || compare(added[added.length - 1], base[0]) < 0) return [...added, ...base];
  if (compare(added[0], base[base.length - 1]) > 0) return [...base, ...added];
  const merged: T[] = [];
  let i = 0;
  for (const record of added) {
    while (i < base.length && compare(base[i], record) <= 0) merged.push(base[i++]);
    merged.push(record);
  }
  while (i < base.length) merged.push(base[i++]);
  return merged;
}
