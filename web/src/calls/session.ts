// One one-to-one call: the call at the call-control service, its socket, ringing, media and the credentials.
import { io as socketIo, type Socket } from "socket.io-client";
import { checkCallAddress, type CallRuntimeConfig } from "./config";
import { callErrorText, FetchJsonError, fetchJson as defaultFetchJson, type FetchJson } from "./fetchJson";
import { loadCallRuntime, type VideoClientClass, type VideoClientLike } from "./kit";
import {
  CallControlTokenLease,
  MediaTokenLease,
  resolveMediaExpiry,
  rotateMediaAuthorization,
  serviceUrl,
  type LeaseSettings,
  type MediaAuthority,
} from "./leases";
import { callTexts } from "./texts";

export interface CallRecord {
  callId: string;
  roomId: string;
  state: string;
  acceptedAtUtc?: string;
  [key: string]: unknown;
}

export interface CallBootstrap {
  call?: CallRecord;
  backendEndpoints: string[];
  mediaToken: MediaAuthority;
  preferredVideoCodec?: string;
  [key: string]: unknown;
}

export type BusyAction = "invite" | "accept" | "media" | "decline" | "end";
export type OfferAction = "accept" | "decline" | "end";

const waitingStates = new Set(["created", "ringing", "pending"]);
const activeStates = new Set(["accepted", "connecting", "active"]);
const terminalStates = new Set(["rejected", "ended", "timeout", "busy", "failed"]);

export const stateOf = (record: CallRecord | null | undefined): string =>
  typeof record?.state === "string" ? record.state.trim().toLowerCase() : "";
export const isWaiting = (state: string) => waitingStates.has(state);
export const isActive = (state: string) => activeStates.has(state);
export const isTerminal = (state: string) => terminalStates.has(state);

export interface CallSessionState {
  kitReady: boolean;
  record: CallRecord | null;
  bootstrap: CallBootstrap | null;
  socketConnected: boolean;
  mediaConnected: boolean;
  microphoneOn: boolean;
  cameraOn: boolean;
  busy: BusyAction | null;
  error: string;
  billingWarning: string;
  onlineParticipants: unknown[];
}

/** What the session uses of the page; tests give their own. */
export interface CallSessionEnvironment {
  fetchJson: FetchJson;
  io: typeof socketIo;
  loadKit: () => Promise<VideoClientClass>;
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  checkAddress: (address: string, kind: "https" | "socket") => URL;
  keepAlive: (address: string, init: RequestInit) => void;
  origin: string;
  isOnline: () => boolean;
  /** Adds the window's page-exit and network listeners; gives their removal. */
  watchPage: (handlers: { exit: () => void; network: () => void }) => () => void;
  wait: (ms: number) => Promise<void>;
  leaseSettings?: LeaseSettings;
}

export function browserCallEnvironment(): CallSessionEnvironment {
  return {
    fetchJson: defaultFetchJson,
    io: socketIo,
    loadKit: () => loadCallRuntime(),
    getUserMedia:
      typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function"
        ? (constraints) => navigator.mediaDevices.getUserMedia(constraints)
        : undefined,
    checkAddress: (address, kind) => checkCallAddress(address, kind),
    keepAlive: (address, init) => {
      fetch(address, { ...init, keepalive: true }).catch(() => undefined);
    },
    origin: window.location.origin,
    isOnline: () => navigator.onLine !== false,
    watchPage: ({ exit, network }) => {
      const connection = (navigator as unknown as { connection?: EventTarget }).connection;
      window.addEventListener("pagehide", exit);
      window.addEventListener("beforeunload", exit);
      window.addEventListener("online", network);
      connection?.addEventListener?.("change", network);
      return () => {
        window.removeEventListener("pagehide", exit);
        window.removeEventListener("beforeunload", exit);
        window.removeEventListener("online", network);
        connection?.removeEventListener?.("change", network);
      };
    },
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  };
}

const heartbeatMs = 15_000;
const networkWaits = [0, 500, 1500];
const str = (value: unknown): string => (typeof value === "string" ? value : "");
// An answer without a call id (an empty body, for one) is not a call record and leaves the latest one.
const isRecord = (value: unknown): value is CallRecord =>
  !!value && typeof value === "object" && !Array.isArray(value) && str((value as CallRecord).callId) !== "";

