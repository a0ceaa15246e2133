// Sizes of workspace files in decimal units, as the files area writes them.
export function formatByteSize(bytes: unknown): string {
  const value = typeof bytes === "number" && Number.isFinite(bytes) && bytes > 0 ? Math.floor(bytes) : 0;
  if (value >= 1_000_000) return `${(value / 1_000_000).toFixed(1)} MB`;
  if (value >= 1_000) return `${(value / 1_000).toFixed(1)} KB`;
  return `${value} B`;
}

/** A date of the workspace API in the interface language; empty when it does not parse. */
export function formatDate(text: string | null | undefined, languageTag: string): string {
  const time = Date.parse(text ?? "");
  return Number.isNaN(time) ? "" : new Date(time).toLocaleDateString(languageTag);
}

export function formatDateTime(text: string | null | undefined, languageTag: string): string {
  const time = Date.parse(text ?? "");
  return Number.isNaN(time) ? "" : new Date(time).toLocaleString(languageTag);
}
