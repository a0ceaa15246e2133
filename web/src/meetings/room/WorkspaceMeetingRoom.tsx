// The full-window meeting room: the pre-join screen and the stage with tiles, panels and controls.
import { PanelBoundary } from "../../ui/PanelBoundary";
import {
  Captions,
  Check,
  Circle,
  Focus,
  Hand,
  LayoutGrid,
  LoaderCircle,
  Maximize,
  Mic,
  MicOff,
  Minimize,
  Monitor,
  MonitorOff,
  MonitorUp,
  PanelRightClose,
  PanelRightOpen,
  PhoneOff,
  ScrollText,
  Settings2,
  UserMinus,
  Users,
  Video,
  VideoOff,
  Wifi,
  WifiOff,
  X,
  AudioLines,
} from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { kitFailureText } from "../../calls/kit";
import { useLocale } from "../../i18n/locale";
import { BrandMark } from "../../ui/BrandMark";
import { useWorkspaces } from "../../workspace/WorkspaceProvider";
import { memberNameByMembership } from "../../workspace/members";
import type { MeetingParticipant } from "../model";
import type { MeetingRoomProps } from "../room";
import { MeetingRoomController, speechRecognitionClass, supportsSpeakerSelection, type MediaKind } from "./controller";
import { nameWithVisibleText } from "../../ui/accessibleName";
import { formatMeetingElapsed, mediaDeviceLabel, meetingInitials, resolveFocusTile } from "./helpers";
import { renewalStep, scheduleAuthorityRenewal, type RemoteTileEntry } from "./runtime";
import "./room.css";

type Translate = (de: string, en: string, es: string) => string;
type Members = Parameters<typeof memberNameByMembership>[0];

export function toggleFullscreen(doc: Document = document): Promise<void> {
  if (doc.fullscreenElement) return doc.exitFullscreen();
  return doc.documentElement.requestFullscreen();
}

function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ["INPUT", "SELECT", "TEXTAREA"].includes(target.tagName);
}

/** Keeps one controller for this opening of the room and renders it whenever it changes. */
function useMeetingRoom(props: MeetingRoomProps): MeetingRoomController {
  const { t } = useLocale();
  const { activeWorkspace, workspaceRequest } = useWorkspaces();
  const [, setVersion] = useState(0);
  const holder = useRef<MeetingRoomController | null>(null);
  const workspace = { workspaceId: activeWorkspace?.workspaceId ?? null, workspaceRequest };
  if (!holder.current) holder.current = new MeetingRoomController(props, workspace, t, () => setVersion((n) => n + 1));
  const room = holder.current;
  if (room.props.authority !== props.authority) room.authority = props.authority;
  room.props = props;
  room.t = t;
  room.workspace = workspace;
  const mounts = useRef(0);

  useEffect(() => {
    const mount = (mounts.current += 1);
    return () => {
      // A development remount follows at once; only a real unmount closes the room.
      queueMicrotask(() => {
        if (mounts.current === mount) void room.closeMeetingRoom(false);
      });
    };
  }, [room]);

  const { meetingId, roomId, expiresAtUtc } = props.authority;
  useEffect(() => (room.mediaPrepared ? room.runPreparation() : undefined), [room, room.mediaPrepared, meetingId, roomId]);

  useEffect(
    () =>
      scheduleAuthorityRenewal(
        expiresAtUtc,
        renewalStep((callback, force) => room.props.refreshAuthority(callback, force), () => room.call),
        () => void room.expire(),
      ),
    [room, expiresAtUtc],
  );

  const connected = room.connected;
  useEffect(() => {
    if (!connected) return;
    const clock = setInterval(() => {
      room.clock = Date.now();
      room.update();
    }, 1_000);
    void room.refreshStatus();
    const status = setInterval(() => void room.refreshStatus(), 4_000);
    void room.pollCaptions();
    const captions = setInterval(() => void room.pollCaptions(), 5_000);
    return () => {
      clearInterval(clock);
      clearInterval(status);
      clearInterval(captions);
    };
  }, [room, connected]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (room.phase !== "connected" || isTypingTarget(event.target) || event.ctrlKey || event.metaKey || event.altKey) return;
      const key = event.key.toLowerCase();
      if (key === "m") void room.toggleLocalMedia("audio");
      else if (key === "v") void room.toggleLocalMedia("video");
      else if (key === "p") {
        room.panel = room.panel === "participants" ? null : "participants";
        room.update();
      } else return;
      event.preventDefault();
    };
    const onFullscreen = () => {
      room.fullscreen = !!document.fullscreenElement;
      room.update();
    };
    const devices = navigator.mediaDevices;
    const onDevices = () =>
      void room.refreshMediaDevices().catch(() =>
        room.show(t("Die verfügbaren Mediengeräte konnten nicht aktualisiert werden.", "The available media devices could not be updated.", "No se pudieron actualizar los dispositivos multimedia disponibles.")),
      );
    window.addEventListener("keydown", onKey);
    document.addEventListener("fullscreenchange", onFullscreen);
    devices?.addEventListener?.("devicechange", onDevices);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("fullscreenchange", onFullscreen);
      devices?.removeEventListener?.("devicechange", onDevices);
    };
  }, [room, t]);

  const prejoin = !connected;
  useEffect(() => room.attachMedia(), [room, room.phase, room.camOn, room.sharing, prejoin]);
  return room;
}

