// The details panel of the selected meeting: participants, lobby, live controls, breakout rooms, recordings.
import { X } from "lucide-react";
import { useState } from "react";
import { useLocale, type Translate } from "../i18n/locale";
import type { MeetingOperations } from "./operations";
import type {
  AdmissionStatus,
  BreakoutRoom,
  MeetingParticipant,
  MeetingRecord,
  MeetingRecording,
  MeetingResponse,
  MeetingRole,
  MeetingStatus,
  RecordingStatus,
} from "./model";
import { isMeetingJoinable } from "./model";

export function statusLabel(status: MeetingStatus, t: Translate): string {
  switch (status) {
    case "scheduled":
      return t("Geplant", "Scheduled", "Programada");
    case "live":
      return t("Live", "Live", "En directo");
    case "ended":
      return t("Beendet", "Ended", "Finalizada");
    default:
      return t("Storniert", "Cancelled", "Cancelada");
  }
}

function roleLabel(role: MeetingRole, t: Translate): string {
  if (role === "organizer") return t("Organisator", "Organiser", "Organizador");
  if (role === "presenter") return t("Präsentator", "Presenter", "Presentador");
  return t("Teilnehmer", "Attendee", "Participante");
}

function responseLabel(response: MeetingResponse, t: Translate): string {
  if (response === "accepted") return t("Zugesagt", "Accepted", "Aceptada");
  if (response === "declined") return t("Abgesagt", "Declined", "Rechazada");
  if (response === "tentative") return t("Vielleicht", "Maybe", "Quizás");
  return t("Offen", "Open", "Pendiente");
}

function admissionLabel(status: AdmissionStatus | null | undefined, t: Translate): string {
  if (status === "waiting") return t("Wartet", "Waiting", "Esperando");
  if (status === "admitted") return t("Zugelassen", "Admitted", "Admitido");
  if (status === "rejected") return t("Abgelehnt", "Rejected", "Rechazado");
  return t("Kein Warteraum", "No lobby", "Sin sala de espera");
}

function roomLabel(status: BreakoutRoom["status"], t: Translate): string {
  if (status === "draft") return t("Entwurf", "Draft", "Borrador");
  if (status === "open") return t("Offen", "Open", "Abierta");
  return t("Geschlossen", "Closed", "Cerrada");
}

export function recordingLabel(status: RecordingStatus, t: Translate): string {
  switch (status) {
    case "starting":
      return t("Aufzeichnung startet", "Recording is starting", "La grabación se está iniciando");
    case "recording":
      return t("Aufzeichnung läuft", "Recording in progress", "Grabación en curso");
    case "processing":
      return t("Aufzeichnung wird verarbeitet", "Recording is processing", "La grabación se está procesando");
    case "available":
      return t("Aufzeichnung verfügbar", "Recording available", "Grabación disponible");
    case "failed":
      return t("Aufzeichnung fehlgeschlagen", "Recording failed", "La grabación falló");
    default:
      return t("Aufzeichnung gelöscht", "Recording deleted", "Grabación eliminada");
  }
}

export function activeRecording(recordings: readonly MeetingRecording[]): MeetingRecording | undefined {
  return recordings.find((r) => r.status === "starting" || r.status === "recording");
}

export interface MeetingDetailsProps {
  meeting: MeetingRecord;
  ops: MeetingOperations;
}

