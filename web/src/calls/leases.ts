// Leases of the two call credentials (call-control token, media token) and the media re-authorisation.
import { fromArrival, monotonicNow } from "../chat/serverTime";
import type { FetchJson } from "./fetchJson";

type Timer = unknown;

export interface LeaseSettings {
  refreshSkewMs?: number;
  minimumRefreshDelayMs?: number;
  retryDelayMs?: number;
  /** The clock every expiry is counted on (monotonic unless given). */
  now?: () => number;
  /** The wall clock a server's instant is read against when it arrives (`now` when only that is given). */
  wallNow?: () => number;
  setTimer?: (run: () => void, ms: number) => Timer;
  clearTimer?: (timer: Timer) => void;
}

interface Timing {
  skew: number;
  minimumDelay: number;
  retryDelay: number;
  now: () => number;
  /** A server's instant on `now`'s clock, by the life it has left at this moment. */
  arrived: (instantMs: number) => number;
  setTimer: (run: () => void, ms: number) => Timer;
  clearTimer: (timer: Timer) => void;
}

const atLeastOneSecond = (value: number | undefined, fallback: number) =>
  Math.max(1000, Number.isFinite(value) ? (value as number) : fallback);

function timingOf(settings: LeaseSettings): Timing {
  const now = settings.now ?? monotonicNow;
  const wallNow = settings.wallNow ?? settings.now ?? (() => Date.now());
  return {
    skew: atLeastOneSecond(settings.refreshSkewMs, 60_000),
    minimumDelay: atLeastOneSecond(settings.minimumRefreshDelayMs, 5_000),
    retryDelay: atLeastOneSecond(settings.retryDelayMs, 5_000),
    now,
    arrived: (instantMs) => fromArrival(instantMs, now(), wallNow()),
    setTimer: settings.setTimer ?? ((run, ms) => setTimeout(run, ms)),
    clearTimer: settings.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>)),
  };
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const blank = (value: unknown): boolean => text(value).trim() === "";

function parseInstant(value: unknown): number | null {
  const raw = text(value).trim();
  if (!raw) return null;
  const ms = Date.parse(raw);
  return Number.isFinite(ms) ? ms : null;
}

/** Shares one in-flight run between all callers that arrive while it runs. */
class SingleFlight<T> {
  private running: Promise<T> | null = null;
  run(start: () => Promise<T>): Promise<T> {
    if (this.running) return this.running;
    const run = start();
    this.running = run;
    const done = () => {
      if (this.running === run) this.running = null;
    };
    run.then(done, done);
    return run;
  }
}

/** The `exp` claim of a token's payload in milliseconds, read without verifying anything; null when unknown. */
export function readTokenExpiry(token: string): number | null {
  const parts = token.split(".");
  if (parts.length < 2 || !parts[1]) return null;
  try {
    let payload = parts[1].replace(/-/g, "+").replace(/_/g, "/");
    while (payload.length % 4 !== 0) payload += "=";
    const bytes = Uint8Array.from(atob(payload), (c) => c.charCodeAt(0));
    const claims = JSON.parse(new TextDecoder().decode(bytes));
    const exp = claims?.exp;
    return typeof exp === "number" && Number.isFinite(exp) ? exp * 1000 : null;
  } catch {
    return null;
  }
}

export interface CallControlIdentity {
  callId: string;
  roomId: string;
  participantId: string;
  participantType: string;
}

export interface CallControlRefreshAnswer {
  contract?: unknown;
  tokenType?: unknown;
  token?: unknown;
  expiresAtUtc?: unknown;
  refreshAfterUtc?: unknown;
  callId?: unknown;
  roomId?: unknown;
  participantId?: unknown;
  participantType?: unknown;
  [key: string]: unknown;
}

export interface CallControlLeaseSettings extends LeaseSettings {
  initialToken: string;
  identity: CallControlIdentity;
  refreshToken: (currentToken: string) => Promise<CallControlRefreshAnswer>;
  onToken?: (answer: CallControlRefreshAnswer) => void;
  onExpired?: (failure: unknown) => void;
  onRefreshError?: (failure: unknown) => void;
}

const callControlDisposedText = "Call-control token lease is disposed.";

export class CallControlTokenLease {
  private token: string;
  private expiresAt: number | null;
  private refreshAfter = 0;
  private timer: Timer | null = null;
  private disposed = false;
  private expiredReported = false;
  private readonly flight = new SingleFlight<string>();
  private readonly timing: Timing;

