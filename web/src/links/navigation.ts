import { webDomain } from "../config";

export type WorkspaceArea =
  | "workspace"
  | "notifications"
  | "admin"
  | "channel"
  | "conversation"
  | "meeting"
  | "file"
  | "task";

export interface WorkspaceNavigationTarget {
  workspaceId: string;
  workspaceArea: WorkspaceArea;
  workspaceEntityId?: string;
  messageId?: string;
}

export interface NavigationRequest {
  id: string;
  section: "chats" | "library" | "workspaces";
  conversationId?: string;
  messageId?: string;
  offerId?: string;
  directoryQrToken?: string;
  producerId?: string;
  producerPairingChallengeId?: string;
  internalDocuments?: true;
  workspaceInvitation?: { workspaceId: string; invitationId: string };
  workspaceId?: string;
  workspaceArea?: WorkspaceArea;
  workspaceEntityId?: string;
}

export interface NavigationFallback {
  conversationId?: string;
  messageId?: string;
  offerId?: string;
}

export interface NativePushEvent {
  activation?: unknown;
  deepLink?: unknown;
  deeplink?: unknown;
  conversationId?: unknown;
  messageId?: unknown;
  offerId?: unknown;
}

type Target = Omit<NavigationRequest, "id">;

/** Adds a fresh id; fields whose value is undefined are left out. */
export function makeNavigationRequest(target: Target): NavigationRequest {
  const request: Record<string, unknown> = { id: crypto.randomUUID() };
  for (const [key, value] of Object.entries(target)) if (value !== undefined) request[key] = value;
  return request as unknown as NavigationRequest;
}

const linkIdPattern = /^[A-Za-z0-9_-]{3,256}$/;
const qrTokenPattern = /^[A-Za-z0-9._~-]{1,512}$/;

export function normalizeLinkId(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const id = value.trim();
  return linkIdPattern.test(id) ? id : null;
}

export function normalizeQrToken(value: unknown): string {
  if (typeof value !== "string") return "";
  const token = value.trim();
  return qrTokenPattern.test(token) ? token : "";
}

interface ParsedLink {
  url: URL;
  segments: string[];
  scheme: boolean;
  web: boolean;
}

function isWebAddress(url: URL): boolean {
  if (url.protocol !== "https:" || (url.port !== "" && url.port !== "443")) return false;
  const host = url.hostname.toLowerCase();
  return host === webDomain || host === `www.${webDomain}`;
}

function parseLink(link: string): ParsedLink | null {
  let url: URL;
  try {
    url = link.startsWith("/") ? new URL(link, `https://${webDomain}`) : new URL(link);
  } catch {
    return null;
  }
  const scheme = url.protocol === "quorin:";
  const segments: string[] = [];
  if (scheme && url.hostname) segments.push(url.hostname.toLowerCase());
  for (const part of url.pathname.split("/")) {
    if (!part) continue;
    try {
      segments.push(decodeURIComponent(part));
    } catch {
      return null;
    }
  }
  return { url, segments, scheme, web: isWebAddress(url) };
}

const lower = (s: string | undefined) => (s ?? "").toLowerCase();

function queryEntries(url: URL): [string, string][] {
  return [...url.searchParams.entries()];
}

// An empty fragment ("…#") leaves url.hash empty; the serialised address still carries the "#".
const hasFragment = (url: URL) => url.hash !== "" || url.href.includes("#");

function strictOrigin(p: ParsedLink): boolean {
  const originOk = (p.scheme && p.url.port === "") || p.web;
  return originOk && !p.url.username && !p.url.password && !hasFragment(p.url);
}

export function parseWorkspaceTarget(p: ParsedLink): WorkspaceNavigationTarget | null {
  if (!strictOrigin(p) || lower(p.segments[0]) !== "workspace") return null;
  const workspaceId = normalizeLinkId(p.segments[1]);
  if (!workspaceId) return null;
  const query = queryEntries(p.url);
  const n = p.segments.length;
  if (n === 2 && query.length === 0) return { workspaceId, workspaceArea: "workspace" };
  if (n === 3 && query.length === 0) {
    const third = lower(p.segments[2]);
    if (third === "notifications" || third === "admin") return { workspaceId, workspaceArea: third };
    return null;
  }
  if (n !== 4) return null;
  if (query.some(([key]) => key !== "message") || query.length > 1) return null;
  const entityId = normalizeLinkId(p.segments[3]);
  if (!entityId) return null;
  const kind = lower(p.segments[2]);
  if (kind === "channels" || kind === "conversations") {
    const target: WorkspaceNavigationTarget = {
      workspaceId,
      workspaceArea: kind === "channels" ? "channel" : "conversation",
      workspaceEntityId: entityId,
    };
    if (query.length === 1) {
      const messageId = normalizeLinkId(query[0][1]);
      if (!messageId) return null;
      target.messageId = messageId;
    }
    return target;
  }
  if (query.length > 0) return null;
  const areas: Record<string, WorkspaceArea> = { meetings: "meeting", files: "file", tasks: "task" };
  const area = areas[kind];
  return area ? { workspaceId, workspaceArea: area, workspaceEntityId: entityId } : null;
}