export function WorkspaceMeetingRoom(props: MeetingRoomProps) {
  const room = useMeetingRoom(props);
  const { t } = useLocale();
  const { activeWorkspace, bootstrap } = useWorkspaces();
  const members: Members = bootstrap?.members ?? [];
  const prejoin = !room.connected;
  const workspaceName = activeWorkspace?.name ?? "";
  return createPortal(
    <section
      className={`workspace-meeting-room${prejoin ? " workspace-meeting-room--prejoin" : ""}`}
      role="dialog"
      aria-modal="true"
      aria-label={props.title}
      data-phase={room.phase}
    >
      {/* The room's controller lives outside the boundary: a fault in its view leaves the call running. */}
      <PanelBoundary panel="meetingRoom" resetKey={`${props.authority.meetingId}:${props.authority.roomId}`} onClose={() => void room.leaveMeetingRoom()}>
        <RoomHeader room={room} t={t} workspaceName={workspaceName} />
        {prejoin ? <PreJoinScreen room={room} t={t} workspaceName={workspaceName} /> : <Stage room={room} t={t} members={members} />}
      </PanelBoundary>
    </section>,
    document.body,
  );
}

function statusText(phase: MeetingRoomController["phase"], t: Translate): string {
  switch (phase) {
    case "preview":
      return t("Vorschau", "Preview", "Vista previa");
    case "connecting":
      return t("Verbindung wird hergestellt", "Connecting", "Conectando");
    case "connected":
      return t("Sicher verbunden", "Securely connected", "Conexión segura");
    case "reconnecting":
      return t("Verbindung wird wiederhergestellt", "Reconnecting", "Restableciendo la conexión");
    default:
      return t("Verbindung fehlgeschlagen", "Connection failed", "La conexión falló");
  }
}

export function activeRecordingOf(recordings: MeetingRoomProps["recordings"]) {
  return recordings.find((r) => r.status === "starting" || r.status === "recording") ?? null;
}

function RoomHeader({ room, t, workspaceName }: { room: MeetingRoomController; t: Translate; workspaceName: string }) {
  const phase = room.phase;
  const lost = phase === "reconnecting" || phase === "failed";
  const recording = activeRecordingOf(room.props.recordings);
  return (
    <div className="workspace-meeting-room__header">
      <div className="workspace-meeting-room__identity">
        <BrandMark size={28} decorative />
        <div>
          <h2>{room.props.title}</h2>
          <p>
            {workspaceName || "Quorin Workspace"}
            {room.authority.breakoutRoomId ? t(" · Breakout-Raum", " · Breakout room", " · Sala de grupo") : t(" · Hauptraum", " · Main room", " · Sala principal")}
          </p>
        </div>
      </div>
      <div className="workspace-meeting-room__status" data-state={phase}>
        {lost ? <WifiOff size={14} aria-hidden /> : <Wifi size={14} aria-hidden />}
        <span>{statusText(phase, t)}</span>
        {room.connected ? <time className="workspace-meeting-room__elapsed">{formatMeetingElapsed(room.connectedAt, room.clock)}</time> : null}
      </div>
      {recording ? (
        <span className="workspace-meeting-recording" role="status">
          <Circle size={10} fill="currentColor" aria-hidden />
          {t("Aufnahme", "Recording", "Grabación")}
        </span>
      ) : null}
      <div className="workspace-meeting-room__header-actions">
        <button
          type="button"
          className="icon-button icon-button--ghost workspace-meeting-icon-button"
          aria-label={room.fullscreen ? t("Vollbild beenden", "Exit full screen", "Salir de pantalla completa") : t("Vollbild", "Full screen", "Pantalla completa")}
          onClick={() => void toggleFullscreen().catch(() => undefined)}
        >
          {room.fullscreen ? <Minimize size={16} aria-hidden /> : <Maximize size={16} aria-hidden />}
        </button>
        <button type="button" className="danger-button workspace-meeting-leave" onClick={() => void room.leaveMeetingRoom()}>
          {t("Verlassen", "Leave", "Salir")}
        </button>
      </div>
    </div>
  );
}

export function MeetingAvatar({ name, muted = false }: { name: string; muted?: boolean }) {
  return (
    <span className="workspace-meeting-avatar" aria-hidden="true">
      {meetingInitials(name)}
      {muted ? <MicOff size={12} className="workspace-meeting-avatar__muted" /> : null}
    </span>
  );
}

