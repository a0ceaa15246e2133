// Background update checks: after a start delay, on an interval, and when the window comes back.
import type { UpdateStatus } from "./updater";

export interface UpdatePollingOptions {
  checkNow: () => Promise<unknown>;
  getStatus: () => UpdateStatus;
  initialDelayMs?: number;
  pollIntervalMs?: number;
  window?: Window;
  document?: Document;
  now?: () => number;
}

const minimumGapMs = 60_000;
const pollableStatuses: UpdateStatus[] = ["idle", "current", "error"];

export function startUpdatePolling(options: UpdatePollingOptions): () => void {
  const win = options.window ?? window;
  const doc = options.document ?? document;
  const now = options.now ?? (() => Date.now());
  let stopped = false;
  let running = false;
  let last = -Infinity;

  const tick = () => {
    if (stopped || running) return;
    if (now() - last < minimumGapMs) return;
    if (!pollableStatuses.includes(options.getStatus())) return;
    last = now();
    running = true;
    let settled: Promise<unknown>;
    try {
      settled = Promise.resolve(options.checkNow());
    } catch (error) {
      settled = Promise.reject(error);
    }
    settled
      .catch(() => undefined)
      .finally(() => {
        running = false;
      });
  };
  const onVisibility = () => {
    if (doc.visibilityState === "visible") tick();
  };

  const first = win.setTimeout(tick, options.initialDelayMs ?? 4000);
  const interval = win.setInterval(tick, options.pollIntervalMs ?? 900_000);
  win.addEventListener("focus", tick);
  win.addEventListener("online", tick);
  doc.addEventListener("visibilitychange", onVisibility);

  return () => {
    stopped = true;
    win.clearTimeout(first);
    win.clearInterval(interval);
    win.removeEventListener("focus", tick);
    win.removeEventListener("online", tick);
    doc.removeEventListener("visibilitychange", onVisibility);
  };
}
