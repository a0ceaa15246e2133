// A server's expiry is measured from the arrival of its answer: the life it has left then is counted on
// a clock that no change of the wall clock moves, so a clock set back or ahead later neither stretches
// nor cuts it.

/** Milliseconds on the page's monotonic clock, on the epoch's scale (equal to the wall clock until it changes). */
export const monotonicNow = (): number => performance.timeOrigin + performance.now();

/** A server's instant on the monotonic clock, as the life it has left at arrival says. */
export function fromArrival(instantMs: number, now: number = monotonicNow(), wallNow: number = Date.now()): number {
  return now + (instantMs - wallNow);
}

/**
 * The server's time of an answer that states it beside its expiry (`serverTimeUtc`), else the local
 * wall clock: the time an expiry in the same answer is measured against.
 */
export function answerTime(record: unknown, wallNow: number = Date.now()): number {
  const stated = (record as { serverTimeUtc?: unknown } | null)?.serverTimeUtc;
  const ms = typeof stated === "string" ? Date.parse(stated) : Number.NaN;
  return Number.isFinite(ms) ? ms : wallNow;
}
