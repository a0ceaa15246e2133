// A test double of the video-call kit: the members the call screens and the meeting room use, with
// controls for peers, players, transport events, re-authorisation answers and failing publications.
/* eslint-disable @typescript-eslint/no-explicit-any */

export class EmitterDouble {
  private handlers = new Map<string, ((payload: unknown) => void)[]>();
  on(event: string, handler: (payload: unknown) => void) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
  }
  off(event: string, handler: (payload: unknown) => void) {
    this.handlers.set(event, (this.handlers.get(event) ?? []).filter((h) => h !== handler));
  }
  emit(event: string, payload?: unknown) {
    (this.handlers.get(event) ?? []).slice().forEach((h) => h(payload));
  }
  listenerCount(event?: string): number {
    if (event) return this.handlers.get(event)?.length ?? 0;
    return [...this.handlers.values()].reduce((n, list) => n + list.length, 0);
  }
}

export interface PlayerDouble {
  id?: string;
  streamName?: string;
  appData?: Record<string, unknown>;
  attachTo?: (element: HTMLMediaElement) => void;
}

export class PeerDouble extends EmitterDouble {
  players: PlayerDouble[] = [];
  constructor(fields: Record<string, unknown> = {}) {
    super();
    Object.assign(this, fields);
  }
  addPlayer(player: PlayerDouble, streamName?: string) {
    this.players.push(player);
    this.emit("playerAdded", streamName === undefined ? player : { player, streamName });
  }
  removePlayer(player: PlayerDouble) {
    this.players = this.players.filter((p) => p !== player);
    this.emit("playerRemoved", player);
  }
}

/** A player whose media is the given stream (or nothing). */
export function playerOf(stream: MediaStream | null, fields: Partial<PlayerDouble> = {}): PlayerDouble {
  return {
    ...fields,
    attachTo: (element: HTMLMediaElement) => {
      if (stream) element.srcObject = stream;
    },
  };
}

export interface PublisherControls {
  /** setStream rejects while this is above zero, counting down. */
  failSetStream: number;
  /** The media server's answer to "JWT". */
  jwtAnswer: (body: { token: string }) => unknown;
}

export class PublisherDouble {
  published: string[] = [];
  requests: { method: string; body: any }[] = [];
  streams = new Map<string, { sources: Record<string, MediaStream>; close: () => void }>();
  _peer = { peers: new Map<string, unknown>() };
  controls: PublisherControls = { failSetStream: 0, jwtAnswer: () => ({}) };

  async _request(method: string, body: any) {
    this.requests.push({ method, body });
    return this.controls.jwtAnswer(body);
  }
  getStream(name: string) {
    return this.streams.get(name);
  }
  async setStream(name: string, kinds: Record<string, { streamProvider: { source: MediaStream } }>) {
    if (this.controls.failSetStream > 0) {
      this.controls.failSetStream -= 1;
      throw new Error("setStream failed");
    }
    const sources = Object.fromEntries(Object.entries(kinds).map(([kind, entry]) => [kind, entry.streamProvider.source]));
    this.streams.set(name, { sources, close: () => void (this.published.push(`close:${name}`), this.streams.delete(name)) });
    this.published.push(`${name}:${Object.keys(kinds).join("+")}`);
  }
  async enableAudio(name: string, _a?: boolean, _b?: boolean, options?: any) {
    this.published.push(name === "main" ? "audio" : `audio:${name}`);
    this.lastAppData = options?.appData;
  }
  async enableVideo(name: string, _a?: boolean, _b?: boolean, options?: any) {
    this.published.push(name === "main" ? "video" : `video:${name}`);
    this.lastAppData = options?.appData;
  }
  async disableVideo(name: string) {
    this.published.push(`-video:${name}`);
  }
  lastAppData: unknown;
}

export class CallDouble extends EmitterDouble {
  peers: PeerDouble[] = [];
  pvcCall: PublisherDouble | undefined = new PublisherDouble();
  disposed = 0;
  constructor(readonly callId: string, readonly options: { token?: string; joinUrl?: string }) {
    super();
  }
  handleAddPeer(event: { peer: PeerDouble }) {
    this.addPeer(event.peer);
  }
  addPeer(peer: PeerDouble) {
    this.peers.push(peer);
    this.emit("peerAdded", { peer });
    return peer;
  }
  removePeer(peer: PeerDouble) {
    this.peers = this.peers.filter((p) => p !== peer);
    this.emit("peerRemoved", { peer });
  }
  transport(state: string) {
    this.emit("transportStateChange", { state });
  }
  dispose() {
    this.disposed += 1;
  }
}

export interface KitDoubleControls {
  /** Rejects the next joins with this failure. */
  joinError?: unknown;
  /** Runs on every joined call before joinCall resolves. */
  onJoin?: (call: CallDouble) => void;
  /** A joinCall that resolves only when the test says so. */
  holdJoin?: boolean;
  callSupported?: boolean;
}

export interface KitDouble {
  Kit: any;
  controls: KitDoubleControls;
  clients: any[];
  calls: CallDouble[];
  /** Resolves the held joins. */
  releaseJoins(): void;
}

export function videoClientDouble(controls: KitDoubleControls = {}): KitDouble {
  const double: KitDouble = { Kit: null, controls, clients: [], calls: [], releaseJoins: () => undefined };
  const held: (() => void)[] = [];
  double.releaseJoins = () => held.splice(0).forEach((go) => go());
  class VideoClient {
    disposed = 0;
    joins: { callId: string; options: unknown }[] = [];
    constructor(readonly options: { userId: string; displayName: string; backendEndpoints: string[]; token: () => Promise<string>; playerOptions: unknown }) {
      double.clients.push(this);
    }
    static async callSupported() {
      return controls.callSupported ?? true;
    }
    async joinCall(callId: string, options: { token?: string; joinUrl?: string }) {
      this.joins.push({ callId, options });
      await this.options.token();
      if (controls.holdJoin) await new Promise<void>((resolve) => held.push(resolve));
      if (controls.joinError !== undefined) throw controls.joinError;
      const call = new CallDouble(callId, options);
      double.calls.push(call);
      controls.onJoin?.(call);
      return call;
    }
    dispose() {
      this.disposed += 1;
    }
  }
  double.Kit = VideoClient;
  return double;
}
