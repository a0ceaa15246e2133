// The layer between the meeting room and the video-call kit: loading, binding, publishing, peers,
// players, the connection watcher and the renewal of the join authority.
import { fromArrival, monotonicNow } from "../../chat/serverTime";
import { callKitScript, exposedVideoClient } from "../../calls/kit";
import type { MeetingAuthority } from "../model";

export const meetingKitScript = callKitScript;
export const kitLoadFailedText = "Der Medienclient konnte nicht geladen werden.";
export const kitIncompleteText = "Der Medienclient ist unvollständig.";
export const unboundRoomText = "Die Meeting-Adresse ist nicht an diesen Raum gebunden.";
export const noPublisherRoleText = "Die Meeting-Berechtigung enthält keine Publisher-Rolle.";
export const unsafeSwitchText = "Der Medienclient unterstützt keinen sicheren Gerätewechsel.";
export const connectionChangedText = "Meeting-Verbindung wurde geändert.";
export const noRenewalText = "Die Meeting-Verbindung unterstützt keine sichere Erneuerung.";
export const notConfirmedText = "Der Medienserver hat die erneuerte Meeting-Berechtigung nicht bestätigt.";
export const reauthorizationContract = "gateway-media-reauthorization-v1";
export const reconnectLimitMs = 30_000;
export const renewLeadMs = 60_000;
export const renewRetryMs = 5_000;

export class MeetingOperationCancelledError extends Error {
  constructor() {
    super("Meeting operation cancelled");
    this.name = "MeetingOperationCancelledError";
  }
}

export class MeetingPublisherRollbackError extends Error {
  constructor() {
    super("Der Medien-Publisher konnte nicht auf den vorherigen Zustand zurückgesetzt werden.");
    this.name = "MeetingPublisherRollbackError";
  }
}

/* The kit is another party's script: its objects are read defensively. */
/* eslint-disable @typescript-eslint/no-explicit-any */
export type KitObject = any;
export type VideoClientClass = new (options: {
  userId: string;
  displayName: string;
  backendEndpoints: string[];
  token: () => Promise<string>;
  playerOptions: { autoPlay: boolean; muted: boolean };
}) => KitObject;

const markerSelector = 'script[data-workspace-meeting-runtime="true"]';
let sharedLoad: Promise<VideoClientClass> | null = null;

const exposedKitClass = () => exposedVideoClient<VideoClientClass>(kitIncompleteText);

function scriptPresent(): Promise<void> {
  const marked = document.querySelector<HTMLScriptElement>(markerSelector);
  if (marked?.dataset.loaded === "true") return Promise.resolve();
  return new Promise((resolve, reject) => {
    const script = marked ?? document.createElement("script");
    script.addEventListener(
      "load",
      () => {
        script.dataset.loaded = "true";
        resolve();
      },
      { once: true },
    );
    script.addEventListener("error", () => reject(new Error(kitLoadFailedText)), { once: true });
    if (!marked) {
      script.src = meetingKitScript;
      script.async = true;
      script.dataset.workspaceMeetingRuntime = "true";
      document.head.appendChild(script);
    }
  });
}

/** The kit's class; one shared load per page, forgotten after a failure so the next call loads afresh. */
export function loadMeetingRuntime(): Promise<VideoClientClass> {
  if (sharedLoad) return sharedLoad;
  const load = scriptPresent()
    .then(exposedKitClass)
    .catch((error: unknown) => {
      document.querySelector(markerSelector)?.remove();
      if (sharedLoad === load) sharedLoad = null;
      throw error;
    });
  sharedLoad = load;
  return load;
}

/** Tests only: forget the shared load. */
export function resetMeetingRuntimeForTests(): void {
  sharedLoad = null;
}

type MediaWindow = Window & { __QUORIN_SHELL__?: unknown; RTCPeerConnection?: unknown };

export function isDesktopMediaRuntime(win: Window): boolean {
  const w = win as MediaWindow;
  return (
    w.__QUORIN_SHELL__ !== undefined &&
    w.__QUORIN_SHELL__ !== null &&
    typeof w.RTCPeerConnection === "function" &&
    typeof w.navigator?.mediaDevices?.getUserMedia === "function"
  );
}

/** Inside the desktop shell the kit's own support test falls back to what the runtime offers. */
export function adaptVideoClientClass(Kit: VideoClientClass, win: Window): VideoClientClass {
  if ((win as MediaWindow).__QUORIN_SHELL__ == null) return Kit;
  const base = Kit as unknown as { callSupported?: () => unknown };
  const Adapted = class extends (Kit as any) {
    static async callSupported(): Promise<boolean> {
      try {
        if (typeof base.callSupported === "function" && (await base.callSupported.call(Kit)) === true) return true;
      } catch {
        // the runtime decides below
      }
      return isDesktopMediaRuntime(win);
    }
  };
  return Adapted as unknown as VideoClientClass;
}

