// What every reactions view shares: one intersection observer for their on-screen state, and one timer
// with one set of window listeners that wakes the views on screen. A view costs a map entry, not an
// observer, a timer and four listeners of its own.

type Wake = () => void;

const visibility = new Map<Element, (visible: boolean) => void>();
let observer: IntersectionObserver | null = null;

/** Reports whether the element is on screen, now and on every change; returns the stop function. */
export function watchOnScreen(element: Element, onChange: (visible: boolean) => void): () => void {
  if (typeof IntersectionObserver === "undefined") {
    onChange(true);
    return () => undefined;
  }
  observer ??= new IntersectionObserver((entries) => {
    for (const entry of entries) visibility.get(entry.target)?.(entry.isIntersecting);
  });
  visibility.set(element, onChange);
  observer.observe(element);
  return () => {
    visibility.delete(element);
    observer?.unobserve(element);
  };
}

const awake = new Set<Wake>();
const byPath = new Map<string, Set<Wake>>();
let timer: number | null = null;

function wakeAll() {
  if (document.visibilityState === "hidden") return;
  for (const wake of [...awake]) wake();
}

function onChanged(event: Event) {
  const path = (event as CustomEvent<unknown>).detail;
  if (typeof path !== "string" || document.visibilityState === "hidden") return;
  for (const wake of [...(byPath.get(path) ?? [])]) wake();
}

/**
 * Wakes a view on screen every `intervalMs`, on window focus, on coming online and on the change event
 * with its own path, never while the page is hidden; returns the stop function.
 */
export function wakeWhileOnScreen(path: string, event: string, intervalMs: number, wake: Wake): () => void {
  if (awake.size === 0) {
    timer = window.setInterval(wakeAll, intervalMs);
    window.addEventListener("focus", wakeAll);
    window.addEventListener("online", wakeAll);
    window.addEventListener(event, onChanged);
  }
  awake.add(wake);
  let forPath = byPath.get(path);
  if (!forPath) byPath.set(path, (forPath = new Set()));
  forPath.add(wake);
  return () => {
    awake.delete(wake);
    forPath.delete(wake);
    if (forPath.size === 0) byPath.delete(path);
    if (awake.size > 0) return;
    if (timer !== null) window.clearInterval(timer);
    timer = null;
    window.removeEventListener("focus", wakeAll);
    window.removeEventListener("online", wakeAll);
    window.removeEventListener(event, onChanged);
  };
}
