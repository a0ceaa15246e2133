// JSON requests of the call services and the user-visible text of a call failure.
import { isProgramFault } from "../shell/shell";

/** A non-success answer: its status and parsed body travel with it. */
export class FetchJsonError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly details: unknown,
  ) {
    super(message);
    this.name = "FetchJsonError";
  }
}

export type FetchJson = (address: string, init?: RequestInit) => Promise<any>;

/** Sends a request that expects JSON; a non-success status fails with "Request failed with status N". */
export const fetchJson: FetchJson = async (address, init = {}) => {
  const headers = new Headers({ Accept: "application/json" });
  new Headers(init.headers).forEach((value, name) => headers.set(name, value));
  const response = await fetch(address, { ...init, headers });
  let text = "";
  try {
    text = await response.text();
  } catch {
    text = "";
  }
  let body: unknown;
  if (text && (response.headers.get("content-type") ?? "").includes("json")) {
    try {
      body = JSON.parse(text);
    } catch {
      body = undefined;
    }
  }
  if (!response.ok) throw new FetchJsonError(`Request failed with status ${response.status}`, response.status, body);
  return body ?? {};
};

function detailParts(value: unknown): string {
  if (!value || typeof value !== "object") return "";
  const record = value as Record<string, unknown>;
  return [record.title, record.detail, record.technicalDetails]
    .filter((part): part is string => typeof part === "string" && part.trim() !== "")
    .map((part) => part.trim())
    .join(" ");
}

/**
 * The text a call screen shows for a failure; a plain text (a native command's failure) and a fault of
 * the program (such as an address that does not parse) give the fallback.
 */
export function callErrorText(failure: unknown, fallback: string): string {
  if (isProgramFault(failure)) return fallback;
  if (failure instanceof Error) {
    const details = failure instanceof FetchJsonError ? detailParts(failure.details) : "";
    return details || failure.message || fallback;
  }
  if (failure && typeof failure === "object") return detailParts(failure) || fallback;
  return fallback;
}
