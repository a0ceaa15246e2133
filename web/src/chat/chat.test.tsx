import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { ChatComposer } from "./ChatComposer";
import { createDraftStore, useDraft } from "./drafts";
import { MediaElement } from "./MediaElement";
import { mergeById } from "./mergeById";
import { startVisiblePolling } from "./polling";
import { pairRequestId } from "./requestId";
import { useResolvedUrl } from "./useResolvedUrl";

describe("drafts", () => {
  test("the store hands out the factory value once per key and notifies every listener on any set", () => {
    const store = createDraftStore((key) => `d:${key}`);
    const seen: string[] = [];
    const listener = () => seen.push("a");
    store.subscribe(listener);
    const remove = store.subscribe(listener);
    expect(store.get("x")).toBe("d:x");
    store.set("y", "1");
    remove();
    store.set("y", "2");
    expect(seen).toEqual(["a"]);
  });

  test("useDraft keeps values per key, takes update functions and starts over for another account", () => {
    const empty = { text: "" };
    const { result, rerender } = renderHook(({ account, key }) => useDraft(account, key, empty), {
      initialProps: { account: "u1", key: "c1" },
    });
    act(() => result.current[1]({ text: "Hallo" }));
    act(() => result.current[1]((d) => ({ text: `${d.text}!` })));
    expect(result.current[0]).toEqual({ text: "Hallo!" });
    rerender({ account: "u1", key: "c2" });
    expect(result.current[0]).toBe(empty);
    rerender({ account: "u1", key: "c1" });
    expect(result.current[0].text).toBe("Hallo!");
    rerender({ account: "u2", key: "c1" });
    expect(result.current[0]).toBe(empty);
  });
});

type Rec = { id: string; v?: number; n?: string };
const byId = { id: (r: Rec) => r.id };
const versioned = { ...byId, version: (r: Rec) => r.v ?? 0 };

test.each<[string, Rec[], Rec[], object, string]>([
  ["new ids go to the end in incoming order", [{ id: "a" }], [{ id: "c" }, { id: "b" }], byId, "a c b"],
  ["a lower version keeps the stored record", [{ id: "a", v: 2, n: "old" }], [{ id: "a", v: 1, n: "new" }], versioned, "a:old"],
  ["a tie lets the incoming record win in place", [{ id: "a", v: 2, n: "old" }, { id: "b" }], [{ id: "a", v: 2, n: "new" }], versioned, "a:new b"],
  ["without version the incoming record always wins", [{ id: "a", v: 9, n: "old" }], [{ id: "a", v: 1, n: "new" }], byId, "a:new"],
  ["a repeated current id keeps its first place", [{ id: "a", n: "1" }, { id: "b" }, { id: "a", n: "2" }], [], byId, "a:2 b"],
  ["compare sorts stably", [{ id: "x", v: 1 }, { id: "y", v: 0 }, { id: "z", v: 1 }], [], { ...byId, compare: (p: Rec, q: Rec) => (p.v ?? 0) - (q.v ?? 0) }, "y x z"],
])("mergeById: %s", (_name, current, incoming, options, expected) => {
  const before = JSON.stringify([current, incoming]);
  const merged = mergeById(current, incoming, options as Parameters<typeof mergeById<Rec>>[2]);
  expect(merged.map((r) => (r.n ? `${r.id}:${r.n}` : r.id)).join(" ")).toBe(expected);
  expect(JSON.stringify([current, incoming])).toBe(before);
});

test.each([
  ["the identical body keeps the pair", "{\"a\":1}", true],
  ["one character more gives a new id", "{\"a\":1} ", false],
])("pairRequestId: %s", (_name, body, same) => {
  const first = pairRequestId("{\"a\":1}", null);
  expect(first.requestId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const second = pairRequestId(body, first);
  expect(second === first).toBe(same);
  if (!same) expect(second).toEqual({ body, requestId: expect.not.stringMatching(first.requestId) });
});

describe("startVisiblePolling", () => {
  let hidden = false;
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    hidden = false;
  });
  const setup = () => {
    vi.useFakeTimers();
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
  };

  test("runNow false waits for the interval or an event; the counter counts runs only", async () => {
    setup();
    const runs: number[] = [];
    const stop = startVisiblePolling((n) => void runs.push(n), 4000, false);
    expect(runs).toEqual([]);
    await vi.advanceTimersByTimeAsync(4000);
    expect(runs).toEqual([1]);
    hidden = true;
    await vi.advanceTimersByTimeAsync(8000);
    window.dispatchEvent(new Event("focus"));
    expect(runs).toEqual([1]);
    hidden = false;
    document.dispatchEvent(new Event("visibilitychange"));
    expect(runs).toEqual([1, 2]);
    stop();
    await vi.advanceTimersByTimeAsync(8000);
    window.dispatchEvent(new Event("online"));
    expect(runs).toEqual([1, 2]);
  });

  test("no second run while one is in progress; failures are swallowed", async () => {
    setup();
    let finish: () => void = () => undefined;
    const task = vi.fn((n: number) =>
      n === 1 ? new Promise<void>((resolve) => (finish = resolve)) : Promise.reject(new Error("down")),
    );
    const stop = startVisiblePolling(task, 1000);
    expect(task).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(2500);
    expect(task).toHaveBeenCalledTimes(1);
    finish();
    await vi.advanceTimersByTimeAsync(0);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    window.dispatchEvent(new Event("focus"));
    expect(task.mock.calls.map((c) => c[0])).toEqual([1, 2, 3]);
    stop();
  });
});

