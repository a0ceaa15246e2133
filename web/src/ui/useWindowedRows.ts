// Renders only the rows of a long list that lie near the view of its scrolling element. The rows above
// and below are stood in for by two spacers of their measured (or, before they were seen, estimated)
// height. Each top-level element of a row carries `data-window-row` with the row's key.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";

export const windowRowAttribute = "data-window-row";

export interface WindowedRowsOptions {
  /** One stable key per row, in list order. */
  keys: readonly string[];
  /** The scrolling element; without one, the nearest scrolling ancestor of `list`. */
  scroller?: RefObject<HTMLElement | null>;
  /** The element whose children are the rows, when it is not the scroller itself. */
  list?: RefObject<HTMLElement | null>;
  /** Height of a row not measured yet, in pixels. */
  estimate?: number;
  /** Pixels rendered beyond each edge of the view. */
  overscan?: number;
  /** Rows shown while the list has no layout (hidden, or not laid out at all). */
  fallbackRows?: number;
  /** The end the fallback rows are taken from. */
  from?: "start" | "end";
  /** A row to bring into view once, whenever this key changes. */
  reveal?: string | null;
}

export interface WindowedRows {
  start: number;
  end: number;
  /** Heights of the spacers above and below the rendered rows. */
  before: number;
  after: number;
}

interface Range {
  first: string;
  last: string;
}

function nearestScroller(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    // A box that scrolls sideways only computes overflow-y "auto" too: it must also be taller inside.
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === "auto" || overflow === "scroll" || overflow === "overlay") && node.scrollHeight > node.clientHeight + 1) return node;
  }
  return (document.scrollingElement as HTMLElement | null) ?? null;
}

function firstAbove(offsets: Float64Array, count: number, y: number): number {
  // The first row whose bottom lies below y.
  let low = 0;
  let high = count;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (offsets[mid + 1] > y) high = mid;
    else low = mid + 1;
  }
  return low;
}

export function useWindowedRows(options: WindowedRowsOptions): WindowedRows {
  const { keys, scroller: given, estimate = 72, overscan = 800, fallbackRows = 60, from = "end", reveal = null } = options;
  const own = useRef<HTMLElement | null>(null);
  const list = options.list ?? given ?? own;
  const [target, setTarget] = useState<HTMLElement | null>(null);
  const heights = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  const [range, setRange] = useState<Range | null>(null);

  const index = useMemo(() => {
    const map = new Map<string, number>();
    keys.forEach((key, i) => map.set(key, i));
    return map;
  }, [keys]);

  const offsets = useMemo(() => {
    const sums = new Float64Array(keys.length + 1);
    for (let i = 0; i < keys.length; i += 1) sums[i + 1] = sums[i] + (heights.current.get(keys[i]) ?? estimate);
    return sums;
    // `measured` stands for the contents of `heights`.
  }, [keys, estimate, measured]);

  const count = keys.length;
  const fallback = (): [number, number] =>
    from === "end" ? [Math.max(0, count - fallbackRows), count] : [0, Math.min(count, fallbackRows)];
  let [start, end] = fallback();
  if (range) {
    const first = index.get(range.first);
    const last = index.get(range.last);
    if (first !== undefined && last !== undefined && first <= last) [start, end] = [first, last + 1];
  }

  const latest = useRef({ keys, offsets, index, start, end });
  latest.current = { keys, offsets, index, start, end };

  const viewOf = useCallback(() => {
    const element = given?.current ?? target;
    const rows = list.current;
    if (!element || !rows || element.clientHeight <= 0) return null;
    const listTop =
      rows === element ? 0 : rows.getBoundingClientRect().top - element.getBoundingClientRect().top + element.scrollTop;
    const top = element.scrollTop - listTop;
    return { top, bottom: top + element.clientHeight, listTop };
  }, [given, target, list]);

  const update = useCallback(() => {
    const { keys: all, offsets: sums } = latest.current;
    const view = viewOf();
    if (!view || all.length === 0) {
      setRange((current) => (current === null ? current : null));
      return;
    }
    const first = firstAbove(sums, all.length, view.top - overscan);
    let last = firstAbove(sums, all.length, view.bottom + overscan);
    last = Math.min(all.length - 1, Math.max(first, last));
    const next = { first: all[Math.min(first, all.length - 1)], last: all[last] };
    setRange((current) => (current && current.first === next.first && current.last === next.last ? current : next));
  }, [viewOf, overscan]);

  // After every render: measure the rendered rows, then choose the rows for the current view.
  useLayoutEffect(() => {
    const rows = list.current;
    const scrolling = given?.current ?? nearestScroller(rows);
    if (scrolling !== target) setTarget(scrolling);
    if (rows && rows.clientHeight > 0) {
      const tops: [string, number, number][] = [];
      for (const child of Array.from(rows.children)) {
        const key = child.getAttribute(windowRowAttribute);
        if (key === null) continue;
        const box = child.getBoundingClientRect();
        const previous = tops[tops.length - 1];
        if (previous && previous[0] === key) previous[2] = Math.max(previous[2], box.bottom);
        else tops.push([key, box.top, box.bottom]);
      }
      let changed = false;
      tops.forEach(([key, top, bottom], i) => {
        const height = i + 1 < tops.length ? tops[i + 1][1] - top : bottom - top;
        const known = heights.current.get(key);
        if (height > 0 && (known === undefined || Math.abs(known - height) > 1)) {
          heights.current.set(key, height);
          changed = true;
        }
      });
      if (changed) {
        setMeasured((n) => n + 1);
        return;
      }
    }
    update();
  });

  useLayoutEffect(() => {
    const element = given?.current ?? target;
    if (!element) return;
    element.addEventListener("scroll", update, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => update());
    observer?.observe(element);
    return () => {
      element.removeEventListener("scroll", update);
      observer?.disconnect();
    };
  }, [given, target, update]);

  // Bring the wanted row into view: scroll to its place, then let the window follow.
  useLayoutEffect(() => {
    if (reveal === null) return;
    const at = latest.current.index.get(reveal);
    const element = given?.current ?? target;
    const view = viewOf();
    if (at === undefined || !element || !view) return;
    const top = latest.current.offsets[at];
    const bottom = latest.current.offsets[at + 1];
    if (top < view.top || bottom > view.bottom) element.scrollTop = Math.max(0, view.listTop + top - element.clientHeight / 3);
    update();
  }, [reveal, given, target, viewOf, update]);

  return { start, end, before: offsets[start], after: offsets[count] - offsets[end] };
}
