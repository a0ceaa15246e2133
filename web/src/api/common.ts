// Helpers shared by the client's areas: loose JSON access, path templates, paging, upload confirmation.
import type { RequestBinding } from "../shell/binding";
import type { BoundInvoke } from "../shell/shell";
import { discardUploadToken } from "./clipboard";
import type { HttpMethod } from "./bridge";
import { records } from "./records";

// Service answers are read field by field and mapped; anything missing reads as undefined.
export type Json = Record<string, any>;

export const list = (value: unknown): any[] => (Array.isArray(value) ? value : []);
export const text = (value: unknown): string => (typeof value === "string" ? value : "");
export const firstNonEmpty = (...values: unknown[]): string | undefined =>
  values.find((v): v is string => typeof v === "string" && v !== "");

export function failure(answer: Json | null | undefined, fallback: string): Error {
  const message = answer && typeof answer.message === "string" && answer.message ? answer.message : fallback;
  return new Error(message);
}

export function succeeded(answer: unknown): answer is Json {
  return !!answer && typeof answer === "object" && (answer as Json).success === true;
}

/** Fills a path template: {name} URL-component encoded, {name}* as it is; a missing value is refused. */
export function fillPath(template: string, values: Record<string, string | number> = {}): string {
  return template.replace(/\{(\w+)\}(\*?)/g, (_match, name: string, raw: string) => {
    const value = values[name];
    if (value === undefined || value === null) throw new Error(`Pfadwert fehlt: ${name}`);
    return raw ? String(value) : encodeURIComponent(String(value));
  });
}

/** A path function over one area's table. */
export function pathsOf<T extends Record<string, string>>(table: T) {
  return (key: keyof T, values?: Record<string, string | number>) => fillPath(table[key], values);
}

/** Appends a form-encoded query in the given order. */
export function withQuery(path: string, query: Record<string, string | number | boolean>): string {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) search.append(key, String(value));
  const encoded = search.toString();
  return encoded ? `${path}${path.includes("?") ? "&" : "?"}${encoded}` : path;
}

export interface Page<T> {
  items: T[];
  page: number;
  pageSize: number;
  hasMore: boolean;
  nextPage: number;
}

export function emptyPage<T>(page: number, pageSize: number): Page<T> {
  return { items: [], page, pageSize, hasMore: false, nextPage: 0 };
}

/** Maps a page's items; entries that are no record or lack the text id under `key` are left out. */
export function mapPage<T>(
  answer: Json | null | undefined,
  map: (raw: Json) => T,
  page: number,
  pageSize: number,
  key: string,
): Page<T> {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return emptyPage(page, pageSize);
  return {
    items: records(answer.items, key).map(map),
    page: answer.page,
    pageSize: answer.pageSize,
    hasMore: answer.hasMore === true,
    nextPage: answer.nextPage,
  };
}

// Upper bound on pages followed by one listing, so that a server that never ends a listing cannot hang a screen.
const maxPages = 1000;

/** Follows nextPage while hasMore, from page 1; stops at a next page that is not a whole number above 0. */
export async function collectPages<T>(fetch: (page: number) => Promise<Page<T>>): Promise<T[]> {
  const all: T[] = [];
  let page = 1;
  for (let n = 0; n < maxPages; n += 1) {
    const result = await fetch(page);
    all.push(...result.items);
    if (!result.hasMore || !Number.isInteger(result.nextPage) || result.nextPage < 1) break;
    page = result.nextPage;
  }
  return all;
}

export type Send = <T = any>(method: HttpMethod, path: string, body?: unknown) => Promise<T>;

/** What every area of the client is built from. */
export interface AreaContext {
  send: Send;
  pause: (ms: number) => Promise<void>;
  /** The session the client's requests belong to (none: whichever is current). */
  binding?: RequestBinding;
  /** The native commands of the client's session. */
  invoke: BoundInvoke;
  /** Channel id to its owner's user id, shared by every client of the page. */
  channelOwners: Map<string, string>;
}

export async function nothing(promise: Promise<unknown>): Promise<void> {
  await promise;
}

const confirmRounds = 90;
const confirmPauseMs = 2000;
export const reviewTooLongText = "Die Medienprüfung dauert länger. Bitte versuche es in Kürze erneut.";

/** Repeats a confirmation while the service still reviews or waits for the upload. */
export async function confirmLoop(pause: AreaContext["pause"], confirm: () => Promise<Json>): Promise<Json> {
  for (let round = 0; round < confirmRounds; round += 1) {
    const answer = (await confirm()) ?? {};
    const status = text(answer.status).toLowerCase();
    if (status !== "reviewing" && status !== "awaiting-upload") return answer;
    await pause(confirmPauseMs);
  }
  throw new Error(reviewTooLongText);
}

/** Runs the steps after staging; when one fails the upload token is discarded first. */
export async function discardAfter<T>(token: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    await discardUploadToken(token).catch(() => undefined);
    throw error;
  }
}

/** Sends a staged file to the storage location of an upload plan ({url, method, headers}). */
export async function uploadToPlan(invoke: BoundInvoke, uploadToken: string, plan: Json): Promise<void> {
  await invoke("quorin_upload_file", {
    request: { uploadToken, url: plan.url, method: plan.method, headers: plan.headers },
  });
}
