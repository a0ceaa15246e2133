import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";

export type Locale = "de" | "en" | "es";
export type Translate = (de: string, en: string, es: string) => string;

export interface LocaleValue {
  locale: Locale;
  languageTag: string;
  setLocale: (locale: Locale) => void;
  t: Translate;
}

export const localeStorageKey = "quorin.desktop.locale";

export const languageNames: ReadonlyArray<readonly [Locale, string]> = [
  ["de", "Deutsch"],
  ["en", "English"],
  ["es", "Español"],
];

const languageTags: Record<Locale, string> = { de: "de-DE", en: "en-US", es: "es-ES" };

export function normalizeLocale(value: string | null | undefined): Locale {
  const text = (value ?? "").trim().toLowerCase();
  if (text.startsWith("en")) return "en";
  if (text.startsWith("es")) return "es";
  return "de";
}

/** Picks one of the three texts by a locale or language-tag prefix. */
export function pickText(localeOrTag: string | null | undefined, de: string, en: string, es: string): string {
  const value = (localeOrTag ?? "").toLowerCase();
  if (value.startsWith("en")) return en;
  if (value.startsWith("es")) return es;
  return de;
}

export function translatorFor(locale: Locale): Translate {
  return (de, en, es) => pickText(locale, de, en, es);
}

const fallback: LocaleValue = {
  locale: "de",
  languageTag: "de-DE",
  setLocale: () => undefined,
  t: (de) => de,
};

const LocaleContext = createContext<LocaleValue>(fallback);

function readStoredLocale(): Locale {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(localeStorageKey);
  } catch {
    stored = null;
  }
  return normalizeLocale(stored ? stored : "de");
}

export function LocaleProvider({ children }: { children: ReactNode }) {
  const [locale, setLocaleState] = useState<Locale>(readStoredLocale);

  useEffect(() => {
    try {
      window.localStorage.setItem(localeStorageKey, locale);
    } catch {
      // Without storage the choice lasts for this page only.
    }
    document.documentElement.lang = locale;
  }, [locale]);

  const setLocale = useCallback((next: Locale) => setLocaleState(next), []);
  const value = useMemo<LocaleValue>(
    () => ({ locale, languageTag: languageTags[locale], setLocale, t: translatorFor(locale) }),
    [locale, setLocale],
  );
  return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>;
}

export function useLocale(): LocaleValue {
  return useContext(LocaleContext);
}