function DeviceSelects({ room, t, lockedWhilePreparing }: { room: MeetingRoomController; t: Translate; lockedWhilePreparing: boolean }) {
  const busy = !!room.busyControl || (lockedWhilePreparing && room.preparing);
  const mics = room.devices.filter((d) => d.kind === "audioinput");
  const cams = room.devices.filter((d) => d.kind === "videoinput");
  const speakers = supportsSpeakerSelection() ? room.devices.filter((d) => d.kind === "audiooutput") : [];
  const select = (kind: MediaKind, label: string, name: string, list: MediaDeviceInfo[], value: string) => (
    <label className="workspace-meeting-device">
      <span>{label}</span>
      <select aria-label={name} value={value} disabled={busy || list.length === 0} onChange={(e) => void room.switchMediaDevice(kind, e.target.value)}>
        {list.map((d, i) => (
          <option key={d.deviceId || i} value={d.deviceId}>
            {mediaDeviceLabel(d, i)}
          </option>
        ))}
      </select>
    </label>
  );
  return (
    <div className="workspace-meeting-devices">
      {select("audio", t("Mikrofon", "Microphone", "Micrófono"), t("Mikrofon auswählen", "Choose microphone", "Elegir micrófono"), mics, room.selectedMic)}
      {select("video", t("Kamera", "Camera", "Cámara"), t("Kamera auswählen", "Choose camera", "Elegir cámara"), cams, room.selectedCam)}
      {speakers.length > 0 ? (
        <label className="workspace-meeting-device">
          <span>{t("Lautsprecher", "Speaker", "Altavoz")}</span>
          <select
            aria-label={t("Lautsprecher auswählen", "Choose speaker", "Elegir altavoz")}
            value={room.selectedSpeaker}
            onChange={(e) => void room.selectSpeaker(e.target.value)}
          >
            {speakers.map((d, i) => (
              <option key={d.deviceId || i} value={d.deviceId}>
                {mediaDeviceLabel(d, i)}
              </option>
            ))}
          </select>
        </label>
      ) : (
        <p className="workspace-meeting-note">{t("Audioausgabe über das Systemgerät", "Audio output through the system device", "Salida de audio por el dispositivo del sistema")}</p>
      )}
    </div>
  );
}

function micName(on: boolean, t: Translate) {
  return on ? t("Mikrofon stummschalten", "Mute microphone", "Silenciar micrófono") : t("Mikrofon einschalten", "Turn microphone on", "Activar micrófono");
}
function camName(on: boolean, t: Translate) {
  return on ? t("Kamera ausschalten", "Turn camera off", "Apagar cámara") : t("Kamera einschalten", "Turn camera on", "Encender cámara");
}

function RuntimeLimits({ t }: { t: Translate }) {
  const peers = typeof (window as { RTCPeerConnection?: unknown }).RTCPeerConnection === "function";
  const speech = speechRecognitionClass() !== null;
  if (peers && speech) return null;
  return (
    <ul className="workspace-meeting-limits">
      {peers ? null : (
        <li>
          {t(
            "Diese Desktop-Laufzeit kann Audio und Video der anderen Teilnehmer nicht übertragen.",
            "This desktop runtime cannot carry the other participants' audio and video.",
            "Este entorno de escritorio no puede transmitir el audio y el vídeo de los demás participantes.",
          )}
        </li>
      )}
      {speech ? null : (
        <li>{t("Live-Spracherkennung wird von dieser Desktop-Laufzeit nicht unterstützt.", "Live speech recognition is not supported by this desktop runtime.", "Este entorno de escritorio no admite el reconocimiento de voz en directo.")}</li>
      )}
    </ul>
  );
}

/** The muted element that shows the own camera or the own screen share. */
function OwnVideo({ room, source, hidden = false }: { room: MeetingRoomController; source: "local" | "screen"; hidden?: boolean }) {
  return (
    <video
      ref={(element) => {
        if (source === "local") room.localVideo = element;
        else room.screenVideo = element;
      }}
      muted
      autoPlay
      playsInline
      hidden={hidden}
    />
  );
}