  constructor(private readonly settings: CallControlLeaseSettings) {
    this.timing = timingOf(settings);
    const token = text(settings.initialToken).trim();
    if (!token) throw new Error("Call-control token lease requires an initial token.");
    this.token = token;
    const expiry = readTokenExpiry(token);
    this.expiresAt = expiry === null ? null : this.timing.arrived(expiry);
    this.schedule();
  }

  async getTokenValue(force = false): Promise<string> {
    if (this.disposed) throw new Error(callControlDisposedText);
    const { now, skew } = this.timing;
    if (!force && this.expiresAt !== null && this.expiresAt - now() > skew) return this.token;
    return this.flight.run(() => this.renew());
  }

  dispose(): void {
    this.disposed = true;
    this.clear();
    this.token = "";
  }

  private async renew(): Promise<string> {
    try {
      const answer = await this.settings.refreshToken(this.token);
      this.accept(answer);
      return this.token;
    } catch (failure) {
      this.failed(failure);
      throw failure;
    }
  }

  private accept(answer: CallControlRefreshAnswer): void {
    if (this.disposed) throw new Error(callControlDisposedText);
    const a = answer ?? {};
    if (text(a.contract).trim() !== "call-control-auth-refresh-v1" || text(a.tokenType).trim().toLowerCase() !== "bearer")
      throw new Error("Call-control refresh returned an unsupported contract.");
    const expiresAt = parseInstant(a.expiresAtUtc);
    if (blank(a.token) || expiresAt === null) throw new Error("Call-control refresh returned an invalid token lease.");
    const { identity } = this.settings;
    for (const field of ["callId", "roomId", "participantId", "participantType"] as const) {
      let got = text(a[field]).trim();
      let want = text(identity[field]).trim();
      if (field === "participantType") {
        got = got.toLowerCase();
        want = want.toLowerCase();
      }
      if (got !== want) throw new Error(`Call-control refresh identity mismatch for ${field}.`);
    }
    this.token = text(a.token).trim();
    this.expiresAt = this.timing.arrived(expiresAt);
    const refreshAfter = parseInstant(a.refreshAfterUtc);
    this.refreshAfter = refreshAfter === null ? 0 : this.timing.arrived(refreshAfter);
    this.expiredReported = false;
    this.settings.onToken?.(a);
    this.schedule();
  }

  private failed(failure: unknown): void {
    this.settings.onRefreshError?.(failure);
    if (this.disposed) return;
    this.clear();
    const remaining = this.expiresAt === null ? null : this.expiresAt - this.timing.now();
    if (remaining === null || remaining <= 1000) {
      if (!this.expiredReported) {
        this.expiredReported = true;
        this.settings.onExpired?.(failure);
      }
      return;
    }
    const wait = Math.max(1000, Math.min(remaining - 1000, this.timing.retryDelay));
    this.arm(wait);
  }

  private schedule(): void {
    this.clear();
    const { now, skew, minimumDelay } = this.timing;
    if (this.expiresAt === null) {
      this.arm(minimumDelay);
      return;
    }
    const target = Math.min(Math.max(this.refreshAfter, this.expiresAt - skew), this.expiresAt - 1000);
    this.arm(Math.max(1000, target - now()));
  }

  private arm(ms: number): void {
    this.timer = this.timing.setTimer(() => {
      this.timer = null;
      this.getTokenValue(true).catch(() => undefined);
    }, ms);
  }

  private clear(): void {
    if (this.timer !== null) this.timing.clearTimer(this.timer);
    this.timer = null;
  }
}

export interface MediaAuthority {
  token: string;
  expiresAtUtc: string;
  iceServersExpiresAtUtc?: string;
  callId: string;
  roomId: string;
  role: string;
  mediaSessionId: string;
  iceServers: unknown[];
  mediaPermissions: unknown[];
  [key: string]: unknown;
}

/** The earlier of the token's and the ICE servers' expiry, as an ISO date-time text. */
export function resolveMediaExpiry(authority: MediaAuthority): string {
  const token = parseInstant(authority?.expiresAtUtc);
  if (token === null) throw new Error("Media authorization returned an invalid token expiry.");
  if (blank(authority.iceServersExpiresAtUtc)) return new Date(token).toISOString();
  const ice = parseInstant(authority.iceServersExpiresAtUtc);
  if (ice === null) throw new Error("Media authorization returned an invalid ICE-server expiry.");
  return new Date(Math.min(token, ice)).toISOString();
}

