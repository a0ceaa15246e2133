import { useSyncExternalStore } from "react";

export type SyncDomain =
  | "conversations"
  | "messages"
  | "notifications"
  | "account"
  | "channels"
  | "library"
  | "calls"
  | "other";

export interface SyncDomainState {
  activeRequests: number;
  lastSuccessfulSyncAt?: number;
  lastError?: string;
}

export interface SyncSnapshot {
  domains: Partial<Record<SyncDomain, SyncDomainState>>;
  online: boolean;
}

export type SyncTone = "offline" | "syncing" | "partial" | "error" | "idle" | "synced";

export interface SyncStatusLabel {
  label: string;
  tone: SyncTone;
}

export function syncDomainForPath(path: string): SyncDomain {
  const p = path.split("?")[0];
  if (
    p === "/api/mobile/messenger/conversations" ||
    p === "/api/mobile/messenger/reports" ||
    p.startsWith("/api/mobile/messenger/mutes/") ||
    p.startsWith("/api/mobile/messenger/blacklist/") ||
    p.startsWith("/api/mobile/directory/") ||
    p.endsWith("/archive")
  )
    return "conversations";
  if (p.startsWith("/api/mobile/messenger/")) return "messages";
  if (p.startsWith("/api/mobile/notifications")) return "notifications";
  if (p.startsWith("/api/mobile/account")) return "account";
  if (p.startsWith("/api/mobile/channels")) return "channels";
  if (p.startsWith("/api/mobile/library")) return "library";
  if (p.startsWith("/api/mobile/calls")) return "calls";
  return "other";
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

type Listener = () => void;

export class SyncStatusStore {
  private snapshot: SyncSnapshot;
  private readonly listeners: Listener[] = [];

  constructor(online: boolean) {
    this.snapshot = { domains: {}, online };
  }

  getSnapshot = (): SyncSnapshot => this.snapshot;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.push(listener);
    return () => {
      const index = this.listeners.indexOf(listener);
      if (index >= 0) this.listeners.splice(index, 1);
    };
  };

  private replace(next: SyncSnapshot) {
    this.snapshot = next;
    for (const listener of [...this.listeners]) listener();
  }

  private update(domain: SyncDomain, change: (state: SyncDomainState) => SyncDomainState) {
    const current = this.snapshot.domains[domain] ?? { activeRequests: 0 };
    this.replace({ ...this.snapshot, domains: { ...this.snapshot.domains, [domain]: change(current) } });
  }

  start(domain: SyncDomain) {
    this.update(domain, (s) => ({ ...s, activeRequests: s.activeRequests + 1 }));
  }

  succeed(domain: SyncDomain, now = Date.now()) {
    this.update(domain, (s) => ({ activeRequests: Math.max(0, s.activeRequests - 1), lastSuccessfulSyncAt: now }));
  }

  fail(domain: SyncDomain, error: unknown) {
    this.update(domain, (s) => {
      const next: SyncDomainState = { activeRequests: Math.max(0, s.activeRequests - 1), lastError: errorText(error) };
      if (s.lastSuccessfulSyncAt !== undefined) next.lastSuccessfulSyncAt = s.lastSuccessfulSyncAt;
      return next;
    });
  }

  setOnline(online: boolean) {
    this.replace({ ...this.snapshot, online });
  }
}

const clockFormat = new Intl.DateTimeFormat("de-DE", { hour: "2-digit", minute: "2-digit" });

export function describeSyncStatus(snapshot: SyncSnapshot): SyncStatusLabel {
  if (!snapshot.online) return { label: "Offline", tone: "offline" };
  const states = Object.values(snapshot.domains).filter((s): s is SyncDomainState => s !== undefined);
  if (states.some((s) => s.activeRequests > 0)) return { label: "Synchronisierung …", tone: "syncing" };
  if (states.some((s) => s.lastError !== undefined)) {
    const partial = states.some((s) => s.lastError === undefined && s.lastSuccessfulSyncAt !== undefined);
    return partial
      ? { label: "Teilweise synchronisiert", tone: "partial" }
      : { label: "Synchronisierungsfehler", tone: "error" };
  }
  const times = states.map((s) => s.lastSuccessfulSyncAt).filter((t): t is number => t !== undefined);
  if (times.length === 0) return { label: "Noch nicht synchronisiert", tone: "idle" };
  return { label: `Synchronisiert · ${clockFormat.format(new Date(Math.max(...times)))}`, tone: "synced" };
}

export const syncStatusStore = new SyncStatusStore(
  typeof navigator === "undefined" || typeof navigator.onLine !== "boolean" ? true : navigator.onLine,
);

if (typeof window !== "undefined") {
  window.addEventListener("online", () => syncStatusStore.setOnline(true));
  window.addEventListener("offline", () => syncStatusStore.setOnline(false));
}

export function useSyncStatus(): SyncStatusLabel {
  const snapshot = useSyncExternalStore(syncStatusStore.subscribe, syncStatusStore.getSnapshot);
  return describeSyncStatus(snapshot);
}
