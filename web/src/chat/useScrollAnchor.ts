// Keeps a scrolling message list where the reader left it: at the bottom while they are near it,
// otherwise with the first visible message at the same place when content above it changes.
import { useCallback, useEffect, useLayoutEffect, useRef, type RefObject } from "react";

const followDistancePx = 80;

interface Anchor {
  element: Element;
  offset: number;
}

// What the reader does at a list that scrolls it: a pointer held on it (its scroll bar), the wheel, a
// touch, a scrolling key. Its scroll can run on for a moment after the input.
interface ReaderInput {
  pressed: boolean;
  at: number;
}
const readerInputMs = 500;
const scrollKeys = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

function isReading(input: ReaderInput): boolean {
  return input.pressed || performance.now() - input.at < readerInputMs;
}

function listenForReader(element: HTMLElement, input: ReaderInput): () => void {
  const mark = () => {
    input.at = performance.now();
  };
  const press = () => {
    input.pressed = true;
    mark();
  };
  const release = () => {
    if (!input.pressed) return;
    input.pressed = false;
    mark();
  };
  const key = (event: KeyboardEvent) => {
    if (scrollKeys.has(event.key)) mark();
  };
  const passive = { passive: true };
  element.addEventListener("wheel", mark, passive);
  element.addEventListener("touchmove", mark, passive);
  element.addEventListener("pointerdown", press, passive);
  element.addEventListener("keydown", key, passive);
  window.addEventListener("pointerup", release, passive);
  window.addEventListener("pointercancel", release, passive);
  return () => {
    element.removeEventListener("wheel", mark);
    element.removeEventListener("touchmove", mark);
    element.removeEventListener("pointerdown", press);
    element.removeEventListener("keydown", key);
    window.removeEventListener("pointerup", release);
    window.removeEventListener("pointercancel", release);
  };
}

function distanceToBottom(element: HTMLElement): number {
  return element.scrollHeight - element.scrollTop - element.clientHeight;
}

function captureAnchor(element: HTMLElement | null, pinned: boolean): Anchor | null {
  if (!element || pinned) return null;
  const top = element.getBoundingClientRect().top;
  const messages = element.querySelectorAll("article, [data-message-id]");
  const candidates = messages.length > 0 ? Array.from(messages) : Array.from(element.children);
  for (const candidate of candidates) {
    const box = candidate.getBoundingClientRect();
    if (box.bottom > top) return { element: candidate, offset: box.top - top };
  }
  return null;
}

export interface ScrollAnchor<T extends HTMLElement> {
  scroll: RefObject<T | null>;
  onScroll: () => void;
}

/** `scroll` goes on the scrolling element (a div unless said otherwise), `onScroll` on its scroll event. */
export function useScrollAnchor<T extends HTMLElement = HTMLDivElement>(items: unknown, key: string): ScrollAnchor<T> {
  const scroll = useRef<T | null>(null);
  const pinned = useRef(true);
  const anchor = useRef<Anchor | null>(null);
  const seen = useRef<{ element: HTMLElement | null; key: string | undefined }>({ element: null, key: undefined });

  // Where the list was left, and its sizes then. A position changed with the same sizes is the reader's
  // scroll whose event has not come yet; with changed sizes it can also be the engine's (a list that was
  // shorter for a moment), so it is taken for the reader's only while they are at the list.
  const left = useRef<{ top: number; height: number; client: number } | null>(null);
  const reader = useRef<ReaderInput>({ pressed: false, at: -Infinity });
  const unlisten = useRef<(() => void) | null>(null);
  const leave = useCallback((element: HTMLElement) => {
    left.current = { top: element.scrollTop, height: element.scrollHeight, client: element.clientHeight };
  }, []);
  // Holds the anchor where it was, moved by what the reader scrolled since it was taken. An anchor the
  // reader's scroll took out of the view is no longer what they see: the position stays as scrolled.
  const hold = useCallback((element: HTMLElement, scrolled: number) => {
    const kept = anchor.current;
    if (!kept || !element.contains(kept.element)) return;
    const place = kept.offset - scrolled;
    const box = kept.element.getBoundingClientRect();
    if (place >= element.clientHeight || place + box.height <= 0) return;
    const drift = box.top - element.getBoundingClientRect().top - place;
    if (Math.abs(drift) > 1) element.scrollTop += drift;
  }, []);
  // The reader's position, as it is now: followed when near the bottom, else held by its first message.
  const take = useCallback(
    (element: HTMLElement) => {
      pinned.current = distanceToBottom(element) < followDistancePx;
      anchor.current = captureAnchor(element, pinned.current);
      leave(element);
    },
    [leave],
  );

  const adjust = useCallback(() => {
    const element = scroll.current;
    if (!element || element.clientHeight <= 0) return;
    const was = left.current;
    const scrolled = was ? element.scrollTop - was.top : 0;
    const sameSizes = !!was && was.height === element.scrollHeight && was.client === element.clientHeight;
    if (Math.abs(scrolled) > 1 && (sameSizes || isReading(reader.current))) {
      // What the reader sees stays where they scrolled it.
      if (!pinned.current) hold(element, scrolled);
      take(element);
      return;
    }
    if (pinned.current) {
      if (distanceToBottom(element) > 1) element.scrollTop = element.scrollHeight;
    } else {
      hold(element, 0);
    }
    anchor.current = captureAnchor(element, pinned.current);
    leave(element);
  }, [take, leave, hold]);

  // Every render of the owner: reset for a new list or element, then hold the position.
  useLayoutEffect(() => {
    const element = scroll.current;
    if (element !== seen.current.element) {
      unlisten.current?.();
      unlisten.current = element ? listenForReader(element, reader.current) : null;
      // The engine's own anchoring would move the position as this list does.
      if (element) element.style.overflowAnchor = "none";
    }
    if (element !== seen.current.element || key !== seen.current.key) {
      pinned.current = true;
      anchor.current = null;
      left.current = null;
    }
    seen.current = { element, key };
    adjust();
  });
  useEffect(() => () => unlisten.current?.(), []);

  // Size changes of the list or of its children (pictures loading, messages growing).
  useLayoutEffect(() => {
    const element = scroll.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => adjust());
    observer.observe(element);
    for (const child of Array.from(element.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [items, key, adjust]);

  const onScroll = useCallback(() => {
    const element = scroll.current;
    if (element) take(element);
  }, [take]);

  return { scroll, onScroll };
}
