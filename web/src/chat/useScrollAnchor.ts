// Keeps a scrolling message list where the reader left it: at the bottom while they are near it,
// otherwise with the first visible message at the same place when content above it changes.
import { useCallback, useLayoutEffect, useRef, type RefObject } from "react";

const followDistancePx = 80;

interface Anchor {
  element: Element;
  offset: number;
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

  // Where the list was left, and its sizes then: the same sizes with another position mean the reader
  // scrolled and the scroll event has not arrived yet. A change of size (content added, the view
  // resized) can move the position by itself, so it is not taken for the reader's.
  const left = useRef<{ top: number; height: number; client: number } | null>(null);
  const leave = useCallback((element: HTMLElement) => {
    left.current = { top: element.scrollTop, height: element.scrollHeight, client: element.clientHeight };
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
    if (was && was.height === element.scrollHeight && was.client === element.clientHeight && Math.abs(element.scrollTop - was.top) > 1) {
      take(element);
      return;
    }
    if (pinned.current) {
      if (distanceToBottom(element) > 1) element.scrollTop = element.scrollHeight;
    } else {
      const kept = anchor.current;
      if (kept && element.contains(kept.element)) {
        const drift = kept.element.getBoundingClientRect().top - element.getBoundingClientRect().top - kept.offset;
        if (Math.abs(drift) > 1) element.scrollTop += drift;
      }
    }
    anchor.current = captureAnchor(element, pinned.current);
    leave(element);
  }, [take, leave]);

  // Every render of the owner: reset for a new list or element, then hold the position.
  useLayoutEffect(() => {
    const element = scroll.current;
    if (element !== seen.current.element || key !== seen.current.key) {
      pinned.current = true;
      anchor.current = null;
      left.current = null;
    }
    seen.current = { element, key };
    adjust();
  });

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