function PreJoinScreen({ room, t, workspaceName }: { room: MeetingRoomController; t: Translate; workspaceName: string }) {
  const connecting = room.phase === "connecting";
  const busy = !!room.busyControl;
  const hasVideo = !!room.localStream?.getVideoTracks().length;
  const micText = room.micOn ? t("Mikrofon an", "Microphone on", "Micrófono activado") : t("Mikrofon aus", "Microphone off", "Micrófono desactivado");
  const camText = room.camOn ? t("Kamera an", "Camera on", "Cámara activada") : t("Kamera aus", "Camera off", "Cámara desactivada");
  const joinText =
    room.phase === "failed" ? t("Erneut verbinden", "Reconnect", "Volver a conectar") : room.mediaPrepared ? t("Jetzt beitreten", "Join now", "Unirse ahora") : t("Nur zuhören", "Listen only", "Solo escuchar");
  return (
    <div className="workspace-meeting-prejoin">
      <figure className="workspace-meeting-preview" aria-label={t("Kameravorschau", "Camera preview", "Vista previa de la cámara")}>
        <OwnVideo room={room} source="local" hidden={!room.camOn || !hasVideo} />
        {!room.camOn || !hasVideo ? <MeetingAvatar name={room.props.displayName} /> : null}
        <figcaption>
          <strong>{room.props.displayName}</strong>
          <span>{t("Vorschau", "Preview", "Vista previa")}</span>
        </figcaption>
      </figure>
      <div className="workspace-meeting-prejoin__panel">
        <p className="workspace-meeting-prejoin__workspace">{workspaceName || "Workspace"}</p>
        <h3>{t("Bereit für das Meeting?", "Ready for the meeting?", "¿Listo para la reunión?")}</h3>
        <p>
          {t(
            "Wähle, wie du teilnehmen möchtest. Mikrofon und Kamera werden erst nach deiner Auswahl angefragt.",
            "Choose how you want to take part. Microphone and camera are requested only after your choice.",
            "Elige cómo quieres participar. El micrófono y la cámara solo se solicitan después de tu elección.",
          )}
        </p>
        {room.message ? (
          <p className="workspace-meeting-message" role="alert">
            {kitFailureText(room.message, t)}
          </p>
        ) : null}
        <RuntimeLimits t={t} />
        {room.mediaPrepared ? (
          <>
            <div className="workspace-meeting-prejoin__toggles">
              <button type="button" className="secondary-button" aria-label={nameWithVisibleText(micName(room.micOn, t), micText)} aria-pressed={room.micOn} disabled={room.preparing || busy} onClick={() => void room.toggleLocalMedia("audio")}>
                {room.micOn ? <Mic size={16} aria-hidden /> : <MicOff size={16} aria-hidden />}
                {micText}
              </button>
              <button type="button" className="secondary-button" aria-label={nameWithVisibleText(camName(room.camOn, t), camText)} aria-pressed={room.camOn} disabled={room.preparing || busy} onClick={() => void room.toggleLocalMedia("video")}>
                {room.camOn ? <Video size={16} aria-hidden /> : <VideoOff size={16} aria-hidden />}
                {camText}
              </button>
            </div>
            <DeviceSelects room={room} t={t} lockedWhilePreparing />
          </>
        ) : (
          <button type="button" className="secondary-button workspace-meeting-prepare" disabled={connecting} onClick={() => room.beginPreparation()}>
            {t("Mikrofon und Kamera vorbereiten", "Prepare microphone and camera", "Preparar micrófono y cámara")}
          </button>
        )}
        <div className="workspace-meeting-prejoin__actions">
          <button type="button" className="primary-button workspace-meeting-join" disabled={room.preparing || busy || connecting} onClick={() => void room.connectMeeting()}>
            {connecting ? <LoaderCircle size={16} className="workspace-meeting-spin" aria-hidden /> : null}
            {joinText}
          </button>
          <button type="button" className="secondary-button" onClick={() => void room.leaveMeetingRoom()}>
            {t("Abbrechen", "Cancel", "Cancelar")}
          </button>
        </div>
        <p className="workspace-meeting-note">
          {t("Mikrofon und Kamera kannst du im Meeting jederzeit einschalten.", "You can turn on your microphone and camera at any time in the meeting.", "Puedes activar el micrófono y la cámara en cualquier momento durante la reunión.")}
        </p>
      </div>
    </div>
  );
}

function RemoteMeetingTile({
  entry,
  label,
  focused,
  speakerId,
  onFocus,
  t,
}: {
  entry: RemoteTileEntry;
  label: string;
  focused: boolean;
  speakerId: string;
  onFocus: () => void;
  t: Translate;
}) {
  const video = useRef<HTMLVideoElement | null>(null);
  const [hasPicture, setHasPicture] = useState(entry.kind === "screen");
  useEffect(() => {
    setHasPicture(entry.kind === "screen");
  }, [entry]);
  useEffect(() => {
    const element = video.current as (HTMLVideoElement & { setSinkId?: (id: string) => Promise<void> }) | null;
    if (!element) return;
    if (typeof entry.player?.attachTo === "function") entry.player.attachTo(element);
    element.muted = false;
    if (speakerId && typeof element.setSinkId === "function") void element.setSinkId(speakerId).catch(() => undefined);
    void element.play?.()?.catch?.(() => undefined);
    return () => {
      element.srcObject = null;
    };
  }, [entry, speakerId]);
  const showAvatar = entry.kind === "audio" || !hasPicture;
  return (
    <figure className="workspace-meeting-tile workspace-meeting-tile--remote" data-kind={entry.kind} data-focused={focused ? "true" : "false"}>
      <button type="button" className="workspace-meeting-tile__focus" aria-label={nameWithVisibleText(t(`${label} fokussieren`, `Focus ${label}`, `Enfocar ${label}`), label)} onClick={onFocus}>
        <video
          ref={video}
          autoPlay
          playsInline
          hidden={showAvatar}
          onLoadedMetadata={(e) => setHasPicture(e.currentTarget.videoWidth > 0)}
        />
        {showAvatar ? <MeetingAvatar name={label} /> : null}
        <figcaption>
          {entry.kind === "screen" ? <Monitor size={12} aria-hidden /> : null}
          {label}
        </figcaption>
      </button>
    </figure>
  );
}