function parseProducerLink(p: ParsedLink): Target | null {
  if (!(p.scheme || p.web) || p.segments.length !== 3 || lower(p.segments[0]) !== "producer-link") return null;
  if (p.url.search !== "") return null;
  const producerId = normalizeLinkId(p.segments[1]);
  const challengeId = normalizeLinkId(p.segments[2]);
  if (!producerId || !challengeId) return null;
  return { section: "chats", producerId, producerPairingChallengeId: challengeId };
}

export function extractDirectoryQrToken(value: string): string {
  const textValue = (value ?? "").trim();
  if (!textValue) return "";
  const parsed = parseLink(textValue);
  if (!parsed) return normalizeQrToken(textValue);
  const s = parsed.segments;
  const qr = s.findIndex((seg) => lower(seg) === "qr-invites");
  if (qr >= 0) return normalizeQrToken(s[qr + 1]);
  const invite = s.findIndex((seg) => lower(seg) === "invite");
  if (invite >= 0) return normalizeQrToken(s[invite + 1]);
  return normalizeQrToken(textValue);
}

export function parseNavigationLink(link: unknown, fallback?: NavigationFallback): NavigationRequest | null {
  const fb = fallback ?? {};
  const fallbackRequest = () =>
    fb.conversationId || fb.messageId || fb.offerId
      ? makeNavigationRequest({
          section: "chats",
          conversationId: fb.conversationId,
          messageId: fb.messageId,
          offerId: fb.offerId,
        })
      : null;

  const trimmed = typeof link === "string" ? link.trim() : "";
  if (!trimmed) return fallbackRequest();
  const p = parseLink(trimmed);
  if (!p) return fallbackRequest();
  const s = p.segments;

  if (s.length === 2 && lower(s[0]) === "internal" && lower(s[1]) === "documents" && (p.scheme || p.web))
    return makeNavigationRequest({ section: "library", internalDocuments: true });

  const withoutLanguage = ["de", "en", "es"].includes(lower(s[0])) ? s.slice(1) : s;
  if (
    withoutLanguage.length === 1 &&
    lower(withoutLanguage[0]) === "messenger" &&
    (p.url.searchParams.has("workspaceInvitation") || p.url.searchParams.has("invitation"))
  ) {
    if (!strictOrigin(p)) return null;
    const query = queryEntries(p.url);
    const workspaceIds = query.filter(([k]) => k === "workspaceInvitation");
    const invitationIds = query.filter(([k]) => k === "invitation");
    if (query.length !== 2 || workspaceIds.length !== 1 || invitationIds.length !== 1) return null;
    const workspaceId = normalizeLinkId(workspaceIds[0][1]);
    const invitationId = normalizeLinkId(invitationIds[0][1]);
    if (!workspaceId || !invitationId) return null;
    return makeNavigationRequest({ section: "chats", workspaceInvitation: { workspaceId, invitationId } });
  }

  if (lower(s[0]) === "workspace") {
    const target = parseWorkspaceTarget(p);
    return target ? makeNavigationRequest({ section: "workspaces", ...target }) : null;
  }

  const producer = parseProducerLink(p);
  if (producer) return makeNavigationRequest(producer);

  if (s.some((seg) => lower(seg) === "qr-invites")) {
    const token = extractDirectoryQrToken(trimmed);
    if (token) return makeNavigationRequest({ section: "chats", directoryQrToken: token });
  }

  const call = s.findIndex((seg) => ["call", "calls"].includes(lower(seg)));
  if (call >= 0) {
    let offerId = s[call + 1];
    if (lower(offerId) === "offers") offerId = s[call + 2];
    return makeNavigationRequest({
      conversationId: fb.conversationId,
      messageId: fb.messageId,
      section: "chats",
      offerId: offerId || fb.offerId,
    });
  }

  const conversation = s.findIndex((seg) => ["conversation", "conversations", "chat", "chats"].includes(lower(seg)));
  if (conversation >= 0) {
    const messageIndex = s.findIndex((seg) => ["message", "messages"].includes(lower(seg)));
    const fromPath = messageIndex >= 0 ? s[messageIndex + 1] : undefined;
    return makeNavigationRequest({
      section: "chats",
      conversationId: s[conversation + 1] || fb.conversationId,
      messageId: fromPath || p.url.searchParams.get("messageId") || fb.messageId,
      offerId: fb.offerId,
    });
  }

  return fallbackRequest();
}

function trimmedText(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const t = value.trim();
  return t || undefined;
}

export function parsePushActivation(event: unknown): NavigationRequest | null {
  if (event === null || typeof event !== "object") return null;
  const e = event as NativePushEvent;
  const activation = typeof e.activation === "string" ? e.activation.trim().toLowerCase() : "";
  if (activation !== "clicked") return null;
  const fallback: NavigationFallback = {};
  const conversationId = trimmedText(e.conversationId);
  const messageId = trimmedText(e.messageId);
  const offerId = trimmedText(e.offerId);
  if (conversationId) fallback.conversationId = conversationId;
  if (messageId) fallback.messageId = messageId;
  if (offerId) fallback.offerId = offerId;
  const link = typeof e.deepLink === "string" && e.deepLink ? e.deepLink : typeof e.deeplink === "string" ? e.deeplink : "";
  return parseNavigationLink(link, fallback);
}
