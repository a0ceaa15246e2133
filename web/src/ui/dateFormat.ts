// Kept date formatters: making an Intl.DateTimeFormat costs far more than formatting with one, so a
// list formats every row with one formatter per locale and option set.
const kept = new Map<string, Intl.DateTimeFormat>();

/** The formatter for a locale (the browser's own when none is given) and options, made once. */
export function dateTimeFormat(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale ?? ""}\n${JSON.stringify(options)}`;
  let format = kept.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options);
    kept.set(key, format);
  }
  return format;
}
