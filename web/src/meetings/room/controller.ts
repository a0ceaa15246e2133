// The meeting room's state and operations: local media, the call, publishing with rollback, captions.
// One controller per opened room; the component renders its fields and calls its operations.
import { listReaders } from "../../api/readers";
import { hasId } from "../../api/records";
import { fromArrival, monotonicNow } from "../../chat/serverTime";
import { failureText } from "../../shell/shell";
import { randomRequestId, workspacePath } from "../../workspace/ids";
import { PendingRequestIds } from "../../workspace/requestIds";
import type { WorkspaceRequest } from "../../workspace/types";
import type { MeetingAuthority } from "../model";
import type { MeetingRoomProps } from "../room";
import {
  captionLanguage,
  describeMediaError,
  describeScreenShareError,
  mergeSegment,
  type MeetingTranscription,
  type TranscriptSegment,
} from "./helpers";
import {
  MeetingOperationCancelledError,
  MeetingPublisherRollbackError,
  adaptVideoClientClass,
  bindRoomSessionUrl,
  loadMeetingRuntime,
  meetingCallId,
  publishMainStream,
  reauthorizeMeetingMedia,
  trackMeetingPeers,
  trackRemotePlayers,
  watchMeetingConnection,
  type KitObject,
  type MeetingPeerEntry,
  type RemoteTileEntry,
} from "./runtime";

export type MeetingRoomPhase = "preview" | "connecting" | "connected" | "reconnecting" | "failed";
export type MediaKind = "audio" | "video";
export type SidePanel = "participants" | "captions" | "devices" | null;
type Translate = (de: string, en: string, es: string) => string;

export interface MeetingConnectAttempt {
  generation: number;
  cancelled: boolean;
  client: KitObject | null;
  meeting: KitObject | null;
  disposedClient: boolean;
  disposedMeeting: boolean;
}

export interface RoomWorkspace {
  workspaceId: string | null;
  workspaceRequest: WorkspaceRequest;
}

const cancelled = () => new MeetingOperationCancelledError();
const isCancel = (error: unknown) => error instanceof MeetingOperationCancelledError;
const tracksOf = (stream: MediaStream | null, kind: MediaKind) => (stream ? (kind === "audio" ? stream.getAudioTracks() : stream.getVideoTracks()) : []);
const stopStream = (stream: MediaStream | null | undefined) => stream?.getTracks().forEach((track) => track.stop());
// Failed recogniser runs in a row after which the own voice is switched off.
const maxFailedRecognizerRuns = 3;
const noScreenShareText = "Diese Desktop-Laufzeit unterstützt keine Bildschirmfreigabe.";

export function supportsSpeakerSelection(): boolean {
  return typeof HTMLMediaElement !== "undefined" && typeof (HTMLMediaElement.prototype as { setSinkId?: unknown }).setSinkId === "function";
}

type Recognizer = {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  start(): void;
  stop(): void;
  onresult: ((event: { resultIndex: number; results: ArrayLike<{ isFinal: boolean; 0?: { transcript: string } }> }) => void) | null;
  onerror: ((event: { error?: string }) => void) | null;
  onend: (() => void) | null;
};

export function speechRecognitionClass(): (new () => Recognizer) | null {
  const w = window as unknown as { SpeechRecognition?: unknown; webkitSpeechRecognition?: unknown };
  const ctor = w.SpeechRecognition ?? w.webkitSpeechRecognition;
  return typeof ctor === "function" ? (ctor as new () => Recognizer) : null;
}

export class MeetingRoomController {
  props: MeetingRoomProps;
  workspace: RoomWorkspace;
  t: Translate;
  private onChange: () => void;

  phase: MeetingRoomPhase = "preview";
  localStream: MediaStream | null = null;
  screenStream: MediaStream | null = null;
  micOn = false;
  camOn = false;
  sharing = false;
  mediaPrepared = false;
  preparing = false;
  busyControl = "";
  pending = new Set<MediaStream>();
  devices: MediaDeviceInfo[] = [];
  selectedMic = "";
  selectedCam = "";
  selectedSpeaker = "";
  client: KitObject | null = null;
  call: KitObject | null = null;
  attempt: MeetingConnectAttempt | null = null;
  connection: MeetingConnectAttempt | null = null;
  stopTrackers: (() => void) | null = null;
  tiles: RemoteTileEntry[] = [];
  peers: MeetingPeerEntry[] = [];
  connectedAt: number | null = null;
  clock = Date.now();
  layout: "grid" | "focus" = "grid";
  chosenFocus: string | null = null;
  panel: SidePanel = "participants";
  fullscreen = false;
  message = "";
  mediaBusy = false;
  closing = false;
  joinGeneration = 0;
  mediaGeneration = 0;
  private heldAuthority!: MeetingAuthority;
  // The authority's expiry on the monotonic clock, by the life it had left when it arrived.
  private authorityExpiry = Number.NaN;

  get authority(): MeetingAuthority {
    return this.heldAuthority;
  }

