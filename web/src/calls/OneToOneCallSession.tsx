// The call stage: the session's state, its two video panes and its controls.
import { Maximize2, Mic, MicOff, Minimize2, PhoneOff, Video, VideoOff } from "lucide-react";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { CallRuntimeConfig } from "./config";
import {
  browserCallEnvironment,
  initialCallState,
  isActive,
  isTerminal,
  isWaiting,
  OneToOneCallController,
  stateOf,
  type CallSessionEnvironment,
  type OfferAction,
} from "./session";
import { callText, callTexts } from "./texts";
import { useLocale } from "../i18n/locale";
import { kitFailureText, kitMediaUnavailableText } from "./kit";

export interface OneToOneCallSessionProps {
  config: CallRuntimeConfig;
  onOfferAction: (action: OfferAction) => Promise<unknown>;
  /** The page's facilities; tests give their own. */
  environment?: () => CallSessionEnvironment;
}

/** What the stage says while this webview cannot carry call media. */

const idle = () => () => undefined;

export function OneToOneCallSession({ config, onOfferAction, environment = browserCallEnvironment }: OneToOneCallSessionProps) {
  const offerAction = useRef(onOfferAction);
  offerAction.current = onOfferAction;
  const makeEnvironment = useRef(environment);
  const localRef = useRef<HTMLVideoElement>(null);
  const remoteRef = useRef<HTMLVideoElement>(null);
  const [controller, setController] = useState<OneToOneCallController | null>(null);
  const [expanded, setExpanded] = useState(false);

  useEffect(() => {
    const session = new OneToOneCallController(config, (action) => offerAction.current(action), makeEnvironment.current());
    session.setVideoElements(localRef.current, remoteRef.current);
    setController(session);
    void session.start();
    return () => session.leave();
  }, [config]);

  const { t } = useLocale();
  const [initial] = useState(() => initialCallState(config));
  const state = useSyncExternalStore(controller?.subscribe ?? idle, controller?.getState ?? (() => initial));

  const { callControl, capabilities, participant, counterpart } = config;
  const k = stateOf(state.record);
  const video = config.mode === "audio-video";
  const busy = state.busy;
  const showRing = callControl.isInitiator && k === "created";
  const showAccept = !callControl.isInitiator && isWaiting(k);
  const showStartMedia = !state.mediaConnected && !isTerminal(k) && (config.role === "producer" || k === "ringing" || isActive(k));
  const endEnabled = !isTerminal(k) && (!!state.record || state.kitReady) && busy !== "decline" && busy !== "end";
  const mediaUnavailable = typeof window !== "undefined" && typeof (window as { RTCPeerConnection?: unknown }).RTCPeerConnection !== "function";

  let badge: string;
  if (state.error) badge = callTexts.connectionIssue;
  else if (state.mediaConnected) badge = callTexts.connectionLive;
  else if (isTerminal(k)) badge = callTexts.connectionEnded;
  else if (k === "ringing") badge = callTexts.waitingForUser;
  else if (isActive(k)) badge = callTexts.connectionReady;
  else badge = callTexts.preparingCall;

  const online = state.onlineParticipants.length;
  const codec = typeof state.bootstrap?.preferredVideoCodec === "string" ? state.bootstrap.preferredVideoCodec : "";
  const socketText = state.socketConnected ? callTexts.socketOnline : callTexts.socketWaiting;

  return (
    <section
      className={`call-stage ${expanded ? "call-stage--expanded" : "call-stage--compact"}`}
      data-quorin-call-offer={config.offerId}
      data-testid="one-to-one-call-session"
    >
      <header className="call-stage__header">
        <small>{video ? callTexts.videoMode : callTexts.audioMode}</small>
        <h2>{counterpart.displayName || counterpart.pseudo || counterpart.id}</h2>
      </header>
      <div className="call-stage__states">
        <span className={`call-badge${state.mediaConnected ? " call-badge--live" : ""}`}>{badge}</span>
        <span hidden data-testid="one-to-one-call-connection-state">
          {state.mediaConnected ? "connected" : k || "preparing"}
        </span>
        <span
          className={`call-badge ${state.socketConnected ? "call-badge--online" : "call-badge--waiting"}`}
          title={socketText}
          aria-label={socketText}
          data-testid="one-to-one-call-socket-state"
        >
          📶
        </span>
        <button type="button" className="secondary-button call-stage__view" aria-pressed={expanded} onClick={() => setExpanded((v) => !v)}>
          {expanded ? <Minimize2 size={16} aria-hidden="true" /> : <Maximize2 size={16} aria-hidden="true" />}
          {expanded ? callTexts.compactViewButton : callTexts.largeViewButton}
        </button>
      </div>
      <div className="call-stage__grid">
        <figure className="call-pane">
          <figcaption>
            <strong>{capabilities.video ? callTexts.localPreviewTitle : callTexts.localAudioTitle}</strong>
            <span>{participant.displayName}</span>
          </figcaption>
          <video ref={localRef} autoPlay muted playsInline data-testid="one-to-one-call-local-video" />
          {!state.mediaConnected || !capabilities.video ? (
            <div className="call-pane__placeholder">{capabilities.video ? callTexts.cameraPlaceholder : callTexts.audioOnlyNotice}</div>
          ) : null}
        </figure>
        <figure className="call-pane">
          <figcaption>
            <strong>{callTexts.remoteTitle}</strong>
            <span>{counterpart.displayName}</span>
          </figcaption>
          <video ref={remoteRef} autoPlay playsInline data-testid="one-to-one-call-remote-video" />
          {!state.mediaConnected ? <div className="call-pane__placeholder">{callTexts.remotePlaceholder}</div> : null}
        </figure>
      </div>
      <div className="call-stage__controls">
        {showRing ? (
          <button type="button" className="primary-button" disabled={busy === "invite"} onClick={() => void controller?.ring()} data-testid="one-to-one-call-ring">
            {busy === "invite" ? callTexts.saving : callTexts.ringNowButton}
          </button>
        ) : null}
        {showAccept ? (
          <button type="button" className="primary-button" disabled={busy === "accept"} onClick={() => void controller?.accept()} data-testid="one-to-one-call-accept">
            {busy === "accept" ? callTexts.acceptingCall : callTexts.acceptButton}
          </button>
        ) : null}
        {showStartMedia ? (
          <button type="button" className="primary-button" disabled={busy === "media"} onClick={() => void controller?.startMedia()} data-testid="one-to-one-call-start-media">
            {busy === "media" ? callTexts.startingMedia : capabilities.video ? callTexts.startMediaButton : callTexts.startAudioButton}
          </button>
        ) : null}
        <button type="button" className="secondary-button" disabled={!(state.mediaConnected && capabilities.audio)} onClick={() => controller?.toggleMicrophone()}>
          {state.microphoneOn ? <MicOff size={16} aria-hidden="true" /> : <Mic size={16} aria-hidden="true" />}
          {state.microphoneOn ? callTexts.muteMicButton : callTexts.unmuteMicButton}
        </button>
        <button type="button" className="secondary-button" disabled={!(state.mediaConnected && capabilities.video)} onClick={() => controller?.toggleCamera()}>
          {state.cameraOn ? <VideoOff size={16} aria-hidden="true" /> : <Video size={16} aria-hidden="true" />}
          {state.cameraOn ? callTexts.cameraOffButton : callTexts.cameraOnButton}
        </button>
        <button type="button" className="secondary-button call-stage__end" disabled={!endEnabled} onClick={() => void controller?.end()} data-testid="one-to-one-call-end">
          <PhoneOff size={16} aria-hidden="true" />
          {busy === "decline" || busy === "end" ? callTexts.saving : callTexts.endButton}
        </button>
      </div>
      <footer className="call-stage__footer">
        <span>{state.kitReady ? callTexts.runtimeReady : callTexts.runtimeLoading}</span>
        <span>{online > 0 ? callText("onlineParticipants", { count: online }) : callTexts.noPeerYet}</span>
        {codec ? <span>{callText("codecReady", { codec })}</span> : null}
      </footer>
      {state.error ? (
        <p className="call-stage__error" role="alert" data-testid="one-to-one-call-error">
          {kitFailureText(state.error, t)}
        </p>
      ) : null}
      {state.billingWarning ? (
        <p className="call-stage__warning" role="status" aria-live="polite" data-testid="one-to-one-call-billing-warning">
          {state.billingWarning}
        </p>
      ) : null}
      {showStartMedia ? <p className="call-stage__hint">{callTexts.mediaPermissionHint}</p> : null}
      {showStartMedia && mediaUnavailable ? (
        <p className="call-stage__hint" data-testid="one-to-one-call-media-unavailable">
          {kitFailureText(kitMediaUnavailableText, t)}
        </p>
      ) : null}
    </section>
  );
}
