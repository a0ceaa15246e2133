import { describe, expect, test } from "vitest";
import { displayText, errorText, failureText } from "./shell";

describe("texts of failures for the screen", () => {
  const general = "Der Anruf konnte nicht gestartet werden.";
  test.each([
    ["a prefixed native text", "[workspace-http-status:409] [workspace-channel-changed] Der Kanal wurde geändert.", "[workspace-channel-changed] Der Kanal wurde geändert."],
    ["a prefixed error", new Error("[workspace-http-status:503] Wartung."), "Wartung."],
    ["a prefix inside the text", "Fehler: [workspace-http-status:503] Wartung.", "Fehler: [workspace-http-status:503] Wartung."],
    ["a native text", "Die Desktop-Laufzeit ist nicht verfügbar.", "Die Desktop-Laufzeit ist nicht verfügbar."],
    ["a program fault", new TypeError('"/v1/call-control/calls" cannot be parsed as a URL against "/"'), general],
    ["nothing", undefined, general],
  ])("%s", (_, failure, shown) => {
    expect(displayText(failure, general)).toBe(shown);
  });

  test("the raw text keeps the prefix for the outbox decisions", () => {
    expect(errorText("[workspace-http-status:409] x")).toBe("[workspace-http-status:409] x");
  });

  test("without a general text a fault keeps its message; the standard form drops the prefix too", () => {
    expect(displayText(new RangeError("bad"))).toBe("bad");
    expect(failureText(new Error("[workspace-http-status:403] Kein Zugriff."))).toBe("Error: Kein Zugriff.");
    expect(failureText("[workspace-http-status:403] Kein Zugriff.")).toBe("Kein Zugriff.");
    expect(failureText(new TypeError("x is not a function"), "Allgemein.")).toBe("Allgemein.");
  });
});
