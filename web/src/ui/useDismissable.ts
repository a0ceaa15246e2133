// A popover that closes like a menu: on Escape, on a press outside it and its opener, and when its
// `closeOn` value changes; closing gives the focus back to the control that opened it.
import { useEffect, useRef, type RefObject } from "react";

export interface DismissableOptions {
  open: boolean;
  onClose: () => void;
  /** The popover and the control that toggles it: presses inside any of them keep it open. */
  inside: ReadonlyArray<RefObject<HTMLElement | null>>;
  /** Takes the focus back on close; else the element that had the focus when the popover opened. */
  opener?: RefObject<HTMLElement | null>;
  /** Any change of this value while open closes the popover (the section shown, say). */
  closeOn?: unknown;
}

export function useDismissable({ open, onClose, inside, opener, closeOn }: DismissableOptions): void {
  const close = useRef(onClose);
  close.current = onClose;
  const regions = useRef(inside);
  regions.current = inside;
  const remembered = useRef<HTMLElement | null>(null);

  useEffect(() => {
    if (!open) return;
    const active = document.activeElement;
    remembered.current = active instanceof HTMLElement && active !== document.body ? active : null;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      close.current();
    };
    const onPress = (event: PointerEvent) => {
      const target = event.target;
      if (!(target instanceof Node)) return;
      if (regions.current.some((ref) => ref.current?.contains(target))) return;
      close.current();
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onPress, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onPress, true);
      // The focus was in the popover (now gone) or nowhere: back to the opener.
      const active = document.activeElement;
      const lost = !active || active === document.body || !active.isConnected;
      const inPopover = active instanceof Node && regions.current.some((ref) => ref.current?.contains(active));
      if (!lost && !inPopover) return;
      const target = opener?.current ?? remembered.current;
      requestAnimationFrame(() => {
        const now = document.activeElement;
        if (target?.isConnected && (!now || now === document.body || !now.isConnected || now === active)) target.focus();
      });
    };
  }, [open, opener]);

  // A new value of `closeOn` closes; the first one seen while open does not.
  const seen = useRef(closeOn);
  useEffect(() => {
    if (Object.is(seen.current, closeOn)) return;
    seen.current = closeOn;
    if (open) close.current();
  }, [closeOn, open]);
}
