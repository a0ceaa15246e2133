import { describe, expect, test } from "vitest";
import {
  captionLanguage,
  describeMediaError,
  describeScreenShareError,
  formatMeetingElapsed,
  mediaDeviceLabel,
  meetingInitials,
  mergeSegment,
  resolveFocusTile,
  type TranscriptSegment,
} from "./helpers";

const named = (name: string, message = "") => Object.assign(new Error(message), { name });

describe("failure texts", () => {
  test.each([
    [named("NotAllowedError"), "Kamera oder Mikrofon wurden nicht freigegeben."],
    [named("SecurityError"), "Kamera oder Mikrofon wurden nicht freigegeben."],
    [named("NotFoundError"), "Es wurde keine verfügbare Kamera oder kein Mikrofon gefunden."],
    [named("OverconstrainedError", "Invalid constraint"), "Es wurde keine verfügbare Kamera oder kein Mikrofon gefunden."],
    [named("TrackStartError"), "Kamera oder Mikrofon werden bereits von einer anderen Anwendung verwendet."],
    [new Error("Diese Desktop-Laufzeit stellt keine Mediengeräte bereit."), "Diese Desktop-Laufzeit stellt keine Mediengeräte bereit."],
    ["native text", "Kamera und Mikrofon konnten nicht vorbereitet werden."],
    [named("TypeError"), "Kamera und Mikrofon konnten nicht vorbereitet werden."],
  ])("media %#", (error, start) => {
    expect(describeMediaError(error).startsWith(start)).toBe(true);
  });

  test.each([
    [named("AbortError"), ""],
    [named("NotAllowedError"), "Die Bildschirmfreigabe wurde nicht gestartet."],
    [named("NotReadableError"), "Der ausgewählte Bildschirm kann gerade nicht freigegeben werden."],
    [new Error("boom"), "Die Bildschirmfreigabe konnte nicht gestartet werden."],
  ])("screen %#", (error, start) => {
    const text = describeScreenShareError(error);
    expect(start ? text.startsWith(start) : text).toBe(start ? true : "");
  });
});

describe("resolveFocusTile", () => {
  const camera = { id: "cam", kind: "camera" as const };
  const audio = { id: "aud", kind: "audio" as const };
  const screen = { id: "scr", kind: "screen" as const };
  test.each([
    [null, false, [], "local-camera"],
    ["local-camera", false, [screen], "local-camera"],
    ["local-screen", true, [], "local-screen"],
    ["local-screen", false, [camera], "cam"],
    ["gone", false, [audio, camera, screen], "scr"],
    ["gone", false, [audio, camera], "cam"],
    ["gone", false, [audio], "local-camera"],
    ["aud", false, [audio, camera], "aud"],
  ] as const)("chosen %s, sharing %s", (chosen, sharing, tiles, expected) => {
    expect(resolveFocusTile(chosen, sharing, tiles)).toBe(expected);
  });
});

describe("display helpers", () => {
  test.each([
    ["Anna Maria Weber", "AW"],
    ["anna", "AN"],
    ["Ö", "Ö"],
    ["   ", "?"],
    ["  élise   durand ", "ÉD"],
  ])("initials of %j", (name, expected) => expect(meetingInitials(name)).toBe(expected));

  test.each([
    [null, 5_000, "00:00"],
    [10_000, 10_000, "00:00"],
    [10_000, 5_000, "00:00"],
    [0, 61_999, "01:01"],
    [0, 3_599_999, "59:59"],
    [0, 3_600_000, "01:00:00"],
    [0, 36_061_000, "10:01:01"],
  ])("elapsed from %s to %s", (start, now, expected) => expect(formatMeetingElapsed(start, now)).toBe(expected));

  test.each([
    [{ label: " USB Mic ", kind: "audioinput" }, 0, "USB Mic"],
    [{ label: "", kind: "audioinput" }, 1, "Mikrofon 2"],
    [{ label: " ", kind: "videoinput" }, 0, "Kamera 1"],
    [{ label: "", kind: "audiooutput" }, 2, "Lautsprecher 3"],
  ] as const)("device label %#", (device, position, expected) => expect(mediaDeviceLabel(device, position)).toBe(expected));

  test.each([
    ["en", "en"],
    [" EN-us ", "en"],
    ["En_GB", "en"],
    ["english", "de"],
    ["es-ES", "de"],
    ["de-DE", "de"],
    ["", "de"],
  ])("caption language of %j", (tag, expected) => expect(captionLanguage(tag)).toBe(expected));

});

test("segments merge by id, the stored one last, at most 250", () => {
  const seg = (n: number, text = `t${n}`): TranscriptSegment => ({ segmentId: `s${n}`, speakerMembershipId: "m", text });
  const full = Array.from({ length: 250 }, (_, i) => seg(i));
  const merged = mergeSegment(full, seg(250));
  expect(merged).toHaveLength(250);
  expect(merged[0].segmentId).toBe("s1");
  const replaced = mergeSegment(merged, seg(5, "again"));
  expect(replaced).toHaveLength(250);
  expect(replaced.at(-1)).toEqual(seg(5, "again"));
  expect(replaced.filter((s) => s.segmentId === "s5")).toHaveLength(1);
});