/** The other call that holds this pair, from a 409 answer of the call creation; null when the rule does not apply. */
export function staleCallId(failure: unknown, config: CallRuntimeConfig): string | null {
  if (!(failure instanceof FetchJsonError) || failure.status !== 409) return null;
  const details = failure.details as Record<string, unknown> | undefined;
  const text = [details?.title, details?.detail, details?.technicalDetails]
    .filter((part): part is string => typeof part === "string" && part.trim() !== "")
    .map((part) => part.trim())
    .join(" ");
  if (!/already assigned to active call/i.test(text)) return null;
  const other = /active call '([^']*)'/i.exec(text)?.[1];
  const key = /callKey=(\S+)/.exec(text)?.[1]?.toLowerCase();
  if (!other || !key) return null;
  const half = (p: { type: string; id: string }) => `${p.type.trim().toLowerCase()}:${p.id.trim().toLowerCase()}`;
  const mine = half(config.participant);
  const theirs = half(config.counterpart);
  if (key !== `${mine}|${theirs}` && key !== `${theirs}|${mine}`) return null;
  return other !== config.callId ? other : null;
}

type Listener = () => void;

export function initialCallState(config: CallRuntimeConfig): CallSessionState {
  return {
    kitReady: false,
    record: null,
    bootstrap: null,
    socketConnected: false,
    mediaConnected: false,
    microphoneOn: true,
    cameraOn: config.capabilities.video,
    busy: null,
    error: "",
    billingWarning: "",
    onlineParticipants: [],
  };
}

export class OneToOneCallController {
  private state: CallSessionState;
  private readonly listeners = new Set<Listener>();
  private kit: VideoClientClass | null = null;
  private kitFailure: unknown = null;
  private callControlToken: string;
  private ending = false;
  private failing = false;
  private left = false;
  private autoAccepted = false;
  private networkRefreshing = false;
  private endSentFor: string | null = null;
  private generation = 0;
  private ccLease: CallControlTokenLease | null = null;
  private mediaLease: MediaTokenLease | null = null;
  private socket: Socket | null = null;
  private socketSetup: Promise<void> | null = null;
  private heartbeat: ReturnType<typeof setInterval> | null = null;
  private client: VideoClientLike | null = null;
  private joinedCall: any = null;
  private stream: MediaStream | null = null;
  private unbindRemote: (() => void) | null = null;
  private latestAuthority: MediaAuthority | null = null;
  private rotatedToken = "";
  private rotation: Promise<void> | null = null;
  private localVideo: HTMLVideoElement | null = null;
  private remoteVideo: HTMLVideoElement | null = null;
  private stopWatching: (() => void) | null = null;

  constructor(
    readonly config: CallRuntimeConfig,
    private readonly onOfferAction: (action: OfferAction) => Promise<unknown>,
    private readonly env: CallSessionEnvironment = browserCallEnvironment(),
  ) {
    this.callControlToken = config.callControl.token;
    this.state = initialCallState(config);
  }

  // ---- state for the stage

