// Times of workspace records in the interface language, each with a kept formatter.
import { dateTimeFormat } from "../ui/dateFormat";

/** The time of an ISO text in the given form, or "" when it does not parse. */
export function formatIsoTime(iso: unknown, languageTag: string | undefined, options: Intl.DateTimeFormatOptions): string {
  if (typeof iso !== "string") return "";
  const time = Date.parse(iso);
  return Number.isFinite(time) ? dateTimeFormat(languageTag, options).format(time) : "";
}
