// Repeats a task while repeating can help: on an interval and when the window comes back, never while
// the browser is offline or the page hidden, and never two runs at once.

export function startVisiblePolling(
  task: (run: number) => unknown,
  intervalMs: number,
  runNow = true,
): () => void {
  let stopped = false;
  let running = false;
  let runs = 0;

  const trigger = () => {
    if (stopped || running || !navigator.onLine || document.visibilityState === "hidden") return;
    running = true;
    runs += 1;
    void (async () => {
      try {
        await task(runs);
      } catch {
        // the task reports its own failures
      } finally {
        running = false;
      }
    })();
  };

  const timer = window.setInterval(trigger, intervalMs);
  window.addEventListener("focus", trigger);
  window.addEventListener("online", trigger);
  document.addEventListener("visibilitychange", trigger);
  if (runNow) trigger();

  return () => {
    stopped = true;
    window.clearInterval(timer);
    window.removeEventListener("focus", trigger);
    window.removeEventListener("online", trigger);
    document.removeEventListener("visibilitychange", trigger);
  };
}

/**
 * Runs a task whenever the window comes back (online, focus, visible again) while the browser is online
 * and the page visible: a view whose load failed reads again without a poll of its own.
 */
export function retryWhenBack(task: () => unknown): () => void {
  const trigger = () => {
    if (!navigator.onLine || document.visibilityState === "hidden") return;
    void task();
  };
  window.addEventListener("focus", trigger);
  window.addEventListener("online", trigger);
  document.addEventListener("visibilitychange", trigger);
  return () => {
    window.removeEventListener("focus", trigger);
    window.removeEventListener("online", trigger);
    document.removeEventListener("visibilitychange", trigger);
  };
}
