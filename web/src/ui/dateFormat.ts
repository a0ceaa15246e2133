// Kept date formatters: making an Intl.DateTimeFormat costs far more than formatting with one, so a
// list formats every row with one formatter per locale and option set.
// A formatter keeps the time zone it was made in: the kept ones are dropped when the zone changes.
const kept = new Map<string, Intl.DateTimeFormat>();
let keptZone = systemTimeZone();

function systemTimeZone(): string {
  try {
    return new Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch {
    return "";
  }
}

/** The local day and time zone now, as one text: it changes at local midnight and with the zone. */
export function localDayKey(now: Date = new Date()): string {
  const zone = systemTimeZone();
  if (zone !== keptZone) {
    keptZone = zone;
    kept.clear();
  }
  return `${now.getFullYear()}-${now.getMonth() + 1}-${now.getDate()} ${now.getTimezoneOffset()} ${zone}`;
}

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