  getState = (): CallSessionState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<CallSessionState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
    this.maybeAutoAccept();
  }

  setVideoElements(local: HTMLVideoElement | null, remote: HTMLVideoElement | null): void {
    this.localVideo = local;
    this.remoteVideo = remote;
  }

  /** Whether the End control declines (an unanswered call) rather than ends. */
  endDeclines(): boolean {
    const { record, mediaConnected } = this.state;
    return isWaiting(stateOf(record)) && !mediaConnected && !record?.acceptedAtUtc && !this.config.callControl.autoAcceptOnBoot;
  }

  // ---- lifecycle

  async start(): Promise<void> {
    this.ending = false;
    this.stopWatching = this.env.watchPage({ exit: () => this.endRemotely(true), network: () => void this.refreshNetwork() });
    try {
      await this.loadKit();
      if (this.left) return;
      await this.ensureCall();
      if (this.left) return;
      await this.connectSocket();
      if (this.left) return;
      const { isInitiator, autoStart } = this.config.callControl;
      if (isInitiator && autoStart && this.state.record?.state === "created") await this.ring();
    } catch (failure) {
      if (!this.left) this.set({ error: callErrorText(failure, callTexts.callLaunchFailed) });
    }
  }

  leave(): void {
    this.left = true;
    this.ending = true;
    this.stopWatching?.();
    this.stopWatching = null;
    this.stopHeartbeat();
    void this.endRemotely(false);
    this.closeSocket();
    this.disposeCallControlLease();
    this.teardownMedia().catch(() => undefined);
  }

  // ---- operations of the stage

  async ring(): Promise<void> {
    this.set({ busy: "invite", error: "" });
    try {
      await this.ensureCall();
      await this.connectSocket();
      await this.callAction("invite");
    } catch (failure) {
      this.set({ error: callErrorText(failure, callTexts.callLaunchFailed) });
    }
    this.set({ busy: null });
  }

  async accept(): Promise<void> {
    this.set({ busy: "accept", error: "" });
    try {
      await this.ensureCall();
      await this.connectSocket();
      await this.onOfferAction("accept");
      await this.callAction("accept");
    } catch (failure) {
      this.set({ error: callErrorText(failure, callTexts.stateChangeFailed) });
    }
    this.set({ busy: null });
  }

  async end(): Promise<void> {
    const word: OfferAction = this.endDeclines() ? "decline" : "end";
    this.set({ busy: word, error: "" });
    this.ending = true;
    this.stopHeartbeat();
    const teardown = this.teardownMedia().catch(() => undefined);
    const record = this.state.record;
    const action = record
      ? this.callAction(word === "decline" ? "reject" : "end").catch(() => undefined)
      : Promise.resolve();
    try {
      await this.onOfferAction(word);
    } catch (failure) {
      this.set({ error: callErrorText(failure, callTexts.stateChangeFailed) });
    }
    await teardown;
    await action;
    this.set({ busy: null });
  }

  toggleMicrophone(): void {
    if (!this.stream) return;
    const on = !this.state.microphoneOn;
    for (const track of this.stream.getAudioTracks()) track.enabled = on;
    this.set({ microphoneOn: on });
  }

  toggleCamera(): void {
    if (!this.stream) return;
    const on = !this.state.cameraOn;
    for (const track of this.stream.getVideoTracks()) track.enabled = on;
    this.set({ cameraOn: on });
  }

  // ---- call-control requests

  private callUrl(path: string): string {
    const url = serviceUrl(this.config.callControl.baseUrl, path);
    this.env.checkAddress(url, "https");
    return url;
  }

  private request(path: string, body?: unknown, bearer = this.callControlToken): Promise<any> {
    const url = this.callUrl(path);
    const headers: Record<string, string> = { Authorization: `Bearer ${bearer}` };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    return this.env.fetchJson(url, {
      method: body === undefined && path.endsWith("/bootstrap") ? "GET" : "POST",
      headers,
      ...(body === undefined ? {} : { body: typeof body === "string" ? body : JSON.stringify(body) }),
    });
  }

  private callPath(callId: string, tail: string): string {
    return `/v1/call-control/calls/${encodeURIComponent(callId)}/${tail}`;
  }

  private async callAction(action: "invite" | "accept" | "reject" | "end", callId = this.currentCallId()): Promise<CallRecord> {
    const answer = await this.request(this.callPath(callId, action), "{}");
    if (callId === this.currentCallId()) this.takeRecord(answer);
    return answer;
  }

  private currentCallId(): string {
    return str(this.state.record?.callId) || this.config.callId;
  }

  private createBody() {
    const { config } = this;
    const cc = config.callControl;
    return {
      callId: config.callId,
      roomId: config.roomId,
      offerId: config.offerId,
      mode: config.mode,
      conversationId: cc.conversationId,
      caller: cc.isInitiator ? config.participant : config.counterpart,
      callee: cc.isInitiator ? config.counterpart : config.participant,
      sourcePlatform: cc.sourcePlatform,
      sourceSurface: cc.sourceSurface,
      sourceChannel: cc.sourceChannel,
      clientReferrer: cc.clientReferrer,
    };
  }

  private async ensureCall(): Promise<CallRecord> {
    if (this.state.record) return this.state.record;
    const create = () => this.request("/v1/call-control/calls", this.createBody());
    let answer: unknown;
    try {
      answer = await create();
    } catch (failure) {
      const other = staleCallId(failure, this.config);
      if (!other) throw failure;
      try {
        await this.request(this.callPath(other, "end"), "{}");
      } catch {
        throw failure;
      }
      answer = await create();
    }
    this.takeRecord(answer);
    const created = this.getState().record;
    if (!created) throw new Error(callTexts.callLaunchFailed);
    return created;
  }

  private takeRecord(value: unknown, patch: Partial<CallSessionState> = {}): void {
    if (!isRecord(value)) {
      if (Object.keys(patch).length) this.set(patch);
      return;
    }
    const wasTerminal = isTerminal(stateOf(this.state.record));
    this.set({ ...patch, record: value });
    if (!wasTerminal && isTerminal(stateOf(value))) {
      this.ending = true;
      this.stopHeartbeat();
      this.disposeCallControlLease();
      this.teardownMedia().catch(() => undefined);
    }
  }

  private maybeAutoAccept(): void {
    const { record, busy, mediaConnected } = this.state;
    const cc = this.config.callControl;
    if (
      !record ||
      this.autoAccepted ||
      this.config.role !== "producer" ||
      cc.isInitiator ||
      !cc.autoAcceptOnBoot ||
      busy !== null ||
      mediaConnected ||
      !isWaiting(stateOf(record))
    )
      return;
    this.autoAccepted = true;
    queueMicrotask(() => void this.accept());
  }

  // ---- socket

  private connectSocket(): Promise<void> {
    if (!this.socketSetup) {
      const setup = this.openSocket();
      this.socketSetup = setup;
      setup.catch(() => {
        if (this.socketSetup === setup) this.socketSetup = null;
      });
    }
    return this.socketSetup;
  }

  private async openSocket(): Promise<void> {
    const base = this.env.checkAddress(this.config.callControl.baseUrl, "socket");
    const record = await this.ensureCall();
    if (!this.ccLease) {
      const { participant } = this.config;
      this.ccLease = new CallControlTokenLease({
        ...this.env.leaseSettings,
        initialToken: this.callControlToken,
        identity: { callId: record.callId, roomId: record.roomId, participantId: participant.id, participantType: participant.type },
        refreshToken: (current) => this.request("/v1/call-control/auth/refresh", { callId: record.callId }, current),
        onToken: (answer) => this.tokenRenewed(str(answer.token).trim()),
        onExpired: () => void this.fail(callTexts.callAuthorizationExpired),
      });
    }
    const token = await this.ccLease.getTokenValue();
    if (this.left) return;
    const socket = this.env.io(base.origin, {
      path: this.config.callControl.socketPath || "/socket.io",
      auth: { token },
      transports: ["websocket", "polling"],
      reconnection: true,
      reconnectionAttempts: Infinity,
      reconnectionDelay: 1000,
      reconnectionDelayMax: 5000,
      randomizationFactor: 0.5,
    });
    this.socket = socket;
    socket.on("connect", () => {
      if (this.ending) {
        socket.disconnect();
        return;
      }
      this.set({ socketConnected: true });
      socket.emit("call:subscribe", { callId: this.currentCallId() });
      this.startHeartbeat();
    });
    socket.on("disconnect", () => {
      if (this.socket === socket) this.set({ socketConnected: false });
      this.stopHeartbeat();
    });
    // The socket may carry other calls' records (another incoming call, for one): only this call's count.
    const ownRecord = (payload: unknown): boolean => isRecord(payload) && payload.callId === this.currentCallId();
    socket.on("call:state", (payload: unknown) => {
      if (ownRecord(payload)) this.takeRecord(payload, { billingWarning: "" });
    });
    for (const event of ["call:invited", "call:accepted", "call:rejected", "call:ended"])
      socket.on(event, (payload: unknown) => {
        if (ownRecord(payload)) this.takeRecord(payload);
      });
    for (const event of ["call:peer-online", "call:peer-offline"])
      socket.on(event, (payload: { participants?: unknown } | null) =>
        this.set({ onlineParticipants: Array.isArray(payload?.participants) ? payload.participants : [] }),
      );
    socket.on("call:error", (payload: unknown) => this.set({ error: callErrorText(payload, callTexts.callLaunchFailed) }));
    socket.on("call:billing-error", (payload: unknown) =>
      this.set({ billingWarning: callErrorText(payload, callTexts.billingHeartbeatWarning) }),
    );
  }

  private tokenRenewed(token: string): void {
    this.callControlToken = token;
    const socket = this.socket;
    if (socket) {
      socket.auth = { token };
      if (socket.connected) socket.disconnect();
      socket.connect();
    }
    if (this.state.mediaConnected) this.mediaLease?.getToken(true).catch(() => undefined);
  }

  private startHeartbeat(): void {
    this.stopHeartbeat();
    this.heartbeat = setInterval(() => this.socket?.emit("call:heartbeat", { callId: this.currentCallId() }), heartbeatMs);
  }

  private stopHeartbeat(): void {
    if (this.heartbeat !== null) clearInterval(this.heartbeat);
    this.heartbeat = null;
  }

  private closeSocket(): void {
    const socket = this.socket;
    this.socket = null;
    this.socketSetup = null;
    socket?.removeAllListeners();
    socket?.disconnect();
    if (this.state.socketConnected) this.set({ socketConnected: false });
  }

  private disposeCallControlLease(): void {
    this.ccLease?.dispose();
    this.ccLease = null;
  }

  // ---- ending and failing

  private endRemotely(keepAlive: boolean): Promise<void> {
    const record = this.state.record;
    if (!record || isTerminal(stateOf(record)) || this.endSentFor === record.callId) return Promise.resolve();
    const callId = record.callId;
    this.endSentFor = callId;
    try {
      this.socket?.emit("call:end", { callId });
    } catch {
      // the socket may already be closing
    }
    try {
      if (keepAlive) {
        this.env.keepAlive(this.callUrl(this.callPath(callId, "end")), {
          method: "POST",
          headers: { Accept: "application/json", Authorization: `Bearer ${this.callControlToken}`, "Content-Type": "application/json" },
          body: "{}",
        });
        return Promise.resolve();
      }
      return this.callAction("end", callId).then(
        () => undefined,
        () => undefined,
      );
    } catch {
      return Promise.resolve();
    }
  }

  private async fail(text: string): Promise<void> {
    if (this.failing) return;
    this.failing = true;
    this.ending = true;
    this.set({ error: text });
    this.stopHeartbeat();
    try {
      await this.teardownMedia().catch(() => undefined);
      await this.endRemotely(false);
    } finally {
      this.closeSocket();
      this.disposeCallControlLease();
      this.failing = false;
    }
  }

  // ---- media

  private async loadKit(): Promise<VideoClientClass> {
    if (this.kit) return this.kit;
    if (this.kitFailure) throw this.kitFailure;
    try {
      this.kit = await this.env.loadKit();
    } catch (failure) {
      this.kitFailure = failure;
      throw failure;
    }
    this.set({ kitReady: true });
    return this.kit;
  }

  private mediaRole(): string {
    return (this.config.media.publishRole || this.config.role).trim().toLowerCase();
  }

  private validateMediaToken = (authority: MediaAuthority): void => {
    const record = this.state.record;
    let valid =
      !!record &&
      str(authority.callId) === str(record.callId) &&
      str(authority.roomId) === str(record.roomId) &&
      str(authority.role).trim().toLowerCase() === this.mediaRole() &&
      str(authority.mediaSessionId).trim() !== "" &&
      Array.isArray(authority.iceServers) &&
      Array.isArray(authority.mediaPermissions);
    if (valid) {
      try {
        resolveMediaExpiry(authority);
      } catch {
        valid = false;
      }
    }
    if (!valid) throw new Error("Media token identity does not match the active call participant.");
  };

  private mediaTokenRenewed(authority: MediaAuthority): void {
    this.latestAuthority = authority;
    if (!this.joinedCall || !this.state.mediaConnected) return;
    this.rotateIn(authority).catch(() => {
      if (this.joinedCall) void this.fail(callTexts.callAuthorizationExpired);
    });
  }

  private rotateIn(authority: MediaAuthority): Promise<void> {
    this.latestAuthority = authority;
    if (this.rotation) return this.rotation;
    const run = (async () => {
      while (this.latestAuthority && this.latestAuthority.token !== this.rotatedToken) {
        const next = this.latestAuthority;
        const endpoint = this.state.bootstrap?.backendEndpoints?.[0];
        if (!this.joinedCall || !endpoint) throw new Error("The active media session disappeared during authorization rotation.");
        await rotateMediaAuthorization({
          call: this.joinedCall,
          authority: next,
          participantId: this.config.participant.id,
          backendEndpoint: endpoint,
          fetchJson: this.env.fetchJson,
          wait: this.env.wait,
        });
        this.rotatedToken = next.token;
      }
    })();
    this.rotation = run;
    const done = () => {
      if (this.rotation === run) this.rotation = null;
    };
    run.then(done, done);
    return run;
  }

  async startMedia(): Promise<void> {
    if (this.state.mediaConnected || this.state.busy === "media" || this.ending) return;
    this.set({ busy: "media", error: "" });
    this.generation += 1;
    const generation = this.generation;
    const overtaken = () => generation !== this.generation || this.ending;
    let client: VideoClientLike | null = null;
    let joined: any = null;
    let stream: MediaStream | null = null;
    try {
      if (!this.env.getUserMedia) throw new Error(callTexts.mediaDeviceMissing);
      const Kit = await this.loadKit();
      if (overtaken()) throw new Error("overtaken");
      const record = await this.ensureCall();
      if (overtaken()) throw new Error("overtaken");
      const bootstrap: CallBootstrap = await this.request(this.callPath(record.callId, "bootstrap"));
      if (overtaken()) throw new Error("overtaken");
      if (isRecord(bootstrap?.call) && bootstrap.call.callId === record.callId) this.takeRecord(bootstrap.call);
      const endpoints = Array.isArray(bootstrap?.backendEndpoints) ? bootstrap.backendEndpoints.map(str) : [];
      for (const endpoint of endpoints) this.env.checkAddress(endpoint, "https");
      const joinUrl = new URL(this.config.media.joinCallUrl, this.env.origin);
      joinUrl.searchParams.set("role", this.config.media.publishRole || this.config.role);
      this.env.checkAddress(joinUrl.toString(), "https");
      this.set({ bootstrap: { ...bootstrap, backendEndpoints: endpoints } });
      const callId = str(this.state.record?.callId) || record.callId;
      if (!this.mediaLease) {
        this.mediaLease = new MediaTokenLease({
          ...this.env.leaseSettings,
          initialToken: bootstrap.mediaToken,
          fetchToken: () => this.request(this.callPath(callId, "media-token")),
          validateToken: this.validateMediaToken,
          resolveExpiresAtUtc: resolveMediaExpiry,
          onToken: (authority) => this.mediaTokenRenewed(authority),
          onExpired: () => void this.fail(callTexts.callAuthorizationExpired),
        });
      }
      const lease = this.mediaLease;
      const authority = await lease.getToken();
      if (overtaken()) throw new Error("overtaken");
      this.rotatedToken = authority.token;
      client = new Kit({
        userId: this.config.participant.id,
        displayName: this.config.participant.displayName,
        backendEndpoints: endpoints,
        token: async () => {
          const token = await lease.getTokenValue();
          if (this.rotation) await this.rotation.catch(() => undefined);
          return token;
        },
        playerOptions: { autoPlay: true, muted: false, dontEmitPlayer: false },
      });
      this.client = client;
      const { audio, video } = this.config.capabilities;
      stream = await this.env.getUserMedia({ audio, video });
      if (overtaken()) throw new Error("overtaken");
      this.stream = stream;
      if (this.localVideo) this.localVideo.srcObject = stream;
      if (this.config.role === "producer") {
        const url = this.config.media.createCallUrl;
        this.env.checkAddress(url, "https");
        const { participant } = this.config;
        await this.env.fetchJson(url, {
          method: "POST",
          headers: { Authorization: `Bearer ${authority.token}`, "Content-Type": "application/json" },
          body: JSON.stringify({
            callId,
            roomId: str(this.state.record?.roomId),
            userId: participant.id,
            producerId: participant.id,
            pseudo: participant.pseudo || participant.displayName,
            clientReferrer: this.config.callControl.clientReferrer,
          }),
        });
        if (overtaken()) throw new Error("overtaken");
      }
      joined = await client.joinCall(callId, { joinUrl: joinUrl.toString() });
      if (overtaken()) throw new Error("overtaken");
      this.joinedCall = joined;
      const side = joined?.pvcCall ?? joined;
      if (typeof side?.setStream !== "function") throw new Error("The media client cannot publish a local stream.");
      const source = { streamProvider: { source: stream } };
      await side.setStream("main", { ...(audio ? { audio: source } : {}), ...(video ? { video: source } : {}) });
      if (audio) {
        if (typeof side.enableAudio !== "function") throw new Error("The media client cannot publish local audio.");
        await side.enableAudio("main", true, false, {});
      }
      if (video) {
        if (typeof side.enableVideo !== "function") throw new Error("The media client cannot publish local video.");
        await side.enableVideo("main", true, false, {});
      }
      if (!this.remoteVideo) throw new Error("The remote media surface is unavailable.");
      this.unbindRemote?.();
      this.unbindRemote = bindRemoteVideo(joined, this.remoteVideo);
      if (overtaken()) throw new Error("overtaken");
      this.set({ mediaConnected: true });
    } catch (failure) {
      if (overtaken()) {
        stream?.getTracks().forEach((track) => track.stop());
        await disposeBoth(joined, client).catch(() => undefined);
      } else {
        const text = callErrorText(failure, callTexts.callLaunchFailed);
        const record = this.state.record;
        if (isActive(stateOf(record)) || record?.acceptedAtUtc) {
          await this.fail(text);
        } else {
          await this.teardownMedia().catch(() => undefined);
          this.set({ error: text });
        }
      }
    }
    this.set({ busy: null });
  }

  private async teardownMedia(): Promise<void> {
    this.generation += 1;
    this.mediaLease?.dispose();
    this.mediaLease = null;
    this.unbindRemote?.();
    this.unbindRemote = null;
    const joined = this.joinedCall;
    const client = this.client;
    this.joinedCall = null;
    this.client = null;
    this.latestAuthority = null;
    // The elements let go of the stream before its tracks end (see the meeting room).
    for (const element of [this.localVideo, this.remoteVideo]) if (element) element.srcObject = null;
    this.stream?.getTracks().forEach((track) => track.stop());
    this.stream = null;
    this.set({ bootstrap: null, mediaConnected: false, microphoneOn: true, cameraOn: this.config.capabilities.video });
    await disposeBoth(joined, client);
  }

  private async refreshNetwork(): Promise<void> {
    if (!this.state.mediaConnected || this.networkRefreshing || !this.env.isOnline()) return;
    this.networkRefreshing = true;
    try {
      for (const ms of networkWaits) {
        await this.env.wait(ms);
        try {
          if (!this.mediaLease) return;
          await this.mediaLease.getToken(true);
          return;
        } catch {
          // the next attempt follows
        }
      }
      await this.fail(callTexts.callAuthorizationExpired);
    } finally {
      this.networkRefreshing = false;
    }
  }
}

