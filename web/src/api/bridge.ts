import { refusalOf, type RequestBinding } from "../shell/binding";
import { invoke } from "../shell/shell";
import { syncDomainForPath, syncStatusStore } from "./syncStatus";

export type HttpMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

export interface ApiRequest {
  method: HttpMethod;
  path: string;
  body?: unknown;
}

// A refused request was never sent: it leaves the sync status alone.
async function counted<T>(path: string, binding: RequestBinding | undefined, run: () => Promise<T>): Promise<T> {
  const refused = refusalOf(binding);
  if (refused) return refused;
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

export function requestMobileApi<T = unknown>(request: ApiRequest, binding?: RequestBinding): Promise<T> {
  return counted(request.path, binding, () => invoke<T>("quorin_api_request", { request }, binding));
}

export function requestDelegatedCall<T = unknown>(producerId: string, request: ApiRequest, binding?: RequestBinding): Promise<T> {
  const delegated: Record<string, unknown> = { producerId, method: request.method, path: request.path };
  if (request.body !== undefined) delegated.body = request.body;
  return counted(request.path, binding, () => invoke<T>("quorin_delegated_call_request", { request: delegated }, binding));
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