  set authority(next: MeetingAuthority) {
    this.heldAuthority = next;
    const expiry = Date.parse(next?.expiresAtUtc ?? "");
    this.authorityExpiry = Number.isFinite(expiry) ? fromArrival(expiry) : Number.NaN;
  }
  transcription: MeetingTranscription | null = null;
  segments: TranscriptSegment[] = [];
  /** A caption start or stop retried after a lost answer repeats its request id. */
  private readonly changeIds = new PendingRequestIds();
  recognizer: Recognizer | null = null;
  recognizerFor: string | null = null;
  ownVoice = false;
  captionBusy = false;
  overlay = true;
  localVideo: HTMLVideoElement | null = null;
  screenVideo: HTMLVideoElement | null = null;

  constructor(props: MeetingRoomProps, workspace: RoomWorkspace, t: Translate, onChange: () => void) {
    this.props = props;
    this.workspace = workspace;
    this.t = t;
    this.onChange = onChange;
    this.authority = props.authority;
  }

  update(): void {
    this.onChange();
  }

  show(message: string): void {
    this.message = message;
    this.update();
  }

  get meetingPath(): string {
    const id = this.workspace.workspaceId;
    return id ? `${workspacePath(id)}/meetings/${encodeURIComponent(this.authority.meetingId)}` : "";
  }

  private stopPending(): void {
    for (const stream of this.pending) stopStream(stream);
    this.pending.clear();
  }

  private adopt(stream: MediaStream | null): void {
    if (stream) this.pending.delete(stream);
  }

  private setFlag(kind: MediaKind, on: boolean): void {
    if (kind === "audio") this.micOn = on;
    else this.camOn = on;
  }

  private selected(kind: MediaKind): string {
    return kind === "audio" ? this.selectedMic : this.selectedCam;
  }

  currentPublisher(): KitObject | null {
    return this.call ? (this.call.pvcCall ?? this.call) : null;
  }

  /** Shows the local and screen streams in their elements where they are not shown yet. */
  attachMedia(): void {
    const pairs: [HTMLVideoElement | null, MediaStream | null][] = [
      [this.localVideo, this.localStream],
      [this.screenVideo, this.screenStream],
    ];
    for (const [element, stream] of pairs) {
      if (!element || !stream || element.srcObject === stream) continue;
      element.muted = true;
      element.srcObject = stream;
      void element.play?.()?.catch?.(() => undefined);
    }
  }

  private detach(element: HTMLVideoElement | null): void {
    if (element) element.srcObject = null;
  }

  // --- local media -------------------------------------------------------------------------

  beginPreparation(): void {
    const permissions = this.authority.mediaPermissions ?? [];
    this.micOn = permissions.includes("send-audio");
    this.camOn = permissions.includes("send-video");
    this.preparing = true;
    this.mediaPrepared = true;
    this.update();
  }

  /** One preparation; the answer abandons it. */
  runPreparation(): () => void {
    const generation = (this.mediaGeneration += 1);
    let abandoned = false;
    this.preparing = true;
    this.message = "";
    this.update();
    void (async () => {
      try {
        const { stream, audioError, videoError } = await this.prepareLocalMedia(this.selectedMic, this.selectedCam, generation);
        if (abandoned || generation !== this.mediaGeneration) {
          stopStream(stream);
          return;
        }
        this.localStream = stream;
        this.watchTrackEnd(stream);
        this.attachMedia();
        this.micOn = stream.getAudioTracks().some((track) => track.enabled);
        this.camOn = stream.getVideoTracks().some((track) => track.enabled);
        if ((audioError !== undefined) !== (videoError !== undefined)) {
          const [failed, other] = audioError !== undefined ? ["Mikrofon", "Kamera"] : ["Kamera", "Mikrofon"];
          this.message = `${failed} ist nicht verfügbar. Du kannst mit ${other} beitreten und das Gerät später erneut aktivieren.`;
        }
        this.update();
        await this.refreshMediaDevices().catch(() => undefined);
      } catch (error) {
        if (!abandoned && generation === this.mediaGeneration && !isCancel(error)) {
          this.micOn = false;
          this.camOn = false;
          this.message = describeMediaError(error);
        }
      } finally {
        if (!abandoned) this.preparing = false;
        this.update();
      }
    })();
    return () => {
      abandoned = true;
      if (this.mediaGeneration === generation) this.mediaGeneration += 1;
      this.stopPending();
    };
  }

