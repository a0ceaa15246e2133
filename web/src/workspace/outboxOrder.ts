// What the channel and the conversation outbox share: the back-off after a failed delivery, when a row
// is due again, and the walk of one delivery pass that keeps each target's messages in the order written.

export const maxOutboxBackoffMs = 60_000;

export function outboxBackoffMs(attemptsBefore: number): number {
  return Math.min(maxOutboxBackoffMs, 3000 * 2 ** Math.min(Math.max(0, attemptsBefore), 5));
}

/**
 * Whether a row's wait is over. A stored due time further ahead than the longest back-off was written
 * under a clock that has since been set back, so the row is due now.
 */
export function isBackoffOver(nextAttemptAt: number | undefined, now: number): boolean {
  if (!nextAttemptAt) return true;
  return nextAttemptAt <= now || nextAttemptAt - now > maxOutboxBackoffMs;
}

/** How a pass goes on after a row: to the next row, past the later rows of this row's target, or not at all. */
export type OutboxStep = "next" | "hold" | "stop";

/**
 * One delivery pass over rows in written order. `step` sends or leaves a row; "hold" (a row that waits
 * or failed for a passing reason) keeps every later row of the same target back until a later pass.
 */
export async function walkInWrittenOrder<R>(
  rows: readonly R[],
  targetOf: (row: R) => string,
  step: (row: R) => Promise<OutboxStep>,
): Promise<void> {
  const held = new Set<string>();
  for (const row of rows) {
    const target = targetOf(row);
    if (held.has(target)) continue;
    const next = await step(row);
    if (next === "stop") return;
    if (next === "hold") held.add(target);
  }
}
