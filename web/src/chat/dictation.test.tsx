import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { DictationButton } from "./DictationButton";
import { useDictation } from "./useDictation";

class FakeRecognition {
  static instances: FakeRecognition[] = [];
  static failStart = false;
  lang = "";
  continuous = false;
  interimResults = false;
  onresult: ((event: { results: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onend: (() => void) | null = null;
  started = false;
  stopped = false;
  constructor() {
    FakeRecognition.instances.push(this);
  }
  start() {
    if (FakeRecognition.failStart) throw new Error("not-allowed");
    this.started = true;
  }
  stop() {
    this.stopped = true;
  }
  say(...phrases: string[]) {
    act(() => this.onresult?.({ results: phrases.map((p) => [{ transcript: p }]) }));
  }
}

const install = (name: "SpeechRecognition" | "webkitSpeechRecognition") => {
  (window as unknown as Record<string, unknown>)[name] = FakeRecognition;
};

afterEach(() => {
  delete (window as unknown as Record<string, unknown>).SpeechRecognition;
  delete (window as unknown as Record<string, unknown>).webkitSpeechRecognition;
  FakeRecognition.instances = [];
  FakeRecognition.failStart = false;
});

function setup(initial: { text: string; tag?: string; max?: number; key?: string; enabled?: boolean }) {
  const setText = vi.fn();
  const hook = renderHook(
    (p: typeof initial) => useDictation(setText, p.text, p.tag, p.max, p.key, p.enabled),
    { initialProps: initial },
  );
  return { setText, ...hook, last: () => FakeRecognition.instances.at(-1)! };
}

describe("useDictation", () => {
  test("the prefix keeps one space before the transcript; interim results follow the speech", () => {
    install("webkitSpeechRecognition");
    const { result, setText, last } = setup({ text: "Hallo   ", tag: "en-GB" });
    act(() => result.current.toggle());
    expect(result.current.listening).toBe(true);
    expect(last()).toMatchObject({ lang: "en-US", continuous: true, interimResults: true, started: true });
    last().say("wie");
    last().say("wie geht", " es dir");
    expect(setText.mock.calls.map((c) => c[0])).toEqual(["Hallo wie", "Hallo wie geht es dir"]);
    act(() => last().onend?.());
    expect(result.current.listening).toBe(false);
  });

  test("an empty field gets the transcript alone, cut at the limit", () => {
    install("SpeechRecognition");
    const { result, setText, last } = setup({ text: "", max: 4000 });
    act(() => result.current.toggle());
    expect(last().lang).toBe("de-DE");
    last().say("x".repeat(4001));
    expect(setText).toHaveBeenLastCalledWith("x".repeat(4000));
    // A pair that the limit would split is left out whole.
    last().say(`${"x".repeat(3999)}😀`);
    expect(setText).toHaveBeenLastCalledWith("x".repeat(3999));
  });

  test("another conversation stops dictation; later results reach nothing", () => {
    install("SpeechRecognition");
    const { result, setText, last, rerender } = setup({ text: "", key: "u1:c1" });
    act(() => result.current.toggle());
    const first = last();
    const onresult = first.onresult;
    rerender({ text: "", key: "u1:c2" });
    expect(first.stopped).toBe(true);
    expect(result.current.listening).toBe(false);
    act(() => onresult?.({ results: [[{ transcript: "spät" }]] }));
    expect(setText).not.toHaveBeenCalled();
  });

  test("a failure stops and reads in the recognition language; a refused start too; disabled does nothing", () => {
    install("SpeechRecognition");
    const { result, last, rerender } = setup({ text: "", tag: "es-ES" });
    act(() => result.current.toggle());
    act(() => last().onerror?.({ error: "not-allowed" }));
    expect(last().stopped).toBe(true);
    expect(result.current).toMatchObject({
      listening: false,
      error: "No se pudo iniciar el dictado. Comprueba el acceso al micrófono.",
    });
    FakeRecognition.failStart = true;
    rerender({ text: "", tag: "de-DE" });
    act(() => result.current.toggle());
    expect(result.current.error).toBe("Diktieren konnte nicht gestartet werden. Prüfe den Mikrofonzugriff.");
    rerender({ text: "", tag: "de-DE", enabled: false });
    expect(result.current.error).toBe("");
    const count = FakeRecognition.instances.length;
    act(() => result.current.toggle());
    expect(FakeRecognition.instances).toHaveLength(count);
  });

  test("without speech recognition: not supported, toggle does nothing, the button shows its unavailable state", () => {
    const { result } = setup({ text: "" });
    expect(result.current.supported).toBe(false);
    act(() => result.current.toggle());
    expect(result.current.listening).toBe(false);
    const { rerender } = render(
      <DictationButton dictation={result.current} labels={{ start: "Diktat", unavailable: "Diktat nicht verfügbar" }} />,
    );
    expect(screen.getByRole("button", { name: "Diktat nicht verfügbar" })).toBeDisabled();
    rerender(<DictationButton dictation={result.current} labels={{ start: "Diktieren" }} />);
    expect(screen.queryByRole("button")).toBeNull();
  });
});

test("the button starts and stops and shows itself pressed while listening", () => {
  install("SpeechRecognition");
  function Field() {
    const dictation = useDictation(() => undefined, "");
    return <DictationButton dictation={dictation} labels={{ start: "Diktieren", stop: "Diktieren beenden" }} />;
  }
  render(<Field />);
  fireEvent.click(screen.getByRole("button", { name: "Diktieren" }));
  expect(screen.getByRole("button", { name: "Diktieren beenden" })).toHaveAttribute("aria-pressed", "true");
  fireEvent.click(screen.getByRole("button", { name: "Diktieren beenden" }));
  expect(FakeRecognition.instances[0].stopped).toBe(true);
  expect(screen.getByRole("button", { name: "Diktieren" })).toHaveAttribute("aria-pressed", "false");
});