function Stage({ room, t, members }: { room: MeetingRoomController; t: Translate; members: Members }) {
  const tiles = room.tiles.map((entry) => ({ entry, label: entry.membershipId ? memberNameByMembership(members, entry.membershipId) : entry.label }));
  const listeners = room.peers.filter((p) => !room.tiles.some((tile) => tile.peer === p.peer));
  const focus = resolveFocusTile(room.chosenFocus, room.sharing, room.tiles);
  if (focus !== room.chosenFocus) room.chosenFocus = focus;
  const layout = room.tiles.some((tile) => tile.kind === "screen") ? "focus" : room.layout;
  const count = tiles.length + listeners.length + 1 + (room.sharing ? 1 : 0);
  const inRoom = Math.max(1, room.peers.length + 1);
  const choose = (id: string) => {
    room.chosenFocus = id;
    room.update();
  };
  const hasVideo = !!room.localStream?.getVideoTracks().length;
  const you = t("Du", "You", "Tú");
  const presenting = t("Du präsentierst", "You are presenting", "Estás presentando");
  return (
    <div className="workspace-meeting-body">
      <div className="workspace-meeting-main">
        <div className="workspace-meeting-toolbar">
          <div className="workspace-meeting-segmented">
            {(["grid", "focus"] as const).map((value) => (
              <button
                key={value}
                type="button"
                aria-pressed={layout === value}
                className={`secondary-button${layout === value ? " is-active" : ""}`}
                onClick={() => {
                  room.layout = value;
                  room.update();
                }}
              >
                {value === "grid" ? <LayoutGrid size={14} aria-hidden /> : <Focus size={14} aria-hidden />}
                {value === "grid" ? t("Raster", "Grid", "Cuadrícula") : t("Fokus", "Focus", "Enfoque")}
              </button>
            ))}
          </div>
          <span className="workspace-meeting-count">{t(`${inRoom} im Raum`, `${inRoom} in the room`, `${inRoom} en la sala`)}</span>
        </div>
        <div className="workspace-meeting-stage" data-layout={layout} data-count={count}>
          {room.sharing ? (
            <figure className="workspace-meeting-tile workspace-meeting-tile--presentation" data-kind="screen" data-focused={focus === "local-screen" ? "true" : "false"}>
              <button type="button" className="workspace-meeting-tile__focus" aria-label={nameWithVisibleText(t("Eigene Bildschirmfreigabe fokussieren", "Focus your screen share", "Enfocar tu pantalla compartida"), presenting)} onClick={() => choose("local-screen")}>
                <OwnVideo room={room} source="screen" />
                <figcaption>
                  <Monitor size={12} aria-hidden />
                  {presenting}
                </figcaption>
              </button>
            </figure>
          ) : null}
          <figure className="workspace-meeting-tile workspace-meeting-tile--local" data-kind="camera" data-focused={focus === "local-camera" ? "true" : "false"}>
            <button type="button" className="workspace-meeting-tile__focus" aria-label={nameWithVisibleText(t("Eigene Kamera fokussieren", "Focus your camera", "Enfocar tu cámara"), you)} onClick={() => choose("local-camera")}>
              <OwnVideo room={room} source="local" hidden={!room.camOn || !hasVideo} />
              {!room.camOn || !hasVideo ? <MeetingAvatar name={room.props.displayName} muted={!room.micOn} /> : null}
              <figcaption>
                {you}
                {room.micOn ? null : <MicOff size={12} aria-hidden />}
              </figcaption>
            </button>
          </figure>
          {tiles.map(({ entry, label }) => (
            <RemoteMeetingTile
              key={entry.id}
              entry={entry}
              label={label}
              focused={focus === entry.id}
              speakerId={room.selectedSpeaker}
              onFocus={() => choose(entry.id)}
              t={t}
            />
          ))}
          {listeners.map((peer, index) => {
            const label = peer.membershipId ? memberNameByMembership(members, peer.membershipId) : peer.label || `${t("Teilnehmer", "Participant", "Participante")} ${index + 1}`;
            return (
              <figure key={peer.id} className="workspace-meeting-tile" data-kind="listener" data-focused="false">
                <MeetingAvatar name={label} muted />
                <figcaption>
                  {label}
                  <MicOff size={12} aria-hidden />
                </figcaption>
              </figure>
            );
          })}
        </div>
        {room.peers.length === 0 ? (
          <div className="workspace-meeting-waiting">
            <strong>{t("Du bist im Raum", "You are in the room", "Estás en la sala")}</strong>
            <span>{t("Weitere Teilnehmer erscheinen automatisch, sobald sie beitreten.", "Other participants appear automatically as soon as they join.", "Los demás participantes aparecen automáticamente en cuanto se unen.")}</span>
          </div>
        ) : null}
        {room.overlay && room.transcription ? (
          <PanelBoundary panel="captions" resetKey={room.transcription.transcriptionId} onClose={() => ((room.overlay = false), room.update())}>
            <CaptionOverlay room={room} t={t} members={members} />
          </PanelBoundary>
        ) : null}
        {room.message ? (
          <div className="workspace-meeting-toast" role="alert">
            <span>{kitFailureText(room.message, t)}</span>
            <button type="button" className="icon-button icon-button--ghost workspace-meeting-icon-button" aria-label={t("Fehler schließen", "Close error", "Cerrar error")} onClick={() => room.show("")}>
              <X size={14} aria-hidden />
            </button>
          </div>
        ) : null}
      </div>
      {room.panel ? (
        <PanelBoundary panel="meetingSidebar" resetKey={room.panel} onClose={() => ((room.panel = null), room.update())}>
          <SidePanel room={room} t={t} members={members} />
        </PanelBoundary>
      ) : null}
      <ControlBar room={room} t={t} inRoom={inRoom} />
    </div>
  );
}

