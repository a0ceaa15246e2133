// One request id per change: a retry of the same change (same input) repeats it, so a lost answer
// never turns into a second creation; another input, or a change the server confirmed, takes a new one.
import { useRef } from "react";
import { pairRequestId, type PendingSend } from "../chat/requestId";

export class RetryRequestIds {
  private pending: (PendingSend & { extra: unknown }) | null = null;

  /**
   * The id for this input (any JSON value naming the change), and the values made with the first
   * attempt by `extra` (a deadline, say), which a retry must repeat as well.
   */
  take<T = undefined>(input: unknown, extra?: () => T): { id: string; extra: T } {
    const paired = pairRequestId(JSON.stringify(input) ?? "", this.pending);
    if (paired !== this.pending) this.pending = { ...paired, extra: extra?.() };
    return { id: this.pending.requestId, extra: this.pending.extra as T };
  }

  /** The change with this id was answered: the next change is a new one even with the same input. */
  confirm(id: string): void {
    if (this.pending?.requestId === id) this.pending = null;
  }

  /** Sends with the input's id and confirms it once the request has answered. */
  async send<R>(input: unknown, request: (id: string) => Promise<R>): Promise<R> {
    const { id } = this.take(input);
    const answer = await request(id);
    this.confirm(id);
    return answer;
  }
}

/** The component's own ids, kept across renders. */
export function useRetryRequestIds(): RetryRequestIds {
  const ids = useRef<RetryRequestIds | null>(null);
  if (!ids.current) ids.current = new RetryRequestIds();
  return ids.current;
}
