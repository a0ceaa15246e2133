// The keyboard of a message list: the list is one tab stop (its current message), the arrow keys, Page
// Up/Down, Home and End move between the messages, Tab from a message reaches that message's own controls
// and then whatever follows the list, and Control+End jumps to the composer. The other messages' controls
// leave the tab order, so a long conversation costs one stop instead of five or six a message.
// The list may be windowed: only the rendered messages take part, and moving to the edge of the rendered
// ones scrolls them into view, which renders the next ones.
import { useEffect, useRef, type RefObject } from "react";

const focusable = "a[href], button, input, select, textarea, summary, audio[controls], video[controls], [tabindex]";

export interface MessageListKeysOptions {
  /** The element that holds the messages; followed whenever it mounts or changes. */
  list: RefObject<HTMLElement | null>;
  /** Matches one message (the element that takes focus). Messages inside messages are not stops. */
  item: string;
  /** Where Control+End takes focus. */
  composer?: () => HTMLElement | null | undefined;
}

export function useMessageListKeys({ list, item, composer }: MessageListKeysOptions): void {
  const options = useRef({ item, composer });
  options.current = { item, composer };
  const state = useRef<{ element: HTMLElement | null; current: string | null; apply: () => void; stop: () => void }>({
    element: null,
    current: null,
    apply: () => {},
    stop: () => {},
  });

  // Runs after every render: a list element that mounted later or was replaced is taken up here.
  useEffect(() => {
    const held = state.current;
    const element = list.current;
    // The same element: its observer already follows every change of its rows.
    if (element === held.element) return;
    held.stop();
    held.element = element;
    held.apply = () => {};
    held.stop = () => {};
    if (!element) return;

    // The tab index each control had before it left the tab order, to give it back when its message leads.
    const own = new WeakMap<Element, string | null>();
    const items = () =>
      [...element.querySelectorAll<HTMLElement>(options.current.item)].filter(
        (el) => !el.parentElement?.closest(options.current.item) || !element.contains(el.parentElement.closest(options.current.item)),
      );
    const keyOf = (el: HTMLElement) => el.dataset.messageId ?? el.dataset.windowKey ?? el.id;
    const setStop = (el: HTMLElement, on: boolean) => {
      if (!own.has(el)) own.set(el, el.getAttribute("tabindex"));
      const before = own.get(el) ?? null;
      const wanted = on ? before : "-1";
      if (wanted === null) {
        if (el.hasAttribute("tabindex")) el.removeAttribute("tabindex");
      } else if (el.getAttribute("tabindex") !== wanted) el.setAttribute("tabindex", wanted);
    };
    let applying = false;
    const apply = () => {
      if (applying) return;
      applying = true;
      try {
        const all = items();
        const lead = all.find((el) => keyOf(el) === held.current) ?? all[all.length - 1] ?? null;
        for (const el of all) {
          const on = el === lead;
          if (el.getAttribute("tabindex") !== (on ? "0" : "-1")) el.setAttribute("tabindex", on ? "0" : "-1");
          for (const control of el.querySelectorAll<HTMLElement>(focusable)) setStop(control, on);
        }
      } finally {
        applying = false;
      }
    };
    const lead = (el: HTMLElement) => {
      held.current = keyOf(el);
      apply();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement;
      if (event.ctrlKey && !event.altKey && !event.metaKey && event.key === "End") {
        const field = options.current.composer?.();
        if (field) {
          event.preventDefault();
          field.focus();
        }
        return;
      }
      if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      const all = items();
      const index = all.indexOf(target);
      if (index < 0) return;
      let next: HTMLElement | undefined;
      if (event.key === "ArrowDown" || event.key === "PageDown") next = all[index + 1];
      else if (event.key === "ArrowUp" || event.key === "PageUp") next = all[index - 1];
      else if (event.key === "Home") next = all[0];
      else if (event.key === "End") next = all[all.length - 1];
      else return;
      event.preventDefault();
      if (!next) return;
      lead(next);
      next.focus({ preventScroll: true });
      next.scrollIntoView?.({ block: "nearest" });
    };
    const onFocusIn = (event: FocusEvent) => {
      const message = (event.target as HTMLElement).closest?.<HTMLElement>(options.current.item);
      if (message && element.contains(message) && items().includes(message) && keyOf(message) !== held.current) lead(message);
    };
    const observer = new MutationObserver(() => apply());
    observer.observe(element, { childList: true, subtree: true });
    element.addEventListener("keydown", onKeyDown);
    element.addEventListener("focusin", onFocusIn);
    held.apply = apply;
    held.stop = () => {
      observer.disconnect();
      element.removeEventListener("keydown", onKeyDown);
      element.removeEventListener("focusin", onFocusIn);
    };
    apply();
  });

  useEffect(
    () => () => {
      state.current.stop();
      state.current.element = null;
    },
    [],
  );
}