function ControlButton({
  name,
  text,
  hint,
  active,
  disabled,
  onClick,
  children,
  danger,
}: {
  name: string;
  text?: string;
  hint?: string;
  active?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
  danger?: boolean;
}) {
  return (
    <button
      type="button"
      className={`${danger ? "danger-button" : "secondary-button"} workspace-meeting-control${active ? " is-active" : ""}`}
      aria-label={nameWithVisibleText(name, text)}
      aria-keyshortcuts={hint}
      aria-pressed={active === undefined ? undefined : active}
      title={hint ? `${name} (${hint})` : name}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
      {text ? <span>{text}</span> : null}
      {/* The key is announced through aria-keyshortcuts; the cap draws it from data-key, so it is no part of the label. */}
      {hint ? <kbd aria-hidden="true" data-key={hint} /> : null}
    </button>
  );
}

function ownParticipant(room: MeetingRoomController): MeetingParticipant | undefined {
  return room.props.participants.find((p) => p.membershipId === room.props.membershipId);
}

function ControlBar({ room, t, inRoom }: { room: MeetingRoomController; t: Translate; inRoom: number }) {
  const busy = !!room.busyControl;
  const togglePanel = (panel: "participants" | "devices" | "captions") => {
    room.panel = room.panel === panel ? null : panel;
    room.update();
  };
  const handRaised = !!ownParticipant(room)?.handRaisedAtUtc;
  const recording = activeRecordingOf(room.props.recordings);
  const share = (room.authority.mediaPermissions ?? []).includes("send-screen");
  return (
    <nav className="workspace-meeting-controls" aria-label={t("Meeting-Steuerung", "Meeting controls", "Controles de la reunión")}>
      <div className="workspace-meeting-controls__group">
        <ControlButton name={micName(room.micOn, t)} text={room.micOn ? t("Mikrofon", "Microphone", "Micrófono") : t("Stumm", "Muted", "Silencio")} hint="M" active={room.micOn} disabled={busy} onClick={() => void room.toggleLocalMedia("audio")}>
          {room.micOn ? <Mic size={18} aria-hidden /> : <MicOff size={18} aria-hidden />}
        </ControlButton>
        <ControlButton name={camName(room.camOn, t)} text={room.camOn ? t("Kamera", "Camera", "Cámara") : t("Kamera aus", "Camera off", "Cámara apagada")} hint="V" active={room.camOn} disabled={busy} onClick={() => void room.toggleLocalMedia("video")}>
          {room.camOn ? <Video size={18} aria-hidden /> : <VideoOff size={18} aria-hidden />}
        </ControlButton>
        {share ? (
          <ControlButton
            name={room.sharing ? t("Bildschirmfreigabe beenden", "Stop screen sharing", "Dejar de compartir pantalla") : t("Bildschirm teilen", "Share screen", "Compartir pantalla")}
            text={room.sharing ? t("Freigabe aus", "Stop sharing", "Dejar de compartir") : t("Teilen", "Share", "Compartir")}
            active={room.sharing}
            disabled={busy}
            onClick={() => void room.toggleScreenShare()}
          >
            {room.sharing ? <MonitorOff size={18} aria-hidden /> : <MonitorUp size={18} aria-hidden />}
          </ControlButton>
        ) : null}
      </div>
      <div className="workspace-meeting-controls__group">
        <ControlButton name={t("Teilnehmer anzeigen", "Show participants", "Mostrar participantes")} text={`${t("Teilnehmer", "Participants", "Participantes")} ${inRoom}`} hint="P" active={room.panel === "participants"} onClick={() => togglePanel("participants")}>
          <Users size={18} aria-hidden />
        </ControlButton>
        <ControlButton
          name={handRaised ? t("Hand senken", "Lower hand", "Bajar la mano") : t("Hand heben", "Raise hand", "Levantar la mano")}
          text={handRaised ? t("Hand senken", "Lower hand", "Bajar la mano") : t("Hand heben", "Raise hand", "Levantar la mano")}
          active={handRaised}
          onClick={() => void room.props.setHandRaised(!handRaised)}
        >
          <Hand size={18} aria-hidden />
        </ControlButton>
        <ControlButton name={t("Geräteeinstellungen", "Device settings", "Configuración de dispositivos")} text={t("Geräte", "Devices", "Dispositivos")} active={room.panel === "devices"} onClick={() => togglePanel("devices")}>
          <Settings2 size={18} aria-hidden />
        </ControlButton>
        {room.props.canManageRecording ? (
          <ControlButton
            name={recording ? t("Aufzeichnung stoppen", "Stop recording", "Detener grabación") : t("Aufzeichnung starten", "Start recording", "Iniciar grabación")}
            text={recording ? t("Stopp", "Stop", "Detener") : t("Aufzeichnen", "Record", "Grabar")}
            active={!!recording}
            onClick={() => void (recording ? room.props.stopRecording(recording) : room.props.startRecording())}
          >
            <Circle size={18} aria-hidden />
          </ControlButton>
        ) : null}
        {room.props.canManageRecording ? (
          <ControlButton
            name={room.transcription ? t("Live-Untertitel beenden", "Stop live captions", "Detener subtítulos en directo") : t("Live-Untertitel starten", "Start live captions", "Iniciar subtítulos en directo")}
            text={t("Untertitel", "Captions", "Subtítulos")}
            active={!!room.transcription}
            disabled={room.captionBusy}
            onClick={() => void (room.transcription ? room.stopLiveCaptions() : room.startLiveCaptions())}
          >
            <Captions size={18} aria-hidden />
          </ControlButton>
        ) : null}
        {room.transcription ? (
          <>
            <ControlButton
              name={room.ownVoice ? t("Eigene Sprachübertragung beenden", "Stop sending your voice", "Dejar de enviar tu voz") : t("Eigene Sprache freigeben", "Share your own voice", "Compartir tu propia voz")}
              text={t("Meine Stimme", "My voice", "Mi voz")}
              active={room.ownVoice}
              onClick={() => room.toggleOwnVoice()}
            >
              <AudioLines size={18} aria-hidden />
            </ControlButton>
            <ControlButton
              name={t("Transkript anzeigen", "Show transcript", "Mostrar transcripción")}
              text={t("Transkript", "Transcript", "Transcripción")}
              active
              onClick={() => {
                room.overlay = true;
                togglePanel("captions");
              }}
            >
              <ScrollText size={18} aria-hidden />
            </ControlButton>
          </>
        ) : null}
      </div>
      <div className="workspace-meeting-controls__group">
        <ControlButton
          name={room.panel ? t("Seitenleiste schließen", "Close sidebar", "Cerrar barra lateral") : t("Seitenleiste öffnen", "Open sidebar", "Abrir barra lateral")}
          onClick={() => {
            room.panel = room.panel ? null : "participants";
            room.update();
          }}
        >
          {room.panel ? <PanelRightClose size={18} aria-hidden /> : <PanelRightOpen size={18} aria-hidden />}
        </ControlButton>
        <ControlButton name={t("Meeting verlassen", "Leave meeting", "Salir de la reunión")} danger onClick={() => void room.leaveMeetingRoom()}>
          <PhoneOff size={18} aria-hidden />
        </ControlButton>
      </div>
    </nav>
  );
}

