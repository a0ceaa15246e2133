import { invoke } from "../shell/shell";
import { syncDomainForPath, syncStatusStore } from "./syncStatus";

export type HttpMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

export interface ApiRequest {
  method: HttpMethod;
  path: string;
  body?: unknown;
}

async function counted<T>(path: string, run: () => Promise<T>): Promise<T> {
  const domain = syncDomainForPath(path);
  syncStatusStore.start(domain);
  try {
    const answer = await run();
    syncStatusStore.succeed(domain);
    return answer;
  } catch (error) {
    syncStatusStore.fail(domain, error);
    throw error;
  }
}

export function requestMobileApi<T = unknown>(request: ApiRequest): Promise<T> {
  return counted(request.path, () => invoke<T>("quorin_api_request", { request }));
}

export function requestDelegatedCall<T = unknown>(producerId: string, request: ApiRequest): Promise<T> {
  const delegated: Record<string, unknown> = { producerId, method: request.method, path: request.path };
  if (request.body !== undefined) delegated.body = request.body;
  return counted(request.path, () => invoke<T>("quorin_delegated_call_request", { request: delegated }));
}

export function delegatedCallOfferPath(offerId: string, action?: string): string {
  const base = `/api/messenger-calls/offers/${encodeURIComponent(offerId)}`;
  return action ? `${base}/${action}` : base;
}

export function sourcePlatform(): "macos" | "windows" {
  const platform = typeof navigator === "undefined" ? "" : navigator.platform || "";
  return platform.toLowerCase().includes("mac") ? "macos" : "windows";
}

export function workspaceRequestUnavailable(
  _workspaceId: string,
  _method: string,
  _path: string,
  _body?: unknown,
): Promise<never> {
  return Promise.reject(new Error("Workspace collaboration requires the native desktop runtime."));
}
