// The pieces of the meetings area: command bar, month picker, recurrence editor and overview.
import { useEffect, useId, useState, type ReactNode } from "react";
import { pickText } from "../i18n/locale";
import type { MeetingParticipant, MeetingRecord, MeetingRecurrence, MeetingResponse } from "./model";
import { isMeetingJoinable, isMeetingMonth, meetingMonthKey, shiftMonth } from "./model";

export const firstMonth = "1900-01";
export const lastMonth = "9998-12";

function tr(locale: string, de: string, en: string, es: string): string {
  return pickText(locale, de, en, es);
}

function twoDigitTime(value: string, locale: string): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return date.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
}

export interface MeetingCommandBarProps {
  children: (close: () => void) => ReactNode;
  locale: string;
  busy: boolean;
  onStartNow: () => void;
  channelName?: string | null;
  canCreate: boolean;
}

export function MeetingCommandBar({ children, locale, busy, onStartNow, channelName, canCreate }: MeetingCommandBarProps) {
  const [open, setOpen] = useState(false);
  const titleId = useId();
  const close = () => setOpen(false);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !busy) setOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, busy]);

  return (
    <div className="quorin-meeting-commands">
      {channelName ? <span className="quorin-meeting-channel"># {channelName}</span> : null}
      {canCreate ? (
        <>
          <button type="button" className="quorin-meeting-primary" disabled={busy} onClick={onStartNow}>
            {tr(locale, "Jetzt starten", "Start now", "Iniciar ahora")}
          </button>
          <button type="button" disabled={busy} onClick={() => setOpen(true)}>
            {tr(locale, "Termin planen", "Schedule meeting", "Programar reunión")}
          </button>
        </>
      ) : null}
      {open ? (
        <div className="quorin-modal-backdrop">
          <div className="quorin-modal quorin-meeting-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
            <header className="quorin-modal__header">
              <h2 id={titleId}>{tr(locale, "Termin planen", "Schedule meeting", "Programar reunión")}</h2>
              <button type="button" disabled={busy} onClick={close}>
                {tr(locale, "Schließen", "Close", "Cerrar")}
              </button>
            </header>
            {children(close)}
          </div>
        </div>
      ) : null}
    </div>
  );
}

export interface MeetingMonthPickerProps {
  value: string;
  onChange: (key: string) => void;
  locale: string;
  disabled: boolean;
}

export function MeetingMonthPicker({ value, onChange, locale, disabled }: MeetingMonthPickerProps) {
  const [draft, setDraft] = useState(value);
  useEffect(() => setDraft(value), [value]);
  const current = meetingMonthKey();
  return (
    <div className="quorin-meeting-period">
      <button type="button" disabled={disabled || value <= firstMonth} onClick={() => onChange(shiftMonth(value, -1))}>
        {tr(locale, "Vorheriger Monat", "Previous month", "Mes anterior")}
      </button>
      <label>
        {tr(locale, "Zeitraum", "Period", "Periodo")}
        <input
          type="month"
          min={firstMonth}
          max={lastMonth}
          value={draft}
          disabled={disabled}
          onChange={(event) => {
            const next = event.target.value;
            setDraft(next);
            if (isMeetingMonth(next) && next !== value) onChange(next);
          }}
        />
      </label>
      <button type="button" disabled={disabled || value >= lastMonth} onClick={() => onChange(shiftMonth(value, 1))}>
        {tr(locale, "Nächster Monat", "Next month", "Mes siguiente")}
      </button>
      <button type="button" disabled={disabled || value === current} onClick={() => onChange(current)}>
        {tr(locale, "Dieser Monat", "This month", "Este mes")}
      </button>
    </div>
  );
}

export interface MeetingRecurrenceEditorProps {
  value: MeetingRecurrence | null;
  onChange: (value: MeetingRecurrence | null) => void;
  locale: string;
}

function systemTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
}