function SidePanel({ room, t, members }: { room: MeetingRoomController; t: Translate; members: Members }) {
  const panel = room.panel;
  const close = () => {
    room.panel = null;
    room.update();
  };
  let title = "";
  let subtitle = "";
  let body: ReactNode = null;
  if (panel === "participants") {
    title = t("Teilnehmer", "Participants", "Participantes");
    subtitle = t(`${room.props.participants.length} eingeladen`, `${room.props.participants.length} invited`, `${room.props.participants.length} invitados`);
    body = <ParticipantList room={room} t={t} members={members} />;
  } else if (panel === "captions") {
    title = t("Live-Untertitel", "Live captions", "Subtítulos en directo");
    subtitle = t(`${room.segments.length} Segmente`, `${room.segments.length} segments`, `${room.segments.length} segmentos`);
    body = room.segments.length ? (
      <ol className="workspace-meeting-transcript">
        {room.segments.map((segment) => {
          const name = memberNameByMembership(members, segment.speakerMembershipId);
          return (
            <li key={segment.segmentId}>
              <span className="workspace-meeting-participant-avatar" aria-hidden="true">
                {meetingInitials(name)}
              </span>
              <div>
                <strong>{name}</strong>
                <p>{segment.text}</p>
              </div>
            </li>
          );
        })}
      </ol>
    ) : (
      <div className="workspace-meeting-empty">
        <strong>{t("Noch keine Untertitel", "No captions yet", "Aún no hay subtítulos")}</strong>
        <span>{t("Sobald Sprache übertragen wird, erscheint das Transkript hier.", "As soon as speech is sent, the transcript appears here.", "En cuanto se transmita voz, la transcripción aparecerá aquí.")}</span>
      </div>
    );
  } else {
    title = t("Geräte", "Devices", "Dispositivos");
    subtitle = t("Audio und Video", "Audio and video", "Audio y vídeo");
    body = (
      <>
        <DeviceSelects room={room} t={t} lockedWhilePreparing={false} />
        <p className="workspace-meeting-note">
          {t("Gerätewechsel werden direkt auf den laufenden Medienstream angewendet.", "Device changes apply directly to the running media stream.", "Los cambios de dispositivo se aplican directamente a la transmisión en curso.")}
        </p>
      </>
    );
  }
  return (
    <aside className="workspace-meeting-side" aria-label={title}>
      <header>
        <div>
          <h3>{title}</h3>
          <p>{subtitle}</p>
        </div>
        <button type="button" className="icon-button icon-button--ghost workspace-meeting-icon-button" aria-label={t("Seitenleiste schließen", "Close sidebar", "Cerrar barra lateral")} onClick={close}>
          <X size={16} aria-hidden />
        </button>
      </header>
      <div className="workspace-meeting-side__body">{body}</div>
    </aside>
  );
}

