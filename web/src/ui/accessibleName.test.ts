import { expect, test } from "vitest";
import { nameWithVisibleText } from "./accessibleName";

test.each([
  ["Mikrofon stummschalten", "Mikrofon", "Mikrofon stummschalten"],
  ["Mikrofon einschalten", "Stumm", "Mikrofon einschalten, Stumm"],
  ["Kamera einschalten", "Kamera aus", "Kamera einschalten, Kamera aus"],
  ["Teilnehmer anzeigen", " Teilnehmer 3 ", "Teilnehmer anzeigen, Teilnehmer 3"],
  ["Live-Untertitel starten", "Untertitel", "Live-Untertitel starten"],
  ["Geräteeinstellungen", "Geräte", "Geräteeinstellungen, Geräte"],
  ["Turn microphone on", "MICROPHONE", "Turn microphone on"],
  ["Fokusmodus beenden", "Fokus beenden", "Fokusmodus beenden, Fokus beenden"],
  ["Meeting verlassen", undefined, "Meeting verlassen"],
  ["Meeting verlassen", " ", "Meeting verlassen"],
])("name of %j showing %j", (name, visible, expected) => expect(nameWithVisibleText(name, visible)).toBe(expected));