export interface MediaLeaseSettings extends LeaseSettings {
  initialToken?: MediaAuthority | null;
  fetchToken: () => Promise<MediaAuthority>;
  validateToken?: (authority: MediaAuthority) => void;
  resolveExpiresAtUtc?: (authority: MediaAuthority) => string;
  onToken?: (authority: MediaAuthority) => void;
  onExpired?: (failure: unknown) => void;
  onRefreshError?: (failure: unknown) => void;
}

export class MediaTokenLease {
  private current: MediaAuthority | null = null;
  private currentExpiry = 0;
  private renewalTimer: Timer | null = null;
  private expiryTimer: Timer | null = null;
  private disposed = false;
  private expired = false;
  private generation = 0;
  private readonly flight = new SingleFlight<MediaAuthority>();
  private readonly timing: Timing;

  constructor(private readonly settings: MediaLeaseSettings) {
    this.timing = timingOf(settings);
    if (settings.initialToken) this.accept(settings.initialToken);
  }

  async getToken(force = false): Promise<MediaAuthority> {
    if (this.disposed) throw new Error("Media token lease is disposed.");
    if (this.expired) throw new Error("Media token lease is expired.");
    if (!force && this.current && this.currentExpiry - this.timing.now() > this.timing.skew) return this.current;
    return this.flight.run(() => this.renew());
  }

  async getTokenValue(force = false): Promise<string> {
    return (await this.getToken(force)).token;
  }

  dispose(): void {
    this.disposed = true;
    this.generation += 1;
    this.clearTimers();
    this.current = null;
  }

  private async renew(): Promise<MediaAuthority> {
    const generation = this.generation;
    try {
      const next = await this.settings.fetchToken();
      if (this.disposed || this.expired || generation !== this.generation)
        throw new Error("Media token lease expired while refreshing.");
      this.accept(next);
      return next;
    } catch (failure) {
      this.settings.onRefreshError?.(failure);
      this.retry();
      throw failure;
    }
  }

  private accept(authority: MediaAuthority): void {
    if (this.disposed) return;
    if (!authority || blank(authority.token)) throw new Error("Media token endpoint returned an empty token.");
    this.settings.validateToken?.(authority);
    const expiresText = this.settings.resolveExpiresAtUtc ? this.settings.resolveExpiresAtUtc(authority) : authority.expiresAtUtc;
    const stated = parseInstant(expiresText);
    const expiry = stated === null ? null : this.timing.arrived(stated);
    if (expiry === null || expiry <= this.timing.now()) throw new Error("Media token endpoint returned an invalid or expired token.");
    this.current = authority;
    this.currentExpiry = expiry;
    this.settings.onToken?.(authority);
    this.armExpiry(authority);
    this.scheduleRenewal();
  }

  private armExpiry(authority: MediaAuthority): void {
    if (this.expiryTimer !== null) this.timing.clearTimer(this.expiryTimer);
    const wait = Math.max(0, this.currentExpiry - this.timing.now());
    this.expiryTimer = this.timing.setTimer(() => {
      this.expiryTimer = null;
      if (this.current !== authority || this.disposed || this.expired) return;
      if (this.timing.now() >= this.currentExpiry) this.expire();
      else this.armExpiry(authority);
    }, wait);
  }

  private expire(): void {
    this.expired = true;
    this.generation += 1;
    this.current = null;
    this.clearTimers();
    this.settings.onExpired?.(new Error("Media authorization expired before it could be refreshed."));
  }

  private scheduleRenewal(): void {
    this.clearRenewal();
    const wait = Math.max(this.timing.minimumDelay, this.currentExpiry - this.timing.now() - this.timing.skew);
    this.armRenewal(wait);
  }

  private retry(): void {
    if (this.disposed || this.expired) return;
    const now = this.timing.now();
    if (this.current && this.currentExpiry <= now) {
      this.expire();
      return;
    }
    let wait = this.timing.retryDelay;
    if (this.current) wait = Math.min(wait, this.currentExpiry - now);
    this.clearRenewal();
    this.armRenewal(Math.max(1, wait));
  }

  private armRenewal(ms: number): void {
    this.renewalTimer = this.timing.setTimer(() => {
      this.renewalTimer = null;
      this.getToken(true).catch(() => undefined);
    }, ms);
  }

  private clearRenewal(): void {
    if (this.renewalTimer !== null) this.timing.clearTimer(this.renewalTimer);
    this.renewalTimer = null;
  }

  private clearTimers(): void {
    this.clearRenewal();
    if (this.expiryTimer !== null) this.timing.clearTimer(this.expiryTimer);
    this.expiryTimer = null;
  }
}

