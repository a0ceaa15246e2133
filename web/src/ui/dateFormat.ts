// One kept Intl.DateTimeFormat per language and option set: building a formatter costs far more than using one.
const kept = new Map<string, Intl.DateTimeFormat>();

export function keptDateFormat(languageTag: string | undefined, options: Intl.DateTimeFormatOptions = {}): Intl.DateTimeFormat {
  const key = `${languageTag ?? ""}\u0000${JSON.stringify(options)}`;
  let format = kept.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(languageTag, options);
    kept.set(key, format);
  }
  return format;
}

/** The time of an ISO text in the given form, or "" when it does not parse. */
export function formatIsoTime(iso: unknown, languageTag: string | undefined, options: Intl.DateTimeFormatOptions): string {
  if (typeof iso !== "string") return "";
  const time = Date.parse(iso);
  return Number.isFinite(time) ? keptDateFormat(languageTag, options).format(time) : "";
}