function ParticipantRow({ name, initialsOf = name, detail, present, actions }: { name: string; initialsOf?: string; detail: string; present: boolean; actions?: ReactNode }) {
  return (
    <article className="workspace-meeting-participant" data-present={present ? "true" : "false"}>
      <span className="workspace-meeting-participant-avatar" aria-hidden="true">
        {meetingInitials(initialsOf)}
      </span>
      <div className="workspace-meeting-participant__text">
        <strong>{name}</strong>
        <span>{detail}</span>
      </div>
      <div className="workspace-meeting-participant-actions">{actions}</div>
    </article>
  );
}

function ParticipantList({ room, t, members }: { room: MeetingRoomController; t: Translate; members: Members }) {
  const own = room.props.membershipId;
  const invited = room.props.participants;
  const presence = new Set(room.peers.map((p) => p.membershipId).filter((id): id is string => !!id));
  const here = t("Im Raum", "In the room", "En la sala");
  const you = t(" (du)", " (you)", " (tú)");
  const roleText = (role: string) =>
    role === "organizer" ? t("Organisator", "Organizer", "Organizador") : role === "presenter" ? t("Präsentator", "Presenter", "Presentador") : t("Teilnehmer", "Participant", "Participante");
  const invitedIds = new Set(invited.map((p) => p.membershipId));
  const guests = room.peers.filter((p) => !p.membershipId || !invitedIds.has(p.membershipId));
  return (
    <div className="workspace-meeting-participants">
      {invited.map((participant) => {
        const mine = participant.membershipId === own;
        const base = memberNameByMembership(members, participant.membershipId);
        const name = mine ? `${base}${you}` : base;
        const present = mine || presence.has(participant.membershipId);
        const place = present ? here : participant.admissionStatus === "waiting" ? t("Im Warteraum", "In the lobby", "En la sala de espera") : t("Nicht im Raum", "Not in the room", "No está en la sala");
        const manage = room.props.canManageParticipants;
        return (
          <ParticipantRow
            key={participant.membershipId}
            name={name}
            initialsOf={base}
            present={present}
            detail={`${roleText(participant.role)} · ${place}`}
            actions={
              <>
                {participant.handRaisedAtUtc ? <Hand size={14} role="img" aria-label={t("Hand gehoben", "Hand raised", "Mano levantada")} /> : null}
                {manage && participant.admissionStatus === "waiting" ? (
                  <>
                    <button type="button" className="icon-button icon-button--ghost workspace-meeting-icon-button" aria-label={t(`${name} zulassen`, `Admit ${name}`, `Admitir a ${name}`)} onClick={() => void room.props.setAdmission(participant.membershipId, "admitted")}>
                      <Check size={14} aria-hidden />
                    </button>
                    <button type="button" className="icon-button icon-button--ghost workspace-meeting-icon-button" aria-label={t(`${name} ablehnen`, `Reject ${name}`, `Rechazar a ${name}`)} onClick={() => void room.props.setAdmission(participant.membershipId, "rejected")}>
                      <X size={14} aria-hidden />
                    </button>
                  </>
                ) : null}
                {manage && !mine && participant.role !== "organizer" ? (
                  <button type="button" className="icon-button icon-button--ghost workspace-meeting-icon-button" aria-label={t(`${name} aus Meeting entfernen`, `Remove ${name} from the meeting`, `Quitar a ${name} de la reunión`)} onClick={() => void room.props.removeParticipant(participant.membershipId)}>
                    <UserMinus size={14} aria-hidden />
                  </button>
                ) : null}
              </>
            }
          />
        );
      })}
      {invitedIds.has(own) ? null : <ParticipantRow name={`${room.props.displayName}${you}`} initialsOf={room.props.displayName} present detail={here} />}
      {guests.map((peer, index) => (
        <ParticipantRow
          key={peer.id}
          name={peer.membershipId ? memberNameByMembership(members, peer.membershipId) : peer.label || `${t("Teilnehmer", "Participant", "Participante")} ${index + 1}`}
          present
          detail={here}
        />
      ))}
    </div>
  );
}

function CaptionOverlay({ room, t, members }: { room: MeetingRoomController; t: Translate; members: Members }) {
  const last = room.segments.slice(-3);
  return (
    <aside className="workspace-live-captions" aria-live="polite">
      {last.length ? (
        last.map((segment) => (
          <p key={segment.segmentId}>
            <strong>{memberNameByMembership(members, segment.speakerMembershipId)}</strong> {segment.text}
          </p>
        ))
      ) : (
        <p>{t("Live-Untertitel sind aktiv. Warte auf Sprache …", "Live captions are on. Waiting for speech …", "Los subtítulos en directo están activos. Esperando voz …")}</p>
      )}
    </aside>
  );
}