const blankOrControl = /[\s\u0000-\u001f\u007f-\u009f]/;

/** The room session URL with role=publisher, only when it is https and names the room as a whole path segment. */
export function bindRoomSessionUrl(endpoint: string, roomId: string, role: string): URL {
  const url = new URL(endpoint);
  const segment = encodeURIComponent(roomId);
  const segments = url.pathname.split("/");
  if (url.protocol !== "https:" || blankOrControl.test(endpoint) || !roomId || !segments.includes(segment)) {
    throw new Error(unboundRoomText);
  }
  if (role !== "publisher") throw new Error(noPublisherRoleText);
  url.searchParams.set("role", role);
  return url;
}

/** The call id of the kit: the room for a breakout, the meeting otherwise. */
export function meetingCallId(authority: MeetingAuthority): string {
  return authority.breakoutRoomId ? authority.roomId : authority.meetingId;
}

export async function publishMainStream(
  publisher: KitObject,
  stream: MediaStream,
  audio: boolean,
  video: boolean,
  isCurrent: () => boolean,
  beforeChange: () => void,
): Promise<void> {
  if (!publisher || ["getStream", "setStream", "enableAudio", "enableVideo"].some((m) => typeof publisher[m] !== "function")) {
    throw new Error(unsafeSwitchText);
  }
  const check = () => {
    if (!isCurrent()) throw new Error(connectionChangedText);
  };
  check();
  const published = publisher.getStream("main");
  const audioTracks = stream.getAudioTracks();
  const videoTracks = stream.getVideoTracks();
  const hasTracks = audioTracks.length + videoTracks.length > 0;
  if (!published && !hasTracks) return;
  beforeChange();
  if (published) await published.close?.();
  check();
  if (!hasTracks) return;
  audioTracks.forEach((track) => (track.enabled = audio));
  videoTracks.forEach((track) => (track.enabled = video));
  const source = { streamProvider: { source: stream } };
  await publisher.setStream("main", {
    ...(audioTracks.length ? { audio: source } : {}),
    ...(videoTracks.length ? { video: source } : {}),
  });
  check();
  if (audioTracks.length) {
    await publisher.enableAudio("main", true, false, { appData: { mediaSource: "microphone", streamName: "main" } });
    check();
  }
  if (videoTracks.length) {
    await publisher.enableVideo("main", true, false, { appData: { mediaSource: "camera", streamName: "main" } });
    check();
  }
}

export interface MeetingPeerEntry {
  peer: KitObject;
  id: string;
  membershipId: string | null;
  label: string;
}

export interface RemoteTileEntry {
  peer: KitObject;
  id: string;
  player: KitObject;
  label: string;
  membershipId: string | null;
  kind: "camera" | "screen" | "audio";
}

/** The first value that is a text with non-blank content, untrimmed. */
export function firstNonBlank(...values: unknown[]): string | null {
  for (const value of values) if (typeof value === "string" && value.trim()) return value;
  return null;
}

function eventObject(payload: unknown, member: "peer" | "player"): KitObject | null {
  if (!payload || typeof payload !== "object") return null;
  const inner = (payload as Record<string, unknown>)[member];
  const result = inner !== undefined ? inner : payload;
  return result && typeof result === "object" ? result : null;
}

const listOf = (value: unknown): KitObject[] => (Array.isArray(value) ? value : []);

export function trackMeetingPeers(call: KitObject, onChange: (peers: MeetingPeerEntry[]) => void): () => void {
  let stopped = false;
  let counter = 0;
  let entries: MeetingPeerEntry[] = [];
  const report = () => {
    if (!stopped) onChange([...entries]);
  };
  const add = (peer: KitObject) => {
    if (entries.some((e) => e.peer === peer)) return false;
    const app = peer.appData ?? {};
    const membershipId = firstNonBlank(app.membershipId, app.participantId, peer.userId);
    const id = firstNonBlank(peer.peerId, peer.id) ?? `peer-${(counter += 1)}`;
    const label = firstNonBlank(peer.displayName, app.displayName, app.userName, membershipId) ?? "";
    entries = [...entries, { peer, id, membershipId, label }];
    return true;
  };
  const onAdded = (payload: unknown) => {
    const peer = eventObject(payload, "peer");
    if (!stopped && peer && add(peer)) report();
  };
  const onRemoved = (payload: unknown) => {
    const peer = eventObject(payload, "peer");
    if (stopped || !peer) return;
    entries = entries.filter((e) => e.peer !== peer);
    report();
  };
  call.on?.("peerAdded", onAdded);
  call.on?.("peerRemoved", onRemoved);
  const known = call.pvcCall?._peer?.peers;
  if (known instanceof Map && typeof call.handleAddPeer === "function") {
    const ids = new Set(listOf(call.peers).map((p) => firstNonBlank(p?.peerId, p?.id)));
    for (const inner of known.values()) {
      if (!inner || typeof inner !== "object") continue;
      const id = firstNonBlank(inner.id, inner.peerId);
      if (ids.has(id)) continue;
      call.handleAddPeer({ peer: inner });
      ids.add(id);
    }
  }
  for (const peer of listOf(call.peers)) if (peer && typeof peer === "object") add(peer);
  report();
  return () => {
    stopped = true;
    call.off?.("peerAdded", onAdded);
    call.off?.("peerRemoved", onRemoved);
    entries = [];
  };
}

