// Dictation into a text field through the browser's speech recognition, where it has one.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { cutText } from "./textLimit";

interface RecognitionResultList {
  length: number;
  [index: number]: { length: number; [index: number]: { transcript: string } | undefined } | undefined;
}

interface Recognition {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  onresult: ((event: { results: RecognitionResultList }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}

type RecognitionClass = new () => Recognition;

function recognitionClass(): RecognitionClass | undefined {
  if (typeof window === "undefined") return undefined;
  const w = window as unknown as { SpeechRecognition?: RecognitionClass; webkitSpeechRecognition?: RecognitionClass };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition;
}

export function recognitionLanguage(languageTag: string): "de-DE" | "en-US" | "es-ES" {
  const tag = languageTag.toLowerCase();
  if (tag.startsWith("es")) return "es-ES";
  if (tag.startsWith("en")) return "en-US";
  return "de-DE";
}

function failureText(language: string): string {
  if (language === "en-US") return "Dictation could not be started. Check microphone access.";
  if (language === "es-ES") return "No se pudo iniciar el dictado. Comprueba el acceso al micrófono.";
  return "Diktieren konnte nicht gestartet werden. Prüfe den Mikrofonzugriff.";
}

interface Scope {
  contextKey: string;
  enabled: boolean;
}

interface Running {
  recognition: Recognition;
  scope: Scope;
  prefix: string;
}

export interface Dictation {
  supported: boolean;
  listening: boolean;
  error: string;
  toggle: () => void;
  stop: () => void;
}

export function useDictation(
  setText: (text: string) => void,
  currentText: string,
  languageTag = "de-DE",
  maxLength = 8000,
  contextKey = "",
  enabled = true,
): Dictation {
  const supported = recognitionClass() !== undefined;
  const scope = useMemo<Scope>(() => ({ contextKey, enabled }), [contextKey, enabled]);
  const scopeRef = useRef(scope);
  scopeRef.current = scope;
  const latest = useRef({ setText, currentText, languageTag, maxLength });
  latest.current = { setText, currentText, languageTag, maxLength };
  const running = useRef<Running | null>(null);
  const [state, setState] = useState<{ scope: Scope | null; listening: boolean; error: string }>({
    scope: null,
    listening: false,
    error: "",
  });

  const stop = useCallback(() => {
    const current = running.current;
    if (current) {
      const { recognition } = current;
      recognition.onresult = null;
      recognition.onerror = null;
      recognition.onend = null;
      try {
        recognition.stop();
      } catch {
        // a recogniser that cannot stop is forgotten all the same
      }
    }
    running.current = null;
    setState((previous) => (previous.listening ? { ...previous, listening: false } : previous));
  }, []);

  // A new scope and the end of the owner stop a running dictation.
  useEffect(() => stop, [scope, stop]);

  const toggle = useCallback(() => {
    if (running.current) {
      stop();
      return;
    }
    const Recognition = recognitionClass();
    const startScope = scopeRef.current;
    if (!Recognition || !startScope.enabled) return;
    const language = recognitionLanguage(latest.current.languageTag);
    const recognition = new Recognition();
    recognition.lang = language;
    recognition.continuous = true;
    recognition.interimResults = true;
    const mine: Running = { recognition, scope: startScope, prefix: latest.current.currentText.replace(/\s+$/u, "") };
    running.current = mine;
    setState({ scope: startScope, listening: false, error: "" });

    const fail = () => {
      if (running.current !== mine) return;
      stop();
      setState({ scope: startScope, listening: false, error: failureText(language) });
    };
    recognition.onresult = (event) => {
      if (running.current !== mine || scopeRef.current !== startScope) return;
      const parts: string[] = [];
      for (let i = 0; i < event.results.length; i += 1) {
        const transcript = event.results[i]?.[0]?.transcript?.trim() ?? "";
        if (transcript) parts.push(transcript);
      }
      const text = [mine.prefix, parts.join(" ")].filter((part) => part !== "").join(" ");
      latest.current.setText(cutText(text, latest.current.maxLength));
    };
    recognition.onerror = fail;
    recognition.onend = () => {
      if (running.current !== mine) return;
      running.current = null;
      setState((previous) => ({ ...previous, listening: false }));
    };
    try {
      recognition.start();
      setState({ scope: startScope, listening: true, error: "" });
    } catch {
      fail();
    }
  }, [stop]);

  const own = state.scope === scope;
  return { supported, listening: own && state.listening, error: own ? state.error : "", toggle, stop };
}
