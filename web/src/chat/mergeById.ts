// Merges freshly loaded records into a shown list.

export interface MergeOptions<T> {
  id: (record: T) => string;
  version?: (record: T) => number;
  compare?: (a: T, b: T) => number;
}

/**
 * Current records first (a repeated id keeps its first place, the later record wins), then the incoming
 * ones: a known id is replaced in place unless its stored version is newer (a tie lets the incoming one
 * win), a new id goes to the end. With `compare` the result is sorted stably. Neither input changes.
 */
export function mergeById<T>(current: readonly T[], incoming: readonly T[], options: MergeOptions<T>): T[] {
  const { id, version, compare } = options;
  const merged = new Map<string, T>();
  for (const record of current) merged.set(id(record), record);
  for (const record of incoming) {
    const key = id(record);
    const stored = merged.get(key);
    if (stored === undefined && !merged.has(key)) merged.set(key, record);
    else if (!version || version(record) >= version(stored as T)) merged.set(key, record);
  }
  const values = [...merged.values()];
  return compare ? values.sort(compare) : values;
}
