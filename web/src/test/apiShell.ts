import { installFakeShell, Rejection, type Answer } from "./fakeShell";

export type ApiRequest = { method: string; path: string; body?: unknown };
type Sequence = { __seq: unknown }[];

/** Answers in call order; the last one repeats. */
export const seq = (...answers: unknown[]): Sequence => answers.map((a) => ({ __seq: a }));

const isSequence = (route: unknown): route is Sequence =>
  Array.isArray(route) && route.length > 0 && route.every((r) => r && typeof r === "object" && "__seq" in (r as object));

/**
 * Answers quorin_api_request by "METHOD path" (path without query): a value, a `seq`, or a function of the
 * request; a Rejection rejects. Unknown routes reject with "no route …".
 */
export function apiShell(routes: Record<string, unknown>, extra: Record<string, Answer> = {}) {
  const counters = new Map<string, number>();
  const requests: ApiRequest[] = [];
  const shell = installFakeShell({
    ...extra,
    quorin_api_request: (args) => {
      const request = args?.request as ApiRequest;
      requests.push(request);
      const key = `${request.method} ${request.path.split("?")[0]}`;
      if (!(key in routes)) return new Rejection(`no route ${key}`);
      const route = routes[key];
      if (isSequence(route)) {
        const n = counters.get(key) ?? 0;
        counters.set(key, n + 1);
        return route[Math.min(n, route.length - 1)].__seq;
      }
      return typeof route === "function" ? (route as (r: ApiRequest) => unknown)(request) : route;
    },
  });
  return { shell, requests };
}
