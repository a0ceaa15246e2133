// One request id per change: a retry of the same change repeats it, so a lost answer never turns into
// a second creation; another change, or one the server confirmed, takes a new id.
import { useRef } from "react";
import { randomRequestId } from "./ids";

export class PendingRequestIds {
  private readonly pending = new Map<string, { id: string; extra: unknown }>();
  constructor(private readonly makeId: () => string = randomRequestId) {}

  /**
   * The id of the change named by `key`, and the values made with its first attempt by `extra` (a
   * deadline, say), which a retry must repeat as well.
   */
  take<T = undefined>(key: string, extra?: () => T): { id: string; extra: T } {
    let entry = this.pending.get(key);
    if (!entry) {
      entry = { id: this.makeId(), extra: extra?.() };
      this.pending.set(key, entry);
    }
    return { id: entry.id, extra: entry.extra as T };
  }

  idFor(key: string): string {
    return this.take(key).id;
  }

  /** The change was answered: the same key names a new change from now on. */
  confirm(key: string): void {
    this.pending.delete(key);
  }

  /** Sends the change named by `input` (any JSON value) with its id and confirms it once answered. */
  async send<R>(input: unknown, request: (id: string) => Promise<R>): Promise<R> {
    const key = JSON.stringify(input) ?? "";
    const answer = await request(this.idFor(key));
    this.confirm(key);
    return answer;
  }

  /** `send` for a workspace request: `body` goes out with the change's id as its last member. */
  request<M extends string, R>(
    request: (method: M, path: string, body: Record<string, unknown>) => Promise<R>,
    method: M,
    path: string,
    body: Record<string, unknown> = {},
  ): Promise<R> {
    return this.send([method, path, body], (clientRequestId) => request(method, path, { ...body, clientRequestId }));
  }
}

/** The component's own ids, kept across renders. */
export function useRetryRequestIds(): PendingRequestIds {
  const ids = useRef<PendingRequestIds | null>(null);
  if (!ids.current) ids.current = new PendingRequestIds();
  return ids.current;
}