describe("ChatComposer", () => {
  function Composer(props: { canSubmit?: boolean; busy?: boolean; onSend?: () => void; onPasteMedia?: (f: File[]) => void }) {
    const [value, setValue] = useState("");
    return (
      <ChatComposer
        value={value}
        onValueChange={setValue}
        onSend={() => props.onSend?.()}
        canSubmit={props.canSubmit ?? true}
        busy={props.busy}
        maxLength={8000}
        inputProps={{ "aria-label": "Nachricht" }}
        onPasteMedia={props.onPasteMedia}
      >
        <button type="submit">Senden</button>
      </ChatComposer>
    );
  }
  const field = () => screen.getByLabelText("Nachricht") as HTMLTextAreaElement;
  const enter = (init: KeyboardEventInit & { keyCode?: number } = {}) =>
    fireEvent.keyDown(field(), { key: "Enter", ...init });

  test("Enter sends, Shift+Enter and a composition do not; a refused Enter adds no line break", () => {
    const onSend = vi.fn();
    const { rerender } = render(<Composer onSend={onSend} />);
    expect(field().closest("form")).toHaveAttribute("data-quorin-chat-composer", "v1");
    expect(field().rows).toBe(1);
    expect(enter({ shiftKey: true })).toBe(true);
    expect(enter({ isComposing: true })).toBe(true);
    expect(enter({ keyCode: 229 })).toBe(true);
    expect(onSend).not.toHaveBeenCalled();
    expect(enter()).toBe(false);
    expect(onSend).toHaveBeenCalledTimes(1);
    rerender(<Composer onSend={onSend} canSubmit={false} />);
    expect(enter()).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Senden" }));
    expect(onSend).toHaveBeenCalledTimes(1);
  });

  test("busy: read-only, marked busy, changes and sends refused", () => {
    const onSend = vi.fn();
    render(<Composer onSend={onSend} busy />);
    expect(field()).toHaveAttribute("aria-busy", "true");
    expect(field().readOnly).toBe(true);
    fireEvent.change(field(), { target: { value: "x" } });
    enter();
    expect(field().value).toBe("");
    expect(onSend).not.toHaveBeenCalled();
  });

  const paste = (items: { kind: string; file?: File }[]) => {
    const clipboardData = { items: items.map((i) => ({ kind: i.kind, getAsFile: () => i.file ?? null })) };
    return fireEvent.paste(field(), { clipboardData });
  };
  const picture = (size: number) => {
    const file = new File(["x"], "image", { type: "image/png" });
    Object.defineProperty(file, "size", { value: size });
    return file;
  };

  test("pasted pictures go to the media handler; text and an oversized picture paste as usual", () => {
    const onPasteMedia = vi.fn();
    render(<Composer onPasteMedia={onPasteMedia} />);
    expect(paste([{ kind: "string" }])).toBe(true);
    expect(paste([{ kind: "file", file: picture(25_000_001) }])).toBe(true);
    expect(onPasteMedia).not.toHaveBeenCalled();
    const ok = picture(25_000_000);
    expect(paste([{ kind: "string" }, { kind: "file", file: ok }])).toBe(false);
    expect(onPasteMedia).toHaveBeenCalledWith([ok]);
  });
});

test("MediaElement: fallback without URL, players by kind, a new URL is a new player", () => {
  const { container, rerender } = render(<MediaElement kind="video" url="" fallback={<span>keine</span>} />);
  expect(screen.getByText("keine")).toBeInTheDocument();
  rerender(<MediaElement kind="video" url="https://m/a.mp4" poster="https://m/p.jpg" alt="Clip" />);
  const first = container.querySelector("video")!;
  expect(first).toHaveAttribute("preload", "metadata");
  expect(first).toHaveAttribute("aria-label", "Clip");
  expect(first.controls).toBe(true);
  rerender(<MediaElement kind="video" url="https://m/b.mp4" alt="Clip" />);
  expect(container.querySelector("video")).not.toBe(first);
  rerender(<MediaElement kind="audio" url="https://m/a.m4a" alt="Memo" />);
  expect(container.querySelector("audio")).toHaveAttribute("aria-label", "Memo");
  rerender(<MediaElement kind="photo" url="https://m/a.jpg" alt="Bild" loading="lazy" />);
  expect(screen.getByRole("img", { name: "Bild" })).toHaveAttribute("loading", "lazy");
});

describe("useResolvedUrl", () => {
  test("a key change drops the answer under way and reads empty at once", async () => {
    let resolve: (url: string) => void = () => undefined;
    const load = () => new Promise<string>((r) => (resolve = r));
    const { result, rerender } = renderHook(({ k }) => useResolvedUrl(k, load), { initialProps: { k: "a" } });
    const stale = vi.fn();
    let done: Promise<void> = Promise.resolve();
    act(() => {
      done = result.current.resolveFor(() => undefined, stale);
    });
    expect(result.current.loading).toBe(true);
    rerender({ k: "b" });
    expect(result.current).toMatchObject({ previewUrl: null, loading: false, error: "" });
    await act(async () => {
      resolve("https://x/a");
      await done;
    });
    expect(stale).toHaveBeenCalled();
    expect(result.current.previewUrl).toBeNull();
  });

  test("preview stores the URL; a failure keeps its text; close forgets", async () => {
    let fail = false;
    const { result } = renderHook(() =>
      useResolvedUrl("k", async () => {
        if (fail) throw new Error("Nicht gefunden");
        return "https://x/1";
      }),
    );
    await act(() => result.current.preview());
    expect(result.current.previewUrl).toBe("https://x/1");
    fail = true;
    await act(() => result.current.preview());
    expect(result.current).toMatchObject({ previewUrl: "https://x/1", error: "Nicht gefunden", loading: false });
    act(() => result.current.close());
    expect(result.current).toMatchObject({ previewUrl: null, error: "" });
  });
});
