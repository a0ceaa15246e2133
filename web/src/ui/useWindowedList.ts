// Renders only the rows of a long list near the view of its scrolling ancestor. The rows in between
// are stood in for by the container's top and bottom padding, from the heights measured so far (an
// estimate for rows never shown). The window is held by row keys, so rows inserted above or below it
// leave the rendered rows (and a scroll anchor among them) in the document.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { flushSync } from "react-dom";

export interface WindowedListOptions {
  /** The rows' keys in list order. */
  keys: readonly string[];
  /** Height of a row not measured yet, in pixels. */
  estimate: number;
  /** Where a new list starts: at its end (message lists) or its start. */
  startAt?: "start" | "end";
  /** Pixels rendered beyond each edge of the view. */
  overscan?: number;
  /** Rows rendered before the scrolling element's size is known. */
  initialRows?: number;
  /**
   * What the rows were chosen by (a search text, a filter): when it changes, the list is shown afresh
   * from where it starts, with what is above the rows in the scrolling element (a search field) in view.
   */
  query?: string;
}

export interface WindowedList {
  /**
   * Reference of the element that holds the rows (`ref={container}`); it has no padding of its own (its
   * padding stands in for the rows not rendered). The list follows whichever element it is given, also
   * one mounted after the list or replaced later.
   */
  container: (element: HTMLElement | null) => void;
  /** The rendered rows: indices [start, end). */
  start: number;
  end: number;
  /** Padding of the container that stands in for the rows before and after. */
  style: CSSProperties;
  /** Row reference: `ref={measure}` with `data-window-key` on the row element. */
  measure: (element: HTMLElement | null) => void;
  /** Renders the rows around a key at once and brings a far row to the edge of the view (before scrolling to it). */
  reveal: (key: string) => void;
}

interface Range {
  startKey: string | undefined;
  endKey: string | undefined;
  /** The window reaches the list's end and grows with rows added there. */
  atEnd: boolean;
  start: number;
  end: number;
}

const keyAttribute = "data-window-key";