export interface RotationParameters {
  call: any;
  authority: MediaAuthority;
  participantId: string;
  backendEndpoint: string;
  fetchJson: FetchJson;
  wait?: (ms: number) => Promise<void>;
  createRequestId?: (direction: "send" | "recv") => string;
  now?: () => number;
}

const retryWaits = [0, 250, 750];
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function withRetries<T>(wait: (ms: number) => Promise<void>, attempt: () => Promise<T>): Promise<T> {
  let last: unknown;
  for (const ms of retryWaits) {
    await wait(ms);
    try {
      return await attempt();
    } catch (failure) {
      last = failure;
    }
  }
  throw last;
}

function defaultRequestId(direction: string): string {
  const unique =
    typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
      ? crypto.randomUUID()
      : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  return `web-${direction}-${unique}`;
}

/** Resolves a path against a service base: trailing slashes removed, the path replacing the base's own. */
export function serviceUrl(base: string, path: string): string {
  return new URL(path, `${base.replace(/\/+$/, "")}/`).toString();
}

/** Brings a renewed media token into a joined call: gateway re-authorisation, then ICE restart on send and receive. */
export async function rotateMediaAuthorization(p: RotationParameters): Promise<void> {
  const { authority } = p;
  const wait = p.wait ?? pause;
  const now = p.now ?? (() => Date.now());
  if (!authority || blank(authority.token) || blank(authority.mediaSessionId))
    throw new Error("Media authorization rotation requires an owner-bound media token.");
  if (Date.parse(resolveMediaExpiry(authority)) <= now()) throw new Error("Media authorization expired before transport rotation.");
  if (!Array.isArray(authority.iceServers)) throw new Error("Media authorization returned no atomic ICE-server configuration.");

  const refreshUrl = serviceUrl(
    p.backendEndpoint,
    `/v1/video-sdk/calls/${encodeURIComponent(text(authority.callId))}/gateway-authorization/refresh`,
  );
  let answer: any;
  try {
    answer = await withRetries(wait, () =>
      p.fetchJson(refreshUrl, {
        method: "POST",
        headers: { Authorization: `Bearer ${authority.token}`, "Content-Type": "application/json" },
        body: "{}",
      }),
    );
  } catch (failure) {
    if (failure instanceof Error && failure.message) throw failure;
    throw new Error("Media authorization rotation failed.");
  }
  const same = (a: unknown, b: unknown) => text(a).trim() === text(b).trim();
  if (
    text(answer?.contract).trim() !== "gateway-media-reauthorization-v1" ||
    !same(answer.callId, authority.callId) ||
    !same(answer.roomId, authority.roomId) ||
    !same(answer.mediaSessionId, authority.mediaSessionId) ||
    !same(answer.participantId, p.participantId)
  )
    throw new Error("Gateway authorization rotation returned a mismatched media identity.");
  const gatewayExpiry = parseInstant(answer.expiresAtUtc);
  if (gatewayExpiry === null || gatewayExpiry <= now()) throw new Error("Gateway authorization rotation returned an invalid expiry.");

  const inner = p.call?.pvcCall;
  if (!inner || typeof inner._request !== "function" || !inner.peer)
    throw new Error("The active VideoClient call does not expose an owner-bound ICE restart path.");
  if (inner.call && typeof inner.call === "object") {
    inner.call.turn = { ...(inner.call.turn ?? {}), servers: authority.iceServers, expiresAtUtc: authority.iceServersExpiresAtUtc };
  }
  const transports = (
    [
      ["send", inner.peer._sendTransport],
      ["recv", inner.peer._recvTransport],
    ] as const
  ).filter(([, transport]) => !!transport);
  if (transports.length === 0) throw new Error("The active VideoClient call has no media transport to rotate.");
  for (const [direction, transport] of transports) {
    if (typeof transport.updateIceServers !== "function" || typeof transport.restartIce !== "function")
      throw new Error(`The active ${direction} transport cannot rotate ICE securely.`);
    await transport.updateIceServers({ iceServers: authority.iceServers });
    const restartRequestId = (p.createRequestId ?? defaultRequestId)(direction);
    const restart = await withRetries(wait, async () => {
      const reply = await inner._request("restartIce", { dir: direction, restartRequestId });
      const ice = reply?.iceParameters;
      if (
        text(reply?.restartRequestId) !== restartRequestId ||
        blank(reply?.transportId) ||
        blank(ice?.usernameFragment) ||
        blank(ice?.password)
      )
        throw new Error("ICE restart returned an invalid or mismatched response.");
      return reply;
    });
    await transport.restartIce({ iceParameters: restart.iceParameters });
  }
}