export function MeetingRecurrenceEditor({ value, onChange, locale }: MeetingRecurrenceEditorProps) {
  const [kept, setKept] = useState<MeetingRecurrence | null>(value);
  useEffect(() => {
    if (value) setKept(value);
  }, [value]);
  const choose = (frequency: string) => {
    if (!frequency) return onChange(null);
    const base = value ?? kept;
    onChange({
      frequency: frequency as MeetingRecurrence["frequency"],
      interval: base?.interval ?? 1,
      count: base?.count ?? 4,
      timeZone: base?.timeZone ?? systemTimeZone(),
    });
  };
  const number = (key: "interval" | "count", text: string) => {
    if (value) onChange({ ...value, [key]: Number(text) });
  };
  return (
    <div className="quorin-meeting-recurrence">
      <label>
        {tr(locale, "Wiederholung", "Repeat", "Repetición")}
        <select value={value?.frequency ?? ""} onChange={(event) => choose(event.target.value)}>
          <option value="">{tr(locale, "Einmalig", "Once", "Una vez")}</option>
          <option value="daily">{tr(locale, "Täglich", "Daily", "Diario")}</option>
          <option value="weekly">{tr(locale, "Wöchentlich", "Weekly", "Semanal")}</option>
          <option value="monthly">{tr(locale, "Monatlich", "Monthly", "Mensual")}</option>
        </select>
      </label>
      {value ? (
        <>
          <label>
            {tr(locale, "Intervall", "Interval", "Intervalo")}
            <input type="number" required min={1} max={12} value={value.interval} onChange={(e) => number("interval", e.target.value)} />
          </label>
          <label>
            {tr(locale, "Anzahl Termine (2–24)", "Number of occurrences (2–24)", "Número de citas (2–24)")}
            <input type="number" required min={2} max={24} value={value.count} onChange={(e) => number("count", e.target.value)} />
          </label>
          <p>
            {value.timeZone} ·{" "}
            {tr(
              locale,
              "Viele Einladungen können die maximale Serienlänge reduzieren. Channel-Mitglieder können auch ohne Einladung beitreten.",
              "Many invitations can reduce the maximum series length. Channel members can join without an invitation.",
              "Muchas invitaciones pueden reducir la longitud máxima de la serie. Los miembros del canal pueden unirse sin invitación.",
            )}
          </p>
        </>
      ) : null}
    </div>
  );
}

export interface MeetingOverviewProps {
  meetings: MeetingRecord[];
  participants: Record<string, MeetingParticipant[]>;
  memberName: (membershipId: string) => string;
  channelName: (channelId: string) => string | null;
  locale: string;
  busy: boolean;
  highlightedMeetingId?: string | null;
  currentMembershipId: string;
  canRespond: (meeting: MeetingRecord) => boolean;
  respond: (meeting: MeetingRecord, response: MeetingResponse) => void;
  join: (meeting: MeetingRecord) => void;
  renderDetails: (meeting: MeetingRecord) => ReactNode;
  canManage: (meeting: MeetingRecord) => boolean;
  end: (meeting: MeetingRecord) => void;
  remove: (meeting: MeetingRecord) => void;
  selectedMeetingId: string | null;
  onSelectionChange: (meetingId: string | null) => void;
}

function initials(label: string, locale: string): string {
  return label
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => Array.from(word)[0] ?? "")
    .join("")
    .toLocaleUpperCase(locale);
}

const byStart = (a: MeetingRecord, b: MeetingRecord) => Date.parse(a.startsAtUtc) - Date.parse(b.startsAtUtc);

export function MeetingOverview(props: MeetingOverviewProps) {
  const { meetings, locale, busy, selectedMeetingId, onSelectionChange } = props;
  const groups: [string, MeetingRecord[]][] = [
    [tr(locale, "Aktuelle Meetings", "Current meetings", "Reuniones actuales"), meetings.filter((m) => m.status === "live")],
    [tr(locale, "Anstehend", "Upcoming", "Próximas"), meetings.filter((m) => m.status === "scheduled").sort(byStart)],
    [
      tr(locale, "Vergangene Meetings", "Past meetings", "Reuniones pasadas"),
      meetings.filter((m) => m.status === "ended" || m.status === "cancelled").sort((a, b) => byStart(b, a)),
    ],
  ];
  const selected = meetings.find((m) => m.meetingId === selectedMeetingId) ?? null;

  return (
    <div className={`quorin-meeting-overview${selected ? " has-details" : ""}`}>
      <div className="quorin-meeting-groups">
        {meetings.length === 0 ? (
          <p className="quorin-meeting-empty" role="status">
            {busy
              ? tr(locale, "Meetings werden geladen …", "Loading meetings …", "Cargando reuniones …")
              : tr(locale, "Noch keine Meetings", "No meetings yet", "Todavía no hay reuniones")}
          </p>
        ) : null}
        {groups.map(([label, list]) =>
          list.length ? (
            <section className="quorin-meeting-group" key={label} aria-label={label}>
              <h2>
                {label} <span>{list.length}</span>
              </h2>
              {list.map((meeting) => (
                <MeetingSummary key={meeting.meetingId} {...props} meeting={meeting} />
              ))}
            </section>
          ) : null,
        )}
      </div>
      {selected ? (
        <aside className="quorin-meeting-inspector" aria-label={tr(locale, "Meeting-Details", "Meeting details", "Detalles de la reunión")}>
          <header>
            <h2>{tr(locale, "Meeting-Details", "Meeting details", "Detalles de la reunión")}</h2>
            <button type="button" onClick={() => onSelectionChange(null)}>
              {tr(locale, "Details schließen", "Close details", "Cerrar detalles")}
            </button>
          </header>
          {props.renderDetails(selected)}
        </aside>
      ) : null}
    </div>
  );
}

