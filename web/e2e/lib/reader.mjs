// Scrolls a list as its reader does: the pointer is held on it (its scroll bar) from the new position
// until the list has handled the scroll's event, so a render that comes before that event (a poll's
// answer) takes the position as the reader's instead of holding the old one.
// `to`: a scrollTop, or { fromEnd } pixels above the end of the scroll range ({ fromEnd: 0 } is the end).
export const readerScroll = (locator, to) =>
  locator.evaluate(
    (element, to) =>
      new Promise((resolve) => {
        const max = element.scrollHeight - element.clientHeight;
        const wanted = typeof to === "number" ? to : max - to.fromEnd;
        const top = Math.min(Math.max(0, wanted), max);
        element.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
        const release = () =>
          requestAnimationFrame(() => {
            window.dispatchEvent(new PointerEvent("pointerup"));
            resolve();
          });
        if (Math.abs(element.scrollTop - top) < 1) return release();
        element.addEventListener("scroll", release, { once: true });
        element.scrollTop = top;
      }),
    to,
  );