const disposed = new WeakSet<object>();

/** Disposes the joined call and the media client, each once; the first failure is passed on after both. */
async function disposeBoth(joined: any, client: any): Promise<void> {
  const failures: unknown[] = [];
  for (const target of [joined, client]) {
    if (!target || typeof target !== "object" || disposed.has(target)) continue;
    disposed.add(target);
    try {
      if (typeof target.dispose === "function") await target.dispose();
    } catch (failure) {
      failures.push(failure);
    }
  }
  if (failures.length) throw failures[0];
}

/** Shows the remote stream "main" in the element, following peers and players as they come and go. */
export function bindRemoteVideo(joined: any, element: HTMLVideoElement): () => void {
  let live = true;
  let current: any = null;
  const off: (() => void)[] = [];
  const peerOff = new Map<any, () => void>();
  const subscribe = (target: any, event: string, handler: (payload: any) => void) => {
    if (!target || typeof target.on !== "function") return;
    target.on(event, handler);
    off.push(() => target.off?.(event, handler));
  };
  const attach = (player: any, streamName: unknown) => {
    const name = str(streamName).trim() || "main";
    if (!live || !player || typeof player.attachTo !== "function" || name !== "main") return;
    current = player;
    player.attachTo(element);
    element.muted = false;
    const playing = element.play?.();
    if (playing && typeof playing.catch === "function") playing.catch(() => undefined);
  };
  const watchPeer = (peer: any) => {
    if (!peer || peerOff.has(peer)) return;
    const added = (event: any) => attach(event?.player, event?.streamName);
    const removed = (event: any) => {
      if (event?.player === current && (str(event?.streamName).trim() || "main") === "main") {
        current = null;
        element.srcObject = null;
      }
    };
    peer.on?.("playerAdded", added);
    peer.on?.("playerRemoved", removed);
    peerOff.set(peer, () => {
      peer.off?.("playerAdded", added);
      peer.off?.("playerRemoved", removed);
    });
    for (const player of Array.isArray(peer.players) ? peer.players : []) attach(player, "main");
  };
  const peers = joined?.peers instanceof Map ? [...joined.peers.values()] : Array.isArray(joined?.peers) ? joined.peers : [];
  peers.forEach(watchPeer);
  subscribe(joined, "peerAdded", (event) => watchPeer(event?.peer));
  subscribe(joined, "peerRemoved", (event) => {
    peerOff.get(event?.peer)?.();
    peerOff.delete(event?.peer);
  });
  return () => {
    live = false;
    off.forEach((stop) => stop());
    peerOff.forEach((stop) => stop());
    peerOff.clear();
    current = null;
    element.srcObject = null;
  };
}
