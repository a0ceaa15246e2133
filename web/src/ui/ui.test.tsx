import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import { Avatar } from "./Avatar";
import { IconButton } from "./IconButton";
import { formatDayTime } from "../api/format";
import { clampWidth, SurfaceLayout, useInspectorOpen } from "./panes";
import { useLocalDay } from "./useLocalDay";

test("avatar shows the initial or the image and a labelled presence dot", () => {
  const { container } = render(<Avatar name="Özge" presence="away" size="small" />);
  expect(screen.getByRole("group", { name: "Özge" })).toHaveClass("avatar", "avatar--small");
  expect(screen.getByText("Ö")).toBeInTheDocument();
  const presence = screen.getByRole("img", { name: "Offline" });
  expect(presence).toHaveClass("presence--away");
  // An image's children are presentational: the presence must not sit inside one.
  expect(presence.parentElement?.closest('[role="img"]')).toBeNull();
  render(<Avatar name="Ben" src="/b.png" presence="online" />);
  expect(screen.getByRole("img", { name: "Online" })).toBeInTheDocument();
  expect(container.ownerDocument.querySelector('img[src="/b.png"]')).toHaveAttribute("alt", "");
});

test("icon button is a labelled button that passes its properties on", () => {
  const onClick = vi.fn();
  render(
    <IconButton label="Schließen" className="x" onClick={onClick} disabled>
      <span />
    </IconButton>,
  );
  const button = screen.getByRole("button", { name: "Schließen" });
  expect(button).toHaveAttribute("type", "button");
  expect(button).toHaveAttribute("title", "Schließen");
  expect(button).toHaveClass("icon-button", "icon-button--ghost", "x");
  expect(button).toBeDisabled();
});

test("clampWidth rounds, then holds the bounds", () => {
  expect([clampWidth(219.4, 220, 420), clampWidth(300.5, 220, 420), clampWidth(9999, 220, 420)]).toEqual([220, 301, 420]);
});

test("the inspector closes when the window narrows to 900 pixels", () => {
  let listener: ((e: { matches: boolean }) => void) | null = null;
  const query = {
    matches: false,
    addEventListener: (_: string, fn: (e: { matches: boolean }) => void) => (listener = fn),
    removeEventListener: vi.fn(),
  };
  vi.stubGlobal("matchMedia", vi.fn(() => query));
  try {
    const { result } = renderHook(() => useInspectorOpen());
    expect(result.current[0]).toBe(false);
    act(() => result.current[1](true));
    expect(result.current[0]).toBe(true);
    act(() => listener?.({ matches: true }));
    expect(result.current[0]).toBe(false);
  } finally {
    vi.unstubAllGlobals();
  }
});

test("a fault in the inspector shows its text there; the main pane stays and another selection shows it again", () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const Details = ({ id }: { id: string }) => {
    if (id === "bad") throw new Error("render fault");
    return <p>Details {id}</p>;
  };
  const layout = (id: string) => <SurfaceLayout layoutId="test" rail={<p>Liste</p>} main={<p>Verlauf</p>} inspectorKey={id} inspector={<Details id={id} />} />;
  const { rerender } = render(layout("bad"));
  expect(screen.getByRole("complementary", { name: "Details" })).toHaveTextContent("Die Details konnten nicht angezeigt werden.");
  expect(screen.getByText("Verlauf")).toBeInTheDocument();
  fireEvent.click(screen.getByRole("button", { name: "Erneut versuchen" }));
  expect(screen.getByText("Die Details konnten nicht angezeigt werden.")).toBeInTheDocument();
  rerender(layout("good"));
  expect(screen.getByText("Details good")).toBeInTheDocument();
  vi.mocked(console.error).mockRestore();
});

test("day labels follow the local day and the time zone without new data", async () => {
  const zone = process.env.TZ;
  vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"], now: new Date("2026-03-01T22:30:00Z") });
  try {
    process.env.TZ = "UTC";
    const sentAt = "2026-03-01T22:00:00Z";
    function Label() {
      useLocalDay();
      return <span>{formatDayTime(sentAt, "de-DE")}</span>;
    }
    render(<Label />);
    expect(screen.getByText("Heute, 22:00")).toBeInTheDocument();
    // Midnight passes: yesterday's message is no longer "Heute".
    act(() => vi.setSystemTime(new Date("2026-03-02T00:00:30Z")));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(screen.getByText("01.03.2026, 22:00")).toBeInTheDocument();
    // A new time zone: the same instant is 17:00 the day before in New York, shown at once on focus.
    process.env.TZ = "America/New_York";
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(screen.getByText("Heute, 17:00")).toBeInTheDocument();
  } finally {
    process.env.TZ = zone;
    vi.useRealTimers();
  }
});