/** "screen", "audio" or "camera" from the first named stream or media source. */
export function playerMediaKind(player: KitObject, streamName?: unknown): RemoteTileEntry["kind"] {
  const name = (firstNonBlank(streamName, player?.streamName, player?.appData?.mediaSource, player?.appData?.streamName) ?? "").toLowerCase();
  return name.includes("screen") ? "screen" : name.includes("audio") ? "audio" : "camera";
}

export function trackRemotePlayers(call: KitObject, onChange: (tiles: RemoteTileEntry[]) => void): () => void {
  let stopped = false;
  let peerCounter = 0;
  let playerCounter = 0;
  let entries: RemoteTileEntry[] = [];
  const peers = new Map<KitObject, { membershipId: string | null; label: string; detach: () => void }>();
  const report = () => {
    if (!stopped) onChange([...entries]);
  };
  const addPlayer = (peer: KitObject, payload: unknown) => {
    const player = eventObject(payload, "player");
    const identity = peers.get(peer);
    if (stopped || !identity || !player || typeof player.attachTo !== "function") return;
    if (entries.some((e) => e.player === player)) return;
    const eventStream = payload && typeof payload === "object" && (payload as KitObject).player !== undefined ? (payload as KitObject).streamName : undefined;
    const kind = playerMediaKind(player, eventStream);
    const id = firstNonBlank(player.id) ?? `remote-${(playerCounter += 1)}`;
    const label = kind === "screen" ? `${identity.label} präsentiert` : identity.label;
    entries = [...entries, { peer, id, player, label, membershipId: identity.membershipId, kind }];
    report();
  };
  const removePlayer = (payload: unknown) => {
    const player = eventObject(payload, "player");
    if (stopped || !player) return;
    entries = entries.filter((e) => e.player !== player);
    report();
  };
  const addPeer = (peer: KitObject) => {
    if (!peer || peers.has(peer)) return;
    const app = peer.appData ?? {};
    const membershipId = firstNonBlank(peer.userId, app.membershipId, app.participantId, peer.id);
    const label = firstNonBlank(peer.displayName, app.displayName, app.userName, membershipId) ?? `Teilnehmer ${(peerCounter += 1)}`;
    const onPlayer = (payload: unknown) => addPlayer(peer, payload);
    peer.on?.("playerAdded", onPlayer);
    peer.on?.("playerRemoved", removePlayer);
    peers.set(peer, {
      membershipId,
      label,
      detach: () => {
        peer.off?.("playerAdded", onPlayer);
        peer.off?.("playerRemoved", removePlayer);
      },
    });
    for (const player of listOf(peer.players)) if (player) addPlayer(peer, player);
  };
  const onPeerAdded = (payload: unknown) => {
    if (!stopped) addPeer(eventObject(payload, "peer"));
  };
  const onPeerRemoved = (payload: unknown) => {
    const peer = eventObject(payload, "peer");
    if (stopped || !peer) return;
    peers.get(peer)?.detach();
    peers.delete(peer);
    entries = entries.filter((e) => e.peer !== peer);
    report();
  };
  call.on?.("peerAdded", onPeerAdded);
  call.on?.("peerRemoved", onPeerRemoved);
  for (const peer of listOf(call.peers)) if (peer && typeof peer === "object") addPeer(peer);
  return () => {
    stopped = true;
    call.off?.("peerAdded", onPeerAdded);
    call.off?.("peerRemoved", onPeerRemoved);
    for (const entry of peers.values()) entry.detach();
    peers.clear();
    entries = [];
  };
}

export type MeetingConnectionState = "connected" | "reconnecting" | "failed";

const reconnectingStates = new Set(["connecting", "suspended", "closed", "disconnected", "failed"]);