function MeetingSummary(props: MeetingOverviewProps & { meeting: MeetingRecord }) {
  const { meeting, locale, busy, participants, memberName, currentMembershipId } = props;
  const live = meeting.status === "live";
  const rows = participants[meeting.meetingId];
  const own = rows?.find((row) => row.membershipId === currentMembershipId);
  const start = new Date(meeting.startsAtUtc);
  const channel = meeting.channelId ? props.channelName(meeting.channelId) : null;
  const attending = rows?.filter((row) => row.response !== "declined") ?? [];
  const title = meeting.title;
  return (
    <article
      id={`workspace-meeting-${meeting.meetingId}`}
      className={`quorin-meeting-summary${live ? " is-live" : ""}${props.selectedMeetingId === meeting.meetingId ? " is-selected" : ""}`}
    >
      {!live && !Number.isNaN(start.getTime()) ? (
        <div className="quorin-meeting-date">
          <span>{start.toLocaleDateString(locale, { month: "short" })}</span>
          <strong>{start.getDate()}</strong>
          <span>{start.toLocaleDateString(locale, { weekday: "short" })}</span>
        </div>
      ) : null}
      <div className="quorin-meeting-summary-body">
        {live ? <span className="quorin-meeting-live">● Live</span> : null}
        <button type="button" className="quorin-meeting-title" onClick={() => props.onSelectionChange(meeting.meetingId)}>
          {title}
        </button>
        <p>
          {live
            ? `${tr(locale, "Seit", "Since", "Desde")} ${twoDigitTime(meeting.startsAtUtc, locale)} · ${tr(locale, "Organisiert von", "Organised by", "Organizado por")} ${memberName(meeting.organizerMembershipId)}`
            : `${twoDigitTime(meeting.startsAtUtc, locale)} – ${twoDigitTime(meeting.endsAtUtc, locale)}`}
        </p>
        {channel !== null ? <p># {channel}</p> : null}
        {live && rows ? (
          <div className="quorin-meeting-people">
            <span className="quorin-meeting-avatars">
              {attending.slice(0, 3).map((row) => {
                const label = memberName(row.membershipId);
                return (
                  <span key={row.membershipId} title={label}>
                    {initials(label, locale)}
                  </span>
                );
              })}
              {attending.length > 3 ? <span>+{attending.length - 3}</span> : null}
            </span>
            <span>
              {attending.length} {tr(locale, "Teilnehmende", "participants", "participantes")}
            </span>
          </div>
        ) : null}
        {live && !rows ? (
          <button type="button" onClick={() => props.onSelectionChange(meeting.meetingId)}>
            {tr(locale, "Teilnehmende ansehen", "View participants", "Ver participantes")}
          </button>
        ) : null}
        {meeting.status === "ended" ? <span>{tr(locale, "Beendet", "Ended", "Finalizada")}</span> : null}
        {meeting.status === "cancelled" ? <span>{tr(locale, "Storniert", "Cancelled", "Cancelada")}</span> : null}
      </div>
      {isMeetingJoinable(meeting) && own?.response !== "declined" ? (
        <button type="button" className="quorin-meeting-join" disabled={busy} onClick={() => props.join(meeting)}>
          {tr(locale, "Beitreten", "Join", "Unirse")}
        </button>
      ) : null}
      {props.canManage(meeting) ? (
        <div className="quorin-meeting-management">
          {live ? (
            <button type="button" disabled={busy} onClick={() => props.end(meeting)}>
              {tr(locale, "Beenden", "End", "Finalizar")}
            </button>
          ) : null}
          <button type="button" disabled={busy} onClick={() => props.remove(meeting)}>
            {tr(locale, "Löschen", "Delete", "Eliminar")}
          </button>
        </div>
      ) : null}
      {rows && props.canRespond(meeting) && (live || meeting.status === "scheduled") ? (
        <label className="quorin-meeting-response">
          <select
            aria-label={`${tr(locale, "Teilnahme", "Attendance", "Asistencia")}: ${title}`}
            value={own?.response ?? "pending"}
            disabled={busy}
            onChange={(event) => props.respond(meeting, event.target.value as MeetingResponse)}
          >
            <option value="pending" disabled>
              {tr(locale, "Antworten", "Respond", "Responder")}
            </option>
            <option value="accepted">{tr(locale, "Zugesagt", "Accepted", "Aceptada")}</option>
            <option value="tentative">{tr(locale, "Vielleicht", "Maybe", "Quizás")}</option>
            <option value="declined">{tr(locale, "Abgesagt", "Declined", "Rechazada")}</option>
          </select>
        </label>
      ) : null}
    </article>
  );
}