  async acquireLocalMedia(kind: MediaKind, deviceId: string, generation: number): Promise<MediaStream> {
    const devices = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    if (typeof devices?.getUserMedia !== "function") throw new Error("Diese Desktop-Laufzeit stellt keine Mediengeräte bereit.");
    const device = deviceId ? { deviceId: { exact: deviceId } } : {};
    const constraints: MediaStreamConstraints =
      kind === "audio"
        ? { audio: { ...device, echoCancellation: true, noiseSuppression: true, autoGainControl: true }, video: false }
        : { audio: false, video: { ...device, width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30, max: 30 } } };
    const stream = await devices.getUserMedia(constraints);
    if (generation !== this.mediaGeneration) {
      stopStream(stream);
      throw cancelled();
    }
    this.pending.add(stream);
    return stream;
  }

  async prepareLocalMedia(micId: string, camId: string, generation: number) {
    const permissions = this.authority.mediaPermissions ?? [];
    let audio: MediaStream | null = null;
    let video: MediaStream | null = null;
    let audioError: unknown = undefined;
    let videoError: unknown = undefined;
    if (permissions.includes("send-audio")) {
      try {
        audio = await this.acquireLocalMedia("audio", micId, generation);
      } catch (error) {
        if (isCancel(error)) throw error;
        audioError = error ?? new Error();
      }
    }
    if (permissions.includes("send-video")) {
      try {
        video = await this.acquireLocalMedia("video", camId, generation);
      } catch (error) {
        if (isCancel(error)) {
          stopStream(audio);
          throw error;
        }
        videoError = error ?? new Error();
      }
    }
    if (generation !== this.mediaGeneration) {
      stopStream(audio);
      stopStream(video);
      throw cancelled();
    }
    const audioTracks = tracksOf(audio, "audio");
    const videoTracks = tracksOf(video, "video");
    if (audioTracks.length + videoTracks.length === 0 && (audioError !== undefined || videoError !== undefined)) {
      throw audioError !== undefined ? audioError : videoError;
    }
    const stream = new MediaStream([...audioTracks, ...videoTracks]);
    audioTracks.forEach((track) => (track.enabled = this.micOn));
    videoTracks.forEach((track) => (track.enabled = this.camOn));
    this.adopt(audio);
    this.adopt(video);
    return { stream, audioError, videoError };
  }

  async refreshMediaDevices(): Promise<void> {
    const devices = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    if (typeof devices?.enumerateDevices !== "function") return;
    const list = await devices.enumerateDevices();
    this.devices = list;
    const pick = (kind: MediaDeviceKind, current: string) =>
      list.some((d) => d.kind === kind && d.deviceId === current) ? current : (list.find((d) => d.kind === kind)?.deviceId ?? "");
    this.selectedMic = pick("audioinput", this.selectedMic);
    this.selectedCam = pick("videoinput", this.selectedCam);
    this.selectedSpeaker = supportsSpeakerSelection() ? pick("audiooutput", this.selectedSpeaker) : "";
    this.update();
  }

  watchTrackEnd(stream: MediaStream): void {
    for (const track of stream.getTracks()) {
      track.addEventListener(
        "ended",
        () => {
          if (this.localStream !== stream || !stream.getTracks().includes(track)) return;
          stream.removeTrack(track);
          const audio = track.kind === "audio";
          this.setFlag(audio ? "audio" : "video", false);
          this.show(
            audio
              ? this.t(
                  "Der Mikrofonzugriff wurde vom System beendet. Prüfe das Gerät oder die Datenschutzfreigabe und aktiviere es erneut.",
                  "The system ended microphone access. Check the device or the privacy permission and turn it on again.",
                  "El sistema finalizó el acceso al micrófono. Revisa el dispositivo o el permiso de privacidad y actívalo de nuevo.",
                )
              : this.t(
                  "Der Kamerazugriff wurde vom System beendet. Prüfe das Gerät oder die Datenschutzfreigabe und aktiviere es erneut.",
                  "The system ended camera access. Check the device or the privacy permission and turn it on again.",
                  "El sistema finalizó el acceso a la cámara. Revisa el dispositivo o el permiso de privacidad y actívala de nuevo.",
                ),
          );
          void this.refreshMediaDevices().catch(() => undefined);
        },
        { once: true },
      );
    }
  }

  // --- joining and leaving -----------------------------------------------------------------

  async connectMeeting(): Promise<void> {
    if (this.closing || this.preparing || this.mediaBusy || this.phase === "connecting" || this.phase === "connected") return;
    if (this.attempt || this.call) return;
    const attempt: MeetingConnectAttempt = {
      generation: this.joinGeneration,
      cancelled: false,
      client: null,
      meeting: null,
      disposedClient: false,
      disposedMeeting: false,
    };
    this.attempt = attempt;
    this.phase = "connecting";
    this.message = "";
    this.update();
    const check = () => {
      if (attempt.cancelled || attempt.generation !== this.joinGeneration || this.attempt !== attempt) throw cancelled();
    };
    try {
      if (!(this.authorityExpiry > monotonicNow())) {
        await this.props.refreshAuthority((next) => {
          this.authority = next;
        }, true);
        check();
      }
      const used = this.authority;
      const url = bindRoomSessionUrl(used.roomSessionEndpoint, used.roomId, used.role);
      const Kit = adaptVideoClientClass(await loadMeetingRuntime(), window);
      check();
      const client = new Kit({
        userId: this.props.membershipId,
        displayName: this.props.displayName,
        backendEndpoints: [url.origin],
        token: async () => this.authority.token,
        playerOptions: { autoPlay: true, muted: false },
      });
      attempt.client = client;
      check();
      const call = await client.joinCall(meetingCallId(used), { token: used.token, joinUrl: url.href });
      attempt.meeting = call;
      check();
      if (this.authority.token !== used.token) {
        await reauthorizeMeetingMedia(call, this.authority);
        check();
      }
      this.attempt = null;
      this.connection = attempt;
      this.client = client;
      this.call = call;
      await this.republishLocalMedia(this.localStream ?? new MediaStream());
      if (attempt.generation !== this.joinGeneration || attempt.cancelled || this.connection !== attempt) return;
      const stopPlayers = trackRemotePlayers(call, (tiles) => {
        this.tiles = tiles;
        this.update();
      });
      const stopPeers = trackMeetingPeers(call, (peers) => {
        this.peers = peers;
        this.update();
      });
      const stopWatch = watchMeetingConnection(call, (state) => {
        if (this.connection !== attempt || attempt.cancelled) return;
        this.phase = state;
        if (state === "failed") {
          void this.disconnectMeeting();
          this.message = this.t(
            "Die Meeting-Verbindung wurde unterbrochen. Bitte verbinde dich erneut.",
            "The meeting connection was interrupted. Please connect again.",
            "La conexión de la reunión se interrumpió. Vuelve a conectarte.",
          );
        }
        this.update();
      });
      this.stopTrackers = () => {
        stopPlayers();
        stopPeers();
        stopWatch();
      };
      this.connectedAt = Date.now();
      this.clock = this.connectedAt;
      this.phase = "connected";
      this.panel = null;
      this.update();
    } catch (error) {
      if (this.attempt === attempt) this.attempt = null;
      if (this.connection === attempt) this.connection = null;
      if (attempt.meeting && this.call === attempt.meeting) this.call = null;
      if (attempt.client && this.client === attempt.client) this.client = null;
      attempt.cancelled = true;
      void this.disposeConnectAttempt(attempt);
      if (attempt.generation === this.joinGeneration && !isCancel(error)) {
        this.phase = "failed";
        this.message =
          error instanceof Error ? error.message : this.t("Das Meeting konnte nicht verbunden werden.", "The meeting could not be connected.", "No se pudo conectar la reunión.");
      }
      this.update();
    }
  }

  async disposeConnectAttempt(attempt: MeetingConnectAttempt): Promise<void> {
    const meeting = !attempt.disposedMeeting ? attempt.meeting : null;
    const client = !attempt.disposedClient ? attempt.client : null;
    if (meeting) attempt.disposedMeeting = true;
    if (client) attempt.disposedClient = true;
    await Promise.resolve()
      .then(() => meeting?.dispose?.())
      .catch(() => undefined);
    await Promise.resolve()
      .then(() => client?.dispose?.())
      .catch(() => undefined);
  }

  cancelPendingConnect(): Promise<void> {
    const attempt = this.attempt;
    this.attempt = null;
    if (!attempt) return Promise.resolve();
    attempt.cancelled = true;
    return this.disposeConnectAttempt(attempt);
  }

  async disconnectMeeting(clear = true): Promise<void> {
    this.mediaGeneration += 1;
    this.stopPending();
    this.mediaBusy = false;
    if (clear) this.busyControl = "";
    stopStream(this.screenStream);
    this.screenStream = null;
    this.detach(this.screenVideo);
    if (clear) this.sharing = false;
    this.stopOwnVoice(clear);
    this.stopTrackers?.();
    this.stopTrackers = null;
    const call = this.call;
    const client = this.client;
    const connection = this.connection;
    this.call = null;
    this.client = null;
    this.connection = null;
    if (clear) {
      this.tiles = [];
      this.peers = [];
    }
    this.update();
    if (connection) {
      connection.cancelled = true;
      await this.disposeConnectAttempt(connection);
    } else {
      await Promise.allSettled([Promise.resolve().then(() => call?.dispose?.()), Promise.resolve().then(() => client?.dispose?.())]);
    }
  }

  async closeMeetingRoom(clear = true): Promise<void> {
    this.closing = true;
    this.joinGeneration += 1;
    this.mediaGeneration += 1;
    this.mediaBusy = false;
    this.stopPending();
    const cancelling = this.cancelPendingConnect();
    this.stopOwnVoice(clear);
    // The elements let go of the streams before their tracks end: WebKitGTK's player can hang when a
    // shown stream ends under it.
    this.detach(this.localVideo);
    this.detach(this.screenVideo);
    stopStream(this.screenStream);
    stopStream(this.localStream);
    this.screenStream = null;
    this.localStream = null;
    const disconnecting = this.disconnectMeeting(clear);
    await Promise.allSettled([cancelling, disconnecting]);
  }

  async leaveMeetingRoom(): Promise<void> {
    try {
      await this.closeMeetingRoom();
    } catch {
      // the area takes the room away whatever happened here
    }
    this.props.leave();
  }

  /** The authority ran out unrenewed. */
  async expire(): Promise<void> {
    void this.cancelPendingConnect();
    await this.disconnectMeeting();
    if (this.closing) return;
    this.phase = "failed";
    this.show(this.t("Die Meeting-Berechtigung ist abgelaufen. Bitte tritt erneut bei.", "The meeting authorization has expired. Please join again.", "La autorización de la reunión ha caducado. Vuelve a unirte."));
  }

  // --- publishing ----------------------------------------------------------------------------

  async republishLocalMedia(stream: MediaStream, flags: { audio?: boolean; video?: boolean } = {}, beforeChange: () => void = () => undefined): Promise<void> {
    const publisher = this.currentPublisher();
    if (!publisher) throw cancelled();
    const generation = this.mediaGeneration;
    await publishMainStream(
      publisher,
      stream,
      flags.audio ?? this.micOn,
      flags.video ?? this.camOn,
      () => !this.closing && this.mediaGeneration === generation && this.currentPublisher() === publisher,
      beforeChange,
    );
  }

  async republishWithRollback(next: MediaStream, previous: MediaStream | null, flags: { audio?: boolean; video?: boolean } | undefined, generation: number): Promise<void> {
    let changed = false;
    try {
      await this.republishLocalMedia(next, flags, () => {
        changed = true;
      });
    } catch (error) {
      if (!changed || generation !== this.mediaGeneration || !this.call) throw error;
      try {
        await this.republishLocalMedia(previous ?? new MediaStream());
      } catch {
        throw new MeetingPublisherRollbackError();
      }
      throw error;
    }
  }

  private noTrackText(kind: MediaKind): string {
    return kind === "audio" ? "Das Mikrofon liefert keinen Audiostream." : "Die Kamera liefert keinen Videostream.";
  }

  private streamWith(base: MediaStream | null, kind: MediaKind, track: MediaStreamTrack): MediaStream {
    const other = tracksOf(base, kind === "audio" ? "video" : "audio");
    return new MediaStream(kind === "audio" ? [track, ...other] : [...other, track]);
  }

  async toggleLocalMedia(kind: MediaKind): Promise<void> {
    if (this.closing || this.mediaBusy) return;
    this.mediaBusy = true;
    this.busyControl = kind;
    this.message = "";
    const generation = this.mediaGeneration;
    const local = this.localStream;
    const target = !(kind === "audio" ? this.micOn : this.camOn);
    let live = tracksOf(local, kind).filter((track) => track.readyState !== "ended");
    let acquired: MediaStream | null = null;
    let adopted = false;
    this.update();
    try {
      if (target && live.length === 0) {
        acquired = await this.acquireLocalMedia(kind, this.selected(kind), generation);
        const track = tracksOf(acquired, kind)[0];
        if (!track) throw new Error(this.noTrackText(kind));
        track.enabled = true;
        const next = this.streamWith(local, kind, track);
        if (this.call) await this.republishWithRollback(next, local, kind === "audio" ? { audio: true } : { video: true }, generation);
        if (generation !== this.mediaGeneration) throw cancelled();
        this.adopt(acquired);
        adopted = true;
        this.localStream = next;
        this.watchTrackEnd(next);
        this.attachMedia();
        live = [track];
      }
      live.forEach((track) => (track.enabled = target));
      if (generation !== this.mediaGeneration) throw cancelled();
      this.setFlag(kind, live.length > 0 ? target : false);
    } catch (error) {
      if (acquired && !adopted) stopStream(acquired);
      live.forEach((track) => (track.enabled = !target));
      if (generation === this.mediaGeneration && !isCancel(error)) {
        await this.reportMediaChange(
          error,
          this.t(
            "Der Medienwechsel war unvollständig. Die Meeting-Verbindung wurde sicher beendet; verbinde dich erneut.",
            "The media change was incomplete. The meeting connection was ended safely; connect again.",
            "El cambio de medios quedó incompleto. La conexión de la reunión se cerró de forma segura; vuelve a conectarte.",
          ),
        );
      }
    } finally {
      this.releaseMedia(generation);
    }
  }

  /** A failed media change: a failed rollback ends the connection safely, anything else is described. */
  private async reportMediaChange(error: unknown, incompleteText: string): Promise<void> {
    if (error instanceof MeetingPublisherRollbackError) {
      await this.disconnectMeeting();
      this.phase = "failed";
      this.message = incompleteText;
    } else this.message = describeMediaError(error);
  }

  private releaseMedia(generation: number): void {
    this.mediaBusy = false;
    if (generation === this.mediaGeneration) this.busyControl = "";
    this.update();
  }

  async switchMediaDevice(kind: MediaKind, deviceId: string): Promise<void> {
    if (this.closing || this.mediaBusy) return;
    this.mediaBusy = true;
    const generation = this.mediaGeneration;
    const previous = { mic: this.selectedMic, cam: this.selectedCam };
    const local = this.localStream;
    if (kind === "audio") this.selectedMic = deviceId;
    else this.selectedCam = deviceId;
    this.busyControl = `device-${kind}`;
    this.message = "";
    this.update();
    let acquired: MediaStream | null = null;
    let adopted = false;
    try {
      acquired = await this.acquireLocalMedia(kind, deviceId, generation);
      const track = tracksOf(acquired, kind)[0];
      if (!track) throw new Error(this.noTrackText(kind));
      track.enabled = kind === "audio" ? this.micOn : this.camOn;
      const next = this.streamWith(local, kind, track);
      if (this.call) await this.republishWithRollback(next, local, undefined, generation);
      if (generation !== this.mediaGeneration) throw cancelled();
      this.adopt(acquired);
      adopted = true;
      this.localStream = next;
      this.watchTrackEnd(next);
      this.attachMedia();
      tracksOf(local, kind).forEach((old) => old.stop());
      await this.refreshMediaDevices().catch(() => undefined);
    } catch (error) {
      if (acquired && !adopted) stopStream(acquired);
      if (generation === this.mediaGeneration && !isCancel(error)) {
        if (kind === "audio") this.selectedMic = previous.mic;
        else this.selectedCam = previous.cam;
        await this.reportMediaChange(
          error,
          this.t(
            "Der Gerätewechsel war unvollständig. Die Meeting-Verbindung wurde sicher beendet; verbinde dich erneut.",
            "The device change was incomplete. The meeting connection was ended safely; connect again.",
            "El cambio de dispositivo quedó incompleto. La conexión de la reunión se cerró de forma segura; vuelve a conectarte.",
          ),
        );
      }
    } finally {
      this.releaseMedia(generation);
    }
  }

  async selectSpeaker(deviceId: string): Promise<void> {
    this.message = "";
    if (!supportsSpeakerSelection()) {
      this.selectedSpeaker = "";
      this.show(
        this.t(
          "Die Audioausgabe folgt den Systemeinstellungen, weil diese Desktop-Laufzeit keine direkte Lautsprecherauswahl unterstützt.",
          "Audio output follows the system settings because this desktop runtime cannot choose a speaker directly.",
          "La salida de audio sigue la configuración del sistema porque este entorno de escritorio no permite elegir un altavoz directamente.",
        ),
      );
      return;
    }
    const scratch = document.createElement("audio") as HTMLAudioElement & { setSinkId(id: string): Promise<void> };
    try {
      await scratch.setSinkId(deviceId);
      this.selectedSpeaker = deviceId;
      this.update();
    } catch {
      await scratch.setSinkId("").catch(() => undefined);
      this.selectedSpeaker = "";
      this.show(
        this.t(
          "Der gewählte Lautsprecher ist nicht verfügbar. Die Audioausgabe verwendet wieder das Systemgerät.",
          "The chosen speaker is not available. Audio output uses the system device again.",
          "El altavoz elegido no está disponible. La salida de audio vuelve a usar el dispositivo del sistema.",
        ),
      );
    }
  }

  // --- screen sharing ------------------------------------------------------------------------

  private canShare(publisher: KitObject | null): boolean {
    return !!publisher && typeof publisher.setStream === "function" && typeof publisher.enableVideo === "function";
  }

  async toggleScreenShare(): Promise<void> {
    if (this.closing || this.mediaBusy) return;
    if (this.sharing) {
      await this.stopScreenShare();
      return;
    }
    if (!this.canShare(this.currentPublisher())) return;
    this.mediaBusy = true;
    this.busyControl = "screen";
    this.message = "";
    const generation = this.mediaGeneration;
    this.update();
    let stream: MediaStream | null = null;
    let adopted = false;
    const stale = () => this.closing || generation !== this.mediaGeneration;
    try {
      const devices = navigator.mediaDevices as MediaDevices | undefined;
      if (typeof devices?.getDisplayMedia !== "function") throw new Error(noScreenShareText);
      stream = await devices.getDisplayMedia({ video: { frameRate: { ideal: 15, max: 30 } }, audio: false });
      this.pending.add(stream);
      if (stale()) throw cancelled();
      const publisher = this.currentPublisher();
      if (!this.canShare(publisher)) throw cancelled();
      const shared = stream;
      this.screenStream = shared;
      this.adopt(shared);
      adopted = true;
      this.attachMedia();
      shared.getVideoTracks()[0]?.addEventListener(
        "ended",
        () => {
          if (this.screenStream === shared) void this.stopScreenShare(shared);
        },
        { once: true },
      );
      await publisher.setStream("screen", { video: { streamProvider: { source: shared } } });
      if (stale()) throw cancelled();
      await publisher.enableVideo("screen", true, false, { appData: { mediaSource: "screen", streamName: "screen" } });
      if (stale()) throw cancelled();
      this.sharing = true;
      this.chosenFocus = "local-screen";
      this.layout = "focus";
    } catch (error) {
      if (adopted) await this.stopScreenShare(stream, false);
      else stopStream(stream);
      if (!stale() && !isCancel(error)) {
        const text = error instanceof Error && error.message === noScreenShareText ? noScreenShareText : describeScreenShareError(error);
        if (text) this.message = text;
      }
    } finally {
      this.releaseMedia(generation);
    }
  }

  async stopScreenShare(stream: MediaStream | null = this.screenStream, report = true): Promise<void> {
    if (!stream) return;
    const took = !this.mediaBusy;
    if (took) {
      this.mediaBusy = true;
      this.busyControl = "screen";
    }
    const generation = this.mediaGeneration;
    try {
      stopStream(stream);
      if (this.screenStream === stream) this.screenStream = null;
      this.detach(this.screenVideo);
      this.sharing = false;
      if (this.chosenFocus === "local-screen") this.chosenFocus = null;
      this.update();
      const publisher = this.currentPublisher();
      if (publisher && typeof publisher.disableVideo !== "function") throw new Error("disableVideo missing");
      if (publisher) await publisher.disableVideo("screen");
    } catch {
      if (report && generation === this.mediaGeneration && !this.closing) {
        this.message = this.t(
          "Die Bildschirmfreigabe wurde lokal beendet, konnte aber nicht vollständig vom Meetingserver abgemeldet werden.",
          "Screen sharing ended locally but could not be fully withdrawn from the meeting server.",
          "La pantalla compartida terminó localmente, pero no se pudo retirar por completo del servidor de la reunión.",
        );
      }
    } finally {
      if (took && generation === this.mediaGeneration) {
        this.mediaBusy = false;
        this.busyControl = "";
      }
      this.update();
    }
  }

  // --- status and captions -------------------------------------------------------------------

  get connected(): boolean {
    return this.phase === "connected" || this.phase === "reconnecting";
  }

  private statusRunning = false;

  async refreshStatus(): Promise<void> {
    if (this.statusRunning) return;
    this.statusRunning = true;
    try {
      await Promise.all([this.props.refreshParticipants(), this.props.refreshRecordings()]);
    } catch (error) {
      if (!this.closing) {
        this.show(error instanceof Error ? error.message : this.t("Meetingstatus konnte nicht aktualisiert werden.", "The meeting status could not be updated.", "No se pudo actualizar el estado de la reunión."));
      }
    } finally {
      this.statusRunning = false;
    }
  }

  private captionsRunning = false;

  async pollCaptions(): Promise<void> {
    const base = this.meetingPath;
    if (this.captionsRunning || !base) return;
    this.captionsRunning = true;
    try {
      const answer = (await this.workspace.workspaceRequest("GET", `${base}/transcriptions/active`)) as { active?: MeetingTranscription | null } | null;
      if (!this.connected || this.closing) return;
      const active = answer?.active ?? null;
      if ((active?.transcriptionId ?? null) !== (this.transcription?.transcriptionId ?? null)) this.stopOwnVoice(true);
      this.transcription = active;
      if (!active) {
        this.segments = [];
        this.update();
        return;
      }
      this.update();
      const page = await this.workspace.workspaceRequest(
        "GET",
        `${base}/transcriptions/${encodeURIComponent(active.transcriptionId)}/segments?limit=250`,
      );
      if (!this.connected || this.closing || this.transcription?.transcriptionId !== active.transcriptionId) return;
      this.segments = listReaders.captionSegments<TranscriptSegment>(page).reverse();
      this.update();
    } catch {
      // the next round tries again
    } finally {
      this.captionsRunning = false;
    }
  }

  async startLiveCaptions(): Promise<void> {
    const base = this.meetingPath;
    if (!base) return;
    const notice = this.t(
      "Bestätige, dass alle Teilnehmer über die Live-Untertitel und die Speicherung finaler Textsegmente informiert wurden. Jede eigene Stimme wird erst nach separater persönlicher Zustimmung übertragen.",
      "Confirm that all participants were told about live captions and the storage of final text segments. Each person's voice is sent only after their own separate consent.",
      "Confirma que todos los participantes fueron informados de los subtítulos en directo y del almacenamiento de los segmentos de texto finales. La voz de cada persona solo se transmite tras su propio consentimiento.",
    );
    if (!window.confirm(notice)) return;
    this.captionBusy = true;
    this.message = "";
    this.update();
    try {
      const started = (await this.changeIds.request(this.workspace.workspaceRequest, "POST", `${base}/transcriptions`, {
        language: captionLanguage(navigator.language ?? ""),
        participantNoticeConfirmed: true,
      })) as MeetingTranscription;
      this.transcription = started;
      this.overlay = true;
    } catch (error) {
      this.message = failureText(error);
    } finally {
      this.captionBusy = false;
      this.update();
    }
  }

  async stopLiveCaptions(): Promise<void> {
    const base = this.meetingPath;
    const active = this.transcription;
    if (!base || !active) return;
    if (!window.confirm(this.t("Live-Untertitel und weitere Transkriptsegmente jetzt beenden?", "End live captions and further transcript segments now?", "¿Finalizar ahora los subtítulos en directo y los siguientes segmentos?"))) return;
    this.stopOwnVoice(true);
    this.captionBusy = true;
    this.message = "";
    this.update();
    try {
      await this.changeIds.request(this.workspace.workspaceRequest, "POST", `${base}/transcriptions/${encodeURIComponent(active.transcriptionId)}/stop`);
      this.transcription = null;
      this.segments = [];
    } catch (error) {
      this.message = failureText(error);
    } finally {
      this.captionBusy = false;
      this.update();
    }
  }

  stopOwnVoice(clearFlag = true): void {
    const recognizer = this.recognizer;
    this.recognizer = null;
    this.recognizerFor = null;
    if (clearFlag) this.ownVoice = false;
    try {
      recognizer?.stop();
    } catch {
      // already stopped
    }
  }

  toggleOwnVoice(): void {
    if (this.recognizer) {
      this.stopOwnVoice(true);
      this.update();
      return;
    }
    const active = this.transcription;
    const base = this.meetingPath;
    if (!active || !base) {
      this.show(this.t("Ein Organisator muss Live-Untertitel zuerst starten.", "An organizer must start live captions first.", "Un organizador debe iniciar primero los subtítulos en directo."));
      return;
    }
    const consent = this.t(
      "Nur dein eigenes Mikrofon wird an den Spracherkennungsdienst übertragen. Finale Segmente werden mit dir als Sprecher gespeichert. Fortfahren?",
      "Only your own microphone is sent to the speech recognition service. Final segments are stored with you as the speaker. Continue?",
      "Solo tu propio micrófono se envía al servicio de reconocimiento de voz. Los segmentos finales se guardan contigo como hablante. ¿Continuar?",
    );
    if (!window.confirm(consent)) return;
    const Recognition = speechRecognitionClass();
    if (!Recognition) {
      this.show(this.t("Live-Spracherkennung wird von dieser Desktop-Laufzeit nicht unterstützt.", "Live speech recognition is not supported by this desktop runtime.", "Este entorno de escritorio no admite el reconocimiento de voz en directo."));
      return;
    }
    const recognizer = new Recognition();
    recognizer.lang = active.language === "en" ? "en-US" : "de-DE";
    recognizer.continuous = true;
    recognizer.interimResults = false;
    const serves = active.transcriptionId;
    // Runs in a row that ended in an error (other than silence) without a result: a recogniser that
    // fails at every start is not restarted for ever.
    let failedRuns = 0;
    let runFailed = false;
    recognizer.onresult = (event) => {
      failedRuns = 0;
      runFailed = false;
      const current = this.transcription;
      if (!current || current.transcriptionId !== serves || this.recognizerFor !== serves) return;
      for (let i = event.resultIndex; i < event.results.length; i += 1) {
        const result = event.results[i];
        if (!result?.isFinal) continue;
        const text = (result[0]?.transcript ?? "").trim();
        if (!text) continue;
        const now = Date.now();
        const started = Date.parse(current.startedAtUtc);
        const from = Number.isFinite(started) ? Math.max(started, now - 15_000) : now - 15_000;
        void this.workspace
          .workspaceRequest("POST", `${base}/transcriptions/${encodeURIComponent(serves)}/segments`, {
            transcriptionId: serves,
            language: current.language,
            text,
            startedAtUtc: new Date(from).toISOString(),
            endedAtUtc: new Date(now).toISOString(),
            ownVoiceConsentConfirmed: true,
            clientRequestId: randomRequestId(),
          })
          .then(
            (stored) => {
              if (hasId(stored, "segmentId")) this.segments = mergeSegment(this.segments, stored as TranscriptSegment);
              this.update();
            },
            (error) => this.show(failureText(error)),
          );
      }
    };
    recognizer.onerror = (event) => {
      if (event?.error === "no-speech") return;
      runFailed = true;
      this.show("Die Live-Spracherkennung wurde unterbrochen.");
    };
    recognizer.onend = () => {
      if (this.recognizer !== recognizer) return;
      if (this.transcription?.transcriptionId !== serves) {
        this.stopOwnVoice(true);
        this.update();
        return;
      }
      failedRuns = runFailed ? failedRuns + 1 : 0;
      runFailed = false;
      if (failedRuns >= maxFailedRecognizerRuns) {
        this.stopOwnVoice(true);
        this.show(this.recognitionStartFailedText());
        return;
      }
      try {
        recognizer.start();
      } catch {
        this.recognizer = null;
        this.recognizerFor = null;
        this.ownVoice = false;
        this.update();
      }
    };
    this.recognizer = recognizer;
    this.recognizerFor = serves;
    try {
      recognizer.start();
      this.ownVoice = true;
      this.overlay = true;
      this.update();
    } catch {
      this.recognizer = null;
      this.recognizerFor = null;
      this.show(this.recognitionStartFailedText());
    }
  }

  private recognitionStartFailedText(): string {
    return this.t("Live-Spracherkennung konnte nicht gestartet werden.", "Live speech recognition could not be started.", "No se pudo iniciar el reconocimiento de voz en directo.");
  }
}