export function MeetingDetails({ meeting, ops }: MeetingDetailsProps) {
  const { t, languageTag } = useLocale();
  const [invitee, setInvitee] = useState("");
  const id = meeting.meetingId;
  const { month, membershipId, busy } = ops;
  const participants = month.participants[id];
  const breakouts = month.breakouts[id];
  const recordings = month.recordings[id] ?? [];

  if (month.detailsError != null) return <p role="alert">{String(month.detailsError)}</p>;
  if (!participants || !breakouts)
    return <p role="status">{t("Meeting-Details werden geladen …", "Loading meeting details …", "Cargando detalles de la reunión …")}</p>;

  const manage = ops.canManage(meeting);
  const finished = meeting.status === "ended" || meeting.status === "cancelled";
  const live = meeting.status === "live";
  const own = participants.find((p) => p.membershipId === membershipId);
  const recording = activeRecording(recordings);
  const inRoom = ops.authority?.meetingId === id;
  const ownAssignment = breakouts.assignments.find((a) => a.membershipId === membershipId);
  const openRooms = breakouts.rooms.filter((r) => r.status !== "closed");
  const start = new Date(meeting.startsAtUtc);
  const end = new Date(meeting.endsAtUtc);
  const members = ops.members.filter(
    (m) => m.status === "active" && !participants.some((p) => p.membershipId === m.membershipId),
  );
  const draft = ops.breakoutDrafts[id] ?? "";

  return (
    <div className="workspace-card">
      <header className="quorin-meeting-details-header">
        <h3>{meeting.title}</h3>
        <p>
          {start.toLocaleString(languageTag, { dateStyle: "medium", timeStyle: "short" })} –{" "}
          {end.toLocaleTimeString(languageTag, { hour: "2-digit", minute: "2-digit" })}
        </p>
        {recording ? <span className="workspace-recording-indicator">{t("Aufzeichnung läuft", "Recording in progress", "Grabación en curso")}</span> : null}
        <span className="quorin-meeting-status" data-status={meeting.status}>
          {statusLabel(meeting.status, t)}
        </span>
      </header>
      {meeting.description ? <p>{meeting.description}</p> : null}
      <ul className="workspace-meeting-chips" aria-label={t("Teilnehmer", "Participants", "Participantes")}>
        {participants.map((p: MeetingParticipant) => {
          const label = ops.memberName(p.membershipId);
          const admit = manage && p.admissionStatus === "waiting";
          // The organizer stays, and the user leaves a meeting by answering it, not by removing themselves.
          const removable = manage && p.role !== "organizer" && p.membershipId !== membershipId;
          const removeLabel = `${label} ${t("entfernen", "remove", "quitar")}`;
          return (
            <li key={p.membershipId}>
              <span className="workspace-meeting-chip-text">
                {p.handRaisedAtUtc ? <span aria-label={t("Hand gehoben", "Hand raised", "Mano levantada")}>✋ </span> : null}
                {label} · {roleLabel(p.role, t)} · {responseLabel(p.response, t)}
                {meeting.lobbyEnabled ? ` · ${admissionLabel(p.admissionStatus, t)}` : ""}
              </span>
              {admit || removable ? (
                <span className="workspace-meeting-chip-actions">
                  {admit ? (
                    <>
                      <button type="button" onClick={() => void ops.setAdmission(meeting, p.membershipId, "admitted")}>
                        {t("Zulassen", "Admit", "Admitir")}
                      </button>
                      <button type="button" onClick={() => void ops.setAdmission(meeting, p.membershipId, "rejected")}>
                        {t("Ablehnen", "Reject", "Rechazar")}
                      </button>
                    </>
                  ) : null}
                  {removable ? (
                    <button
                      type="button"
                      className="workspace-meeting-chip-remove"
                      aria-label={removeLabel}
                      title={removeLabel}
                      onClick={() => void ops.removeParticipant(meeting, p.membershipId)}
                    >
                      <X size={14} aria-hidden="true" />
                    </button>
                  ) : null}
                </span>
              ) : null}
            </li>
          );
        })}
      </ul>
      <div className="workspace-create-row quorin-meeting-actions">
        {manage && meeting.status === "scheduled" ? (
          <button type="button" onClick={() => void ops.lifecycle(meeting, "start")}>
            {t("Starten", "Start", "Iniciar")}
          </button>
        ) : null}
        {isMeetingJoinable(meeting) && own?.response !== "declined" ? (
          <button type="button" className="quorin-meeting-join" disabled={busy !== ""} onClick={() => void ops.join(meeting)}>
            {t("Beitreten", "Join", "Unirse")}
          </button>
        ) : null}
        {manage && live ? (
          <button type="button" onClick={() => void ops.lifecycle(meeting, "end")}>
            {t("Beenden", "End", "Finalizar")}
          </button>
        ) : null}
        {manage && meeting.status === "scheduled" ? (
          <button type="button" onClick={() => void ops.lifecycle(meeting, "cancel")}>
            {t("Stornieren", "Cancel meeting", "Cancelar")}
          </button>
        ) : null}
        {inRoom && live && own?.response !== "declined" ? (
          <button type="button" onClick={() => void ops.setHandRaised(meeting, !own?.handRaisedAtUtc)}>
            {own?.handRaisedAtUtc ? t("Hand senken", "Lower hand", "Bajar la mano") : t("Hand heben", "Raise hand", "Levantar la mano")}
          </button>
        ) : null}
        {inRoom && manage && live && !recording ? (
          <button type="button" onClick={() => void ops.startRecording(meeting)}>
            {t("Aufzeichnen", "Record", "Grabar")}
          </button>
        ) : null}
        {inRoom && manage && live && recording ? (
          <button type="button" onClick={() => void ops.stopRecording(meeting, recording)}>
            {t("Aufnahme stoppen", "Stop recording", "Detener grabación")}
          </button>
        ) : null}
        <button type="button" onClick={() => void ops.openCalendar(meeting)}>
          {t("Kalender", "Calendar", "Calendario")}
        </button>
      </div>
      {(manage || breakouts.rooms.length > 0) && !finished ? (
        <details open>
          <summary>{t("Breakout-Räume", "Breakout rooms", "Salas para grupos")}</summary>
          <div className="workspace-recording-list">
            {manage ? (
              <div className="workspace-create-row">
                <input
                  placeholder={t("Raumname", "Room name", "Nombre de la sala")}
                  aria-label={t("Raumname", "Room name", "Nombre de la sala")}
                  maxLength={80}
                  value={draft}
                  onChange={(event) => ops.setBreakoutDraft(id, event.target.value)}
                />
                <button type="button" disabled={draft.trim().length < 2} onClick={() => void ops.createBreakout(meeting)}>
                  {t("Anlegen", "Create", "Crear")}
                </button>
              </div>
            ) : null}
            {breakouts.rooms.map((room) => (
              <div key={room.breakoutRoomId}>
                <span>
                  {room.name} · {roomLabel(room.status, t)}
                </span>
                {room.status === "open" &&
                (manage || own?.role === "presenter" || ownAssignment?.breakoutRoomId === room.breakoutRoomId) ? (
                  <button type="button" onClick={() => void ops.enterBreakout(meeting, room)}>
                    {t("Betreten", "Enter", "Entrar")}
                  </button>
                ) : null}
                {manage && live && room.status === "draft" ? (
                  <button type="button" onClick={() => void ops.setBreakoutStatus(meeting, room, "open")}>
                    {t("Öffnen", "Open", "Abrir")}
                  </button>
                ) : null}
                {manage && room.status === "open" ? (
                  <button type="button" onClick={() => void ops.setBreakoutStatus(meeting, room, "closed")}>
                    {t("Schließen", "Close", "Cerrar")}
                  </button>
                ) : null}
              </div>
            ))}
            {manage && openRooms.length > 0
              ? participants
                  .filter((p) => p.role !== "organizer")
                  .map((p) => {
                    const label = ops.memberName(p.membershipId);
                    const current = breakouts.assignments.find((a) => a.membershipId === p.membershipId)?.breakoutRoomId ?? "";
                    return (
                      <label key={p.membershipId}>
                        {label}
                        <select
                          aria-label={label}
                          value={current}
                          onChange={(event) => void ops.assignBreakout(meeting, p.membershipId, event.target.value)}
                        >
                          <option value="">{t("Hauptraum", "Main room", "Sala principal")}</option>
                          {openRooms.map((room) => (
                            <option key={room.breakoutRoomId} value={room.breakoutRoomId}>
                              {room.name}
                            </option>
                          ))}
                        </select>
                      </label>
                    );
                  })
              : null}
          </div>
        </details>
      ) : null}
      {recordings.length > 0 ? (
        <ul className="workspace-recording-list" aria-label={t("Aufzeichnungen", "Recordings", "Grabaciones")}>
          {recordings.map((r) => (
            <li key={r.recordingId}>
              {recordingLabel(r.status, t)}
              {r.status === "available" ? (
                <button type="button" onClick={() => void ops.downloadRecording(meeting, r)}>
                  {t("Laden", "Download", "Descargar")}
                </button>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
      {manage && !finished ? (
        <select
          className="quorin-meeting-invite"
          aria-label={t("Weiteren Teilnehmer einladen", "Invite another participant", "Invitar a otro participante")}
          value={invitee}
          onChange={(event) => {
            const chosen = event.target.value;
            setInvitee("");
            if (chosen) void ops.invite(meeting, chosen);
          }}
        >
          <option value="">{t("Weiteren Teilnehmer einladen", "Invite another participant", "Invitar a otro participante")}</option>
          {members.map((m) => (
            <option key={m.membershipId} value={m.membershipId}>
              {ops.memberName(m.membershipId)}
            </option>
          ))}
        </select>
      ) : null}
    </div>
  );
}
