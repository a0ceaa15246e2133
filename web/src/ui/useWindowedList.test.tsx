import { act, render } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { useWindowedList, type WindowedList } from "./useWindowedList";

// The size observer under control of the test: it reports what a browser reports.
class TestResizeObserver {
  static all: TestResizeObserver[] = [];
  readonly watched = new Set<Element>();
  constructor(readonly callback: ResizeObserverCallback) {
    TestResizeObserver.all.push(this);
  }
  observe(element: Element) {
    this.watched.add(element);
  }
  unobserve(element: Element) {
    this.watched.delete(element);
  }
  disconnect() {
    this.watched.clear();
  }
  report(elements: Element[], height: number) {
    const entries = elements.map((target) => ({ target, borderBoxSize: [{ blockSize: height, inlineSize: 300 }] }));
    this.callback(entries as unknown as ResizeObserverEntry[], this as unknown as ResizeObserver);
  }
}

afterEach(() => {
  vi.unstubAllGlobals();
  TestResizeObserver.all = [];
});

const keys = Array.from({ length: 100 }, (_, i) => `k${i}`);
let list: WindowedList;
function Rows({ version }: { version: number }) {
  list = useWindowedList({ keys, estimate: 20, initialRows: 10 });
  return (
    <div ref={list.container} style={list.style} data-version={version}>
      {keys.slice(list.start, list.end).map((key) => (
        <div key={key} data-window-key={key} ref={list.measure}>
          {key}
        </div>
      ))}
    </div>
  );
}

test.each([
  ["a row that left the document", "removed"],
  ["a row inside a hidden screen", "hidden"],
])("%s keeps the height it was measured with", (_, kind) => {
  vi.stubGlobal("ResizeObserver", TestResizeObserver);
  const { container, rerender } = render(<Rows version={1} />);
  const rowsElement = () => container.firstElementChild as HTMLElement;
  const rows = () => [...rowsElement().querySelectorAll("[data-window-key]")];
  const sizes = TestResizeObserver.all.find((o) => o.watched.size > 0)!;
  // The newest ten rows are shown and measured at 50 px each.
  expect(rows().map((r) => r.getAttribute("data-window-key"))).toEqual(keys.slice(90));
  const newest = rows();
  act(() => sizes.report(newest, 50));

  if (kind === "removed") {
    // The window moves to the oldest rows; the browser then reports the rows that went as sizeless.
    act(() => list.reveal("k5"));
    expect(rows().some((r) => r.getAttribute("data-window-key") === "k90")).toBe(false);
    act(() => sizes.report(newest, 0));
    rerender(<Rows version={2} />);
  } else {
    // A hidden screen's rows report no box while they stay in the document.
    act(() => sizes.report(newest, 0));
    act(() => list.reveal("k5"));
  }
  // What stands in for the ten newest rows is their measured height, not nothing.
  expect(rowsElement().style.paddingBottom).toBe(`${(keys.length - list.end - 10) * 20 + 10 * 50}px`);
});