export function watchMeetingConnection(call: KitObject, onState: (state: MeetingConnectionState) => void): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  // What the kit said last: a joined call is connected until it says otherwise.
  let kitState: MeetingConnectionState = "connected";
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const report = (state: MeetingConnectionState) => {
    if (stopped) return;
    if (state === "reconnecting") {
      timer ??= setTimeout(() => {
        timer = null;
        report("failed");
      }, reconnectLimitMs);
    } else cancel();
    onState(state);
  };
  const fromKit = (state: MeetingConnectionState) => {
    kitState = state;
    report(state);
  };
  const onTransport = (payload: unknown) => {
    const state = payload && typeof payload === "object" ? (payload as { state?: unknown }).state : payload;
    if (state === "connected") fromKit("connected");
    else if (typeof state === "string" && reconnectingStates.has(state)) fromKit("reconnecting");
  };
  const onConnected = (flag: unknown) => {
    if (flag === true) fromKit("connected");
    else if (flag === false) fromKit("reconnecting");
  };
  const onClosed = () => fromKit("failed");
  // The browser going offline shows a connected call as reconnecting, without the limit; coming back
  // shows it connected again when the kit still says so, else the limit runs towards "failed".
  const onNetwork = () => {
    if (stopped || kitState === "failed") return;
    if (!navigator.onLine) {
      if (kitState === "connected") onState("reconnecting");
    } else report(kitState);
  };
  call.on?.("transportStateChange", onTransport);
  call.on?.("isConnected", onConnected);
  call.on?.("callClosed", onClosed);
  call.on?.("callEnded", onClosed);
  window.addEventListener("online", onNetwork);
  window.addEventListener("offline", onNetwork);
  return () => {
    stopped = true;
    cancel();
    call.off?.("transportStateChange", onTransport);
    call.off?.("isConnected", onConnected);
    call.off?.("callClosed", onClosed);
    call.off?.("callEnded", onClosed);
    window.removeEventListener("online", onNetwork);
    window.removeEventListener("offline", onNetwork);
  };
}

function wholeSecond(value: unknown): number | null {
  if (typeof value !== "string" || !value.trim()) return null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

export async function reauthorizeMeetingMedia(call: KitObject, authority: MeetingAuthority): Promise<void> {
  const inner = call?.pvcCall;
  if (!inner || typeof inner._request !== "function") throw new Error(noRenewalText);
  const answer = await inner._request("JWT", { token: authority.token });
  const confirmed = wholeSecond(answer?.expiresAtUtc);
  if (
    answer?.contract !== reauthorizationContract ||
    answer?.roomId !== authority.roomId ||
    confirmed === null ||
    confirmed !== wholeSecond(authority.expiresAtUtc)
  ) {
    throw new Error(notConfirmedText);
  }
}

export function scheduleAuthorityRenewal(
  expiresAtUtc: string,
  renew: (isCurrent: () => boolean) => Promise<unknown>,
  onExpired: () => void,
  now: () => number = monotonicNow,
  wallNow: () => number = now === monotonicNow ? Date.now : now,
): () => void {
  const second = wholeSecond(expiresAtUtc);
  // The life left now counts on the monotonic clock: a wall clock moved later changes nothing.
  const deadline = second === null ? now() : fromArrival(second * 1000, now(), wallNow());
  let stopped = false;
  let attemptTimer: ReturnType<typeof setTimeout> | null = null;
  const left = () => Math.max(0, deadline - now());
  const stop = () => {
    stopped = true;
    if (attemptTimer !== null) clearTimeout(attemptTimer);
    clearTimeout(expiryTimer);
    attemptTimer = null;
  };
  const expiryTimer = setTimeout(() => {
    if (stopped) return;
    stop();
    onExpired();
  }, left());
  const isCurrent = () => !stopped && now() < deadline;
  const attempt = () => {
    attemptTimer = null;
    if (stopped) return;
    renew(isCurrent).catch(() => {
      if (!stopped) attemptTimer = setTimeout(attempt, Math.min(renewRetryMs, left()));
    });
  };
  if (second !== null) attemptTimer = setTimeout(attempt, Math.max(0, left() - renewLeadMs));
  return stop;
}

/** The room's renewal step: a new authority is adopted only when the live call confirmed it. */
export function renewalStep(
  refreshAuthority: (callback: (next: MeetingAuthority) => unknown, forceJoin?: boolean) => Promise<unknown>,
  joinedCall: () => KitObject | null,
): (isCurrent: () => boolean) => Promise<unknown> {
  return (isCurrent) =>
    refreshAuthority(async (next) => {
      if (!isCurrent()) throw new MeetingOperationCancelledError();
      const call = joinedCall();
      if (call) await reauthorizeMeetingMedia(call, next);
      if (!isCurrent()) throw new MeetingOperationCancelledError();
    });
}