function scrollParent(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

/** The place of `key` in `keys`, looked for outward from `near` (where it was last seen); -1 when absent. */
function placeOf(keys: readonly string[], key: string, near: number): number {
  const from = Math.min(Math.max(near, 0), keys.length - 1);
  for (let d = 0; from - d >= 0 || from + d < keys.length; d += 1) {
    if (from + d < keys.length && keys[from + d] === key) return from + d;
    if (d > 0 && from - d >= 0 && keys[from - d] === key) return from - d;
  }
  return -1;
}

function initialRange(keys: readonly string[], startAt: "start" | "end", rows: number): Range {
  const start = startAt === "end" ? Math.max(0, keys.length - rows) : 0;
  const end = startAt === "end" ? keys.length : Math.min(keys.length, rows);
  return { startKey: keys[start], endKey: keys[end - 1], atEnd: end === keys.length, start, end };
}

export function useWindowedList({ keys, estimate, startAt = "end", overscan = 600, initialRows = 40, query = "" }: WindowedListOptions): WindowedList {
  const heights = useRef(new Map<string, number>());
  // The rows' element: state, so that the scroll listener moves to an element mounted or replaced later.
  const [element, setElement] = useState<HTMLElement | null>(null);
  const rowsElement = useRef<HTMLElement | null>(null);
  const container = useCallback((next: HTMLElement | null) => {
    rowsElement.current = next;
    setElement(next);
  }, []);
  const [range, setRange] = useState<Range>(() => initialRange(keys, startAt, initialRows));
  const [rangeQuery, setRangeQuery] = useState(query);
  if (rangeQuery !== query) {
    // Set during render: the rows of the new query render at once, from the list's start.
    setRangeQuery(query);
    setRange(initialRange(keys, startAt, initialRows));
  }
  const latest = useRef({ keys, estimate, overscan });
  latest.current = { keys, estimate, overscan };

  // The rendered rows of this render: the window's keys where they still exist, else its last indices.
  // Each key is looked for from its last place (rows added at an end move it by a page at most), so no
  // index of the whole list is built per change.
  const foundStart = range.startKey !== undefined ? placeOf(keys, range.startKey, range.start) : -1;
  const foundEnd = range.endKey !== undefined ? placeOf(keys, range.endKey, range.end - 1) : -1;
  // A list that keeps none of the window's rows (a search, another filter) is a new list: its window
  // starts afresh, and a list read from its start is shown from its start.
  const replaced = range.startKey !== undefined && keys.length > 0 && foundStart < 0 && foundEnd < 0;
  const replacedNow = useRef(false);
  if (replaced) replacedNow.current = true;
  const lastQuery = useRef(query);
  if (lastQuery.current !== query) {
    lastQuery.current = query;
    replacedNow.current = true;
  }
  let start = foundStart;
  let end = range.atEnd ? keys.length : foundEnd >= 0 ? foundEnd + 1 : -1;
  if (start < 0) start = Math.min(range.start, keys.length);
  if (end < 0) end = Math.min(Math.max(range.end, start), keys.length);
  if (keys.length > 0 && (range.startKey === undefined || replaced)) {
    const fresh = initialRange(keys, startAt, initialRows);
    start = fresh.start;
    end = fresh.end;
  }
  if (end < start) end = start;
  // Without size observation rows cannot be measured: every row is rendered.
  if (typeof ResizeObserver === "undefined") {
    start = 0;
    end = keys.length;
  }

  const gap = useRef(0);
  const extent = (key: string) => (heights.current.get(key) ?? estimate) + gap.current;
  let before = 0;
  for (let i = 0; i < start; i += 1) before += extent(keys[i]);
  let after = 0;
  for (let i = end; i < keys.length; i += 1) after += extent(keys[i]);

  const current = useRef({ start, end });
  current.current = { start, end };

  const place = useCallback((next: Range) => {
    setRange((shown) =>
      shown.start === next.start && shown.end === next.end && shown.startKey === next.startKey && shown.endKey === next.endKey && shown.atEnd === next.atEnd
        ? shown
        : next,
    );
  }, []);

  const rangeOf = useCallback((from: number, to: number): Range => {
    const list = latest.current.keys;
    return { startKey: list[from], endKey: list[to - 1], atEnd: to >= list.length, start: from, end: to };
  }, []);

  // The rows that cover the view and the overscan, from the scroll position.
  const compute = useCallback(() => {
    const rows = rowsElement.current;
    const scroller = scrollParent(rows);
    if (!rows || !scroller || scroller.clientHeight <= 0) return;
    const { keys: list, estimate: guess, overscan: margin } = latest.current;
    gap.current = parseFloat(getComputedStyle(rows).rowGap) || 0;
    const rowsTop = rows.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    const top = scroller.scrollTop - rowsTop - margin;
    const bottom = scroller.scrollTop + scroller.clientHeight - rowsTop + margin;
    let offset = 0;
    let from = list.length;
    let to = list.length;
    for (let i = 0; i < list.length; i += 1) {
      const next = offset + (heights.current.get(list[i]) ?? guess) + gap.current;
      if (from === list.length && next > top) from = i;
      if (offset >= bottom) {
        to = i;
        break;
      }
      offset = next;
    }
    if (from >= to) from = Math.max(0, to - 1);
    place(rangeOf(from, to));
  }, [place, rangeOf]);

  // Measured heights of rendered rows, kept for when they scroll out.
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Set<HTMLElement>());
  const forget = (row: HTMLElement) => {
    observer.current?.unobserve(row);
    observed.current.delete(row);
  };
  if (observer.current === null && typeof ResizeObserver !== "undefined") {
    observer.current = new ResizeObserver((entries) => {
      for (const entry of entries) {
        const row = entry.target as HTMLElement;
        // A row reports no box once it left the document or while its screen is hidden: it keeps the
        // height it was last seen with, else the padding standing in for it shrinks and the view jumps.
        if (!row.isConnected) {
          forget(row);
          continue;
        }
        const key = row.getAttribute(keyAttribute);
        if (key === null) continue;
        const box = entry.borderBoxSize?.[0]?.blockSize ?? row.getBoundingClientRect().height;
        if (box > 0) heights.current.set(key, box);
      }
    });
  }
  const measure = useCallback((element: HTMLElement | null) => {
    const watch = observer.current;
    if (!watch) return;
    if (element) {
      observed.current.add(element);
      watch.observe(element);
      return;
    }
    // React hands null for a row that went: forget the rows no longer in the document. A row still
    // in the document at that moment is forgotten when the observer reports it gone.
    for (const seen of observed.current) if (!seen.isConnected) forget(seen);
  }, []);
  useEffect(() => () => observer.current?.disconnect(), []);

  // Set while a scroll to a revealed row is under way: a timer that ends the hold when scrolling stops.
  const held = useRef(0);

  // Follow the scroll position and the view's size; one computation per frame at most.
  useLayoutEffect(() => {
    const scroller = scrollParent(element);
    if (!scroller) return;
    let frame = 0;
    const schedule = () => {
      if (held.current) {
        // A scroll to a revealed row runs over the rows it rendered; the window moves once it ends.
        window.clearTimeout(held.current);
        held.current = window.setTimeout(() => {
          held.current = 0;
          schedule();
        }, 200);
        return;
      }
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        compute();
      });
    };
    scroller.addEventListener("scroll", schedule, { passive: true });
    const resize = typeof ResizeObserver !== "undefined" ? new ResizeObserver(schedule) : null;
    resize?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", schedule);
      resize?.disconnect();
      if (frame) cancelAnimationFrame(frame);
      if (held.current) window.clearTimeout(held.current);
    };
  }, [element, compute]);

  // New rows or a new element: the window follows the scroll position once the owner's layout effects have run.
  useLayoutEffect(() => {
    if (replacedNow.current) {
      replacedNow.current = false;
      const scroller = scrollParent(rowsElement.current);
      if (scroller && startAt === "start") scroller.scrollTop = 0;
    }
    compute();
  }, [keys, query, element, compute, startAt]);

  const reveal = useCallback(
    (key: string) => {
      const { start: from, end: to } = current.current;
      const at = placeOf(latest.current.keys, key, from);
      if (at < 0) return;
      if (at < from || at >= to) {
        const span = Math.max(initialRows, to - from);
        const first = Math.max(0, at - Math.floor(span / 2));
        const last = Math.min(latest.current.keys.length, first + span);
        flushSync(() => place(rangeOf(first, last)));
      }
      // A row far from the view is brought to its edge at once, so that a smooth scroll to it stays
      // among rendered rows and ends at the same element.
      const rows = rowsElement.current;
      const scroller = scrollParent(rows);
      const row = rows?.querySelector(`[${keyAttribute}="${CSS.escape(key)}"]`);
      if (!scroller || !row) return;
      const view = scroller.getBoundingClientRect();
      const box = row.getBoundingClientRect();
      const off = box.top + box.height / 2 - (view.top + view.height / 2);
      if (Math.abs(off) > view.height / 2) scroller.scrollTop += off - Math.sign(off) * (view.height / 2);
      window.clearTimeout(held.current);
      held.current = window.setTimeout(() => {
        held.current = 0;
        compute();
      }, 200);
    },
    [compute, initialRows, place, rangeOf],
  );

  return { container, start, end, style: { paddingTop: before, paddingBottom: after }, measure, reveal };
}
