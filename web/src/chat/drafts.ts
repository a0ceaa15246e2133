// Unsent composer state per key (conversation, thread …), in memory only.
import { useCallback, useMemo, useSyncExternalStore } from "react";

export interface DraftStore<T> {
  get(key: string): T;
  set(key: string, value: T): void;
  subscribe(listener: () => void): () => void;
}

/** A keyed store; a key's first read stores the factory's value for it. */
export function createDraftStore<T>(factory: (key: string) => T): DraftStore<T> {
  const values = new Map<string, T>();
  const listeners = new Set<() => void>();
  return {
    get(key) {
      if (!values.has(key)) values.set(key, factory(key));
      return values.get(key) as T;
    },
    set(key, value) {
      values.set(key, value);
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export type DraftUpdate<T> = T | ((current: T) => T);

/**
 * One key of a store that belongs to this hook's owner and to one account: a new account id or a new
 * default value (by identity) starts an empty store, so drafts never cross accounts.
 */
export function useDraft<T>(accountId: string, key: string, defaultValue: T): [T, (update: DraftUpdate<T>) => void] {
  // The account id is part of the identity of the store on purpose.
  const store = useMemo(() => createDraftStore<T>(() => defaultValue), [accountId, defaultValue]);
  const value = useSyncExternalStore(
    store.subscribe,
    () => store.get(key),
    () => store.get(key),
  );
  const setValue = useCallback(
    (update: DraftUpdate<T>) => {
      const next = typeof update === "function" ? (update as (current: T) => T)(store.get(key)) : update;
      store.set(key, next);
    },
    [store, key],
  );
  return [value, setValue];
}
