// A retried request keeps the id of its first attempt while its body stays the same.

export interface PendingSend {
  body: string;
  requestId: string;
}

export function pairRequestId(body: string, pending: PendingSend | null | undefined): PendingSend {
  if (pending && pending.body === body) return pending;
  return { body, requestId: crypto.randomUUID() };
}
