// The realtime session record that a service issues for one connection, and its checks.

export interface RealtimeSession {
  domain: string;
  service: string;
  resource: string;
  username: string;
  password: string;
  expiresAtUtc: string;
}

/** A session may live at most this long from now. */
export const realtimeSessionMaxAheadMs = 660_000;

const resourcePattern = /^[A-Za-z0-9_-]{3,256}$/;
const passwordPattern = /^[0-9a-f]{64}$/;
const originLeasePattern = /^v1\.[a-z0-9]+\.[0-9a-f]{64}$/;

/**
 * wss on exactly the domain's host (no port, no user part), path "/xmpp-websocket", no fragment, and
 * no query or one `originLease` of the lease form.
 */
export function isRealtimeServiceAddress(address: unknown, domain: string): boolean {
  if (typeof address !== "string") return false;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.protocol !== "wss:" || url.host !== domain) return false;
  // The parser drops a default port; the written authority must be the bare host name.
  const authority = /^wss:\/\/([^/?#]*)/i.exec(address)?.[1] ?? "";
  if (authority.toLowerCase() !== domain) return false;
  if (url.pathname !== "/xmpp-websocket" || address.includes("#")) return false;
  if (!address.includes("?")) return true;
  const names = [...url.searchParams.keys()];
  return names.length === 1 && names[0] === "originLease" && originLeasePattern.test(url.searchParams.get("originLease") ?? "");
}

/** Whether an expiry text parses, lies ahead and no further than the limit. */
export function expiresWithinLimit(expiresAtUtc: unknown, now = Date.now()): boolean {
  if (typeof expiresAtUtc !== "string") return false;
  const expiry = Date.parse(expiresAtUtc);
  return Number.isFinite(expiry) && expiry > now && expiry - now <= realtimeSessionMaxAheadMs;
}

/** The record as a session when every generic rule holds, else null. */
export function readRealtimeSession(record: unknown, domain: string, now = Date.now()): RealtimeSession | null {
  if (!record || typeof record !== "object" || Array.isArray(record)) return null;
  const r = record as Record<string, unknown>;
  const texts = ["domain", "service", "resource", "username", "password", "expiresAtUtc"] as const;
  if (!texts.every((key) => typeof r[key] === "string")) return null;
  const session = r as unknown as RealtimeSession;
  if (session.domain !== domain || !isRealtimeServiceAddress(session.service, domain)) return null;
  if (!resourcePattern.test(session.resource) || !passwordPattern.test(session.password)) return null;
  if (!expiresWithinLimit(session.expiresAtUtc, now)) return null;
  return session;
}
