// The call stage's texts: German in every language of the user interface.
export const callTexts = {
  videoMode: "Videoanruf",
  audioMode: "Audioanruf",
  connectionIssue: "Verbindungsproblem",
  connectionLive: "Verbunden",
  connectionEnded: "Anruf beendet",
  waitingForUser: "Warte auf Gegenstelle",
  connectionReady: "Bereit",
  preparingCall: "Anruf wird vorbereitet",
  callAuthorizationExpired: "Die Anrufberechtigung ist abgelaufen.",
  callLaunchFailed: "Der Anruf konnte nicht gestartet werden.",
  billingHeartbeatWarning: "Die Abrechnung konnte vorübergehend nicht bestätigt werden.",
  stateChangeFailed: "Der Anrufstatus konnte nicht geändert werden.",
  mediaDeviceMissing: "Mikrofon oder Kamera ist nicht verfügbar.",
  socketOnline: "Call-Control verbunden",
  socketWaiting: "Call-Control verbindet",
  compactViewButton: "Kompakte Ansicht",
  largeViewButton: "Große Ansicht",
  localPreviewTitle: "Deine Vorschau",
  localAudioTitle: "Dein Mikrofon",
  cameraPlaceholder: "Kameravorschau wird vorbereitet",
  audioOnlyNotice: "Nur Audio",
  remoteTitle: "Gegenstelle",
  remotePlaceholder: "Video der Gegenstelle erscheint hier",
  saving: "Wird gespeichert …",
  ringNowButton: "Jetzt klingeln",
  acceptingCall: "Wird angenommen …",
  acceptButton: "Annehmen",
  startingMedia: "Medien werden gestartet …",
  startMediaButton: "Kamera starten",
  startAudioButton: "Audio starten",
  muteMicButton: "Mikrofon stummschalten",
  unmuteMicButton: "Mikrofon einschalten",
  cameraOffButton: "Kamera ausschalten",
  cameraOnButton: "Kamera einschalten",
  endButton: "Anruf beenden",
  runtimeReady: "Medienruntime bereit",
  runtimeLoading: "Medienruntime lädt",
  onlineParticipants: "{count} Teilnehmer online",
  noPeerYet: "Gegenstelle noch nicht verbunden",
  codecReady: "Codec: {codec}",
  mediaPermissionHint: "Beim Start fragt das Betriebssystem nach Kamera- und Mikrofonzugriff.",
} as const;

/** A stage text by key (an unknown key is shown as itself), the first occurrence of each placeholder filled. */
export function callText(key: string, values: Record<string, string | number> = {}): string {
  let text: string = (callTexts as Record<string, string>)[key] ?? key;
  for (const [name, value] of Object.entries(values)) text = text.replace(`{${name}}`, String(value));
  return text;
}
