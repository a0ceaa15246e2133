// The calendar area of a workspace: one week of events, meetings, due tasks and team-calendar entries,
// the event form, the team-calendar connection for managers and the export of a year.
import { ArrowLeft, ArrowRight, Download } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { retryWhenBack } from "../chat/polling";
import { useLocalDay } from "../ui/useLocalDay";
import { useLocale, type Translate } from "../i18n/locale";
import { failureText, invoke } from "../shell/shell";
import { workspacePath } from "../workspace/ids";
import { useRetryRequestIds } from "../workspace/requestIds";
import type { HttpMethod } from "../workspace/types";
import { useWorkspaces } from "../workspace/WorkspaceProvider";
import {
  addCalendarDays,
  calendarBase,
  emptyEventFields,
  eventCommand,
  exportRange,
  fieldsOfOccurrence,
  readCalendarWeek,
  startOfCalendarWeek,
  calendarDateOf,
  localMidnight,
  weekPath,
  type CalendarEventFields,
  type CalendarOccurrence,
  type CalendarWeek,
  type ConnectorMode,
} from "./model";
import "./calendar.css";

type Busy = "" | "load" | "save" | "delete" | "connector" | "export";

function sourceLabel(source: string, t: Translate): string {
  if (source === "wiki") return "Dorvi Wiki";
  if (source === "meeting") return t("Workspace-Meeting", "Workspace meeting", "Reunión del workspace");
  if (source === "task") return t("Fällige Aufgabe", "Task due", "Tarea pendiente");
  return "Quorin Workspace";
}

export function WorkspaceCalendar() {
  const { t, languageTag } = useLocale();
  const { activeWorkspace, workspaceRequest } = useWorkspaces();
  const workspaceId = activeWorkspace?.workspaceId ?? "";
  const manager = activeWorkspace?.role === "owner" || activeWorkspace?.role === "admin";
  // The shown week is kept as a calendar date: after a change of time zone its range is that zone's.
  const [weekDate, setWeekDate] = useState(() => calendarDateOf(startOfCalendarWeek(new Date())));
  const localDay = useLocalDay();
  // localDay names the zone too: a new zone gives the same date another instant.
  const weekStart = useMemo(() => localMidnight(weekDate), [weekDate, localDay]);
  const stepWeek = (days: number) => setWeekDate((date) => calendarDateOf(addCalendarDays(localMidnight(date), days)));
  const [week, setWeek] = useState<CalendarWeek | null>(null);
  const [edited, setEdited] = useState<CalendarOccurrence | null>(null);
  const [fields, setFields] = useState<CalendarEventFields>(() => emptyEventFields());
  const [busy, setBusy] = useState<Busy>("");
  const [errorText, setErrorText] = useState("");
  // The week's last read failed: it is read again when the window comes back.
  const [loadFailed, setLoadFailed] = useState(false);
  const generation = useRef(0);
  const currentWorkspace = useRef(workspaceId);
  const shownWeek = useRef(weekStart);
  shownWeek.current = weekStart;
  const request = useRef(workspaceRequest);
  const changeIds = useRetryRequestIds();
  request.current = workspaceRequest;

  const base = calendarBase(workspacePath(workspaceId));
  const sameWorkspace = (id: string) => currentWorkspace.current === id;

  const resetForm = useCallback(() => {
    setEdited(null);
    setFields(emptyEventFields());
  }, []);

  const load = useCallback((id: string) => {
    if (!id) return;
    const number = ++generation.current;
    const wanted = () => currentWorkspace.current === id && generation.current === number;
    setBusy("load");
    setErrorText("");
    request.current("GET", weekPath(calendarBase(workspacePath(id)), shownWeek.current)).then(
      (answer) => {
        if (!wanted()) return;
        setWeek(readCalendarWeek(answer));
        setLoadFailed(false);
        setBusy("");
      },
      (failure) => {
        if (!wanted()) return;
        setErrorText(failureText(failure));
        setLoadFailed(true);
        setBusy("");
      },
    );
  }, []);

  // Another workspace starts with nothing loaded and an empty form; the shown week stays.
  useEffect(() => {
    currentWorkspace.current = workspaceId;
    generation.current += 1;
    setWeek(null);
    setErrorText("");
    setLoadFailed(false);
    setBusy("");
    resetForm();
  }, [workspaceId, resetForm]);

  const weekKey = weekStart.getTime();
  useEffect(() => {
    load(workspaceId);
  }, [workspaceId, weekKey, load]);

  useEffect(() => (loadFailed ? retryWhenBack(() => load(workspaceId)) : undefined), [loadFailed, workspaceId, load]);

  /** Runs a change; on success the form is reset (when asked) and the week loaded again. */
  const change = (kind: Busy, run: () => Promise<unknown>, options: { clearError: boolean; reset: boolean }) => {
    const id = workspaceId;
    if (!id) return;
    generation.current += 1;
    setBusy(kind);
    if (options.clearError) setErrorText("");
    let running: Promise<unknown>;
    try {
      running = run();
    } catch (error) {
      running = Promise.reject(error);
    }
    running.then(
      () => {
        if (!sameWorkspace(id)) return;
        if (options.reset) resetForm();
        load(id);
      },
      (failure) => {
        if (!sameWorkspace(id)) return;
        setErrorText(failureText(failure));
        setBusy("");
      },
    );
  };

  // A change retried after a lost answer repeats its request id; an edited one draws a new id.
  const sendChange = (method: HttpMethod, path: string, body: object) => changeIds.request(request.current, method, path, { ...body });

  const save = (event: FormEvent) => {
    event.preventDefault();
    const occurrence = edited;
    change(
      "save",
      () => {
        const body = eventCommand(fields, occurrence, "");
        const [method, path]: [HttpMethod, string] = occurrence ? ["PUT", `${base}/events/${encodeURIComponent(occurrence.eventId)}`] : ["POST", `${base}/events`];
        return sendChange(method, path, body);
      },
      { clearError: true, reset: true },
    );
  };

  const remove = () => {
    const occurrence = edited;
    if (!occurrence) return;
    const body = { startsAtUtc: occurrence.seriesStartsAtUtc, expectedVersion: occurrence.version };
    change("delete", () => sendChange("DELETE", `${base}/events/${encodeURIComponent(occurrence.eventId)}`, body), {
      clearError: false,
      reset: true,
    });
  };

  const changeMode = (mode: ConnectorMode) => {
    if (!week) return;
    const body = { mode, expectedVersion: week.connector.version };
    change("connector", () => sendChange("PUT", `${base}/connector`, body), { clearError: false, reset: false });
  };

  const exportYear = () => {
    const id = workspaceId;
    if (!id) return;
    setBusy("export");
    setErrorText("");
    invoke("quorin_workspace_open_full_calendar", { workspaceId: id, ...exportRange(weekStart) }).then(
      () => {
        if (sameWorkspace(id)) setBusy("");
      },
      (failure) => {
        if (!sameWorkspace(id)) return;
        setErrorText(failureText(failure));
        setBusy("");
      },
    );
  };

  const open = (occurrence: CalendarOccurrence) => {
    if (!occurrence.canEdit) return;
    setEdited(occurrence);
    setFields(fieldsOfOccurrence(occurrence));
  };
  const update = (part: Partial<CalendarEventFields>) => setFields((current) => ({ ...current, ...part }));

  const dayFormat = new Intl.DateTimeFormat(languageTag, { dateStyle: "medium" });
  const startFormat = new Intl.DateTimeFormat(languageTag, { weekday: "short", day: "2-digit", month: "short", hour: "2-digit", minute: "2-digit" });
  const formatStart = (value: string) => {
    const date = new Date(value);
    return Number.isFinite(date.getTime()) ? startFormat.format(date) : value;
  };
  const lastDay = new Date(addCalendarDays(weekStart, 7).getTime() - 1);
  const connector = week?.connector;
  const chooseTarget = connector?.mode === "bidirectional" && manager && !edited;

  return (
    <div className="workspace-dashboard workspace-calendar" aria-busy={busy !== ""} data-busy={busy || undefined}>
      <section className="workspace-panel">
        <div className="workspace-section-title">
          <h2>{t("Workspace-Kalender", "Workspace calendar", "Calendario del workspace")}</h2>
          <span className="workspace-calendar-range">
            {dayFormat.format(weekStart)} – {dayFormat.format(lastDay)}
          </span>
        </div>
        <div className="workspace-toolbar">
          <button
            type="button"
            className="icon-button"
            aria-label={t("Vorherige Woche", "Previous week", "Semana anterior")}
            title={t("Vorherige Woche", "Previous week", "Semana anterior")}
            onClick={() => stepWeek(-7)}
          >
            <ArrowLeft size={16} aria-hidden="true" />
          </button>
          <button type="button" className="secondary-button" onClick={() => setWeekDate(calendarDateOf(startOfCalendarWeek(new Date())))}>
            {t("Heute", "Today", "Hoy")}
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={t("Nächste Woche", "Next week", "Semana siguiente")}
            title={t("Nächste Woche", "Next week", "Semana siguiente")}
            onClick={() => stepWeek(7)}
          >
            <ArrowRight size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="secondary-button workspace-calendar-export"
            disabled={busy !== ""}
            title={t("Ein Jahr ab dieser Woche exportieren", "Export a year from this week", "Exportar un año desde esta semana")}
            onClick={exportYear}
          >
            <Download size={15} aria-hidden="true" /> .ics
          </button>
        </div>
      </section>

      {connector?.available ? (
        <div className="workspace-notice">
          <span>
            <strong>{connector.displayName}</strong> · {connector.health}
          </span>
          {manager ? (
            <label>
              {t("Teamkalender-Verbindung", "Team calendar connection", "Conexión del calendario del equipo")}
              <select value={connector.mode} disabled={busy === "connector"} onChange={(event) => changeMode(event.target.value as ConnectorMode)}>
                <option value="disabled">{t("Aus", "Off", "Desactivada")}</option>
                <option value="readOnly">{t("Nur lesen", "Read only", "Solo lectura")}</option>
                <option value="bidirectional">{t("Bearbeiten", "Edit", "Editar")}</option>
              </select>
            </label>
          ) : null}
        </div>
      ) : null}

      {errorText ? (
        <p className="workspace-error" role="alert">
          {errorText}
        </p>
      ) : null}

      {week && week.items.length === 0 ? (
        <div className="workspace-empty">
          <strong>{t("Keine Termine", "No events", "Sin citas")}</strong>
          <p>{t("Diese Woche ist noch frei.", "This week is still free.", "Esta semana todavía está libre.")}</p>
        </div>
      ) : week ? (
        <div className="workspace-card-grid">
          {week.items.map((occurrence, index) => (
            <button
              type="button"
              key={occurrence.occurrenceId || index}
              className={`workspace-card${edited && edited.occurrenceId === occurrence.occurrenceId ? " is-edited" : ""}`}
              data-source={occurrence.source}
              disabled={!occurrence.canEdit}
              onClick={() => open(occurrence)}
            >
              <span className="workspace-calendar-source">{sourceLabel(occurrence.source, t)}</span>
              <strong>{occurrence.title}</strong>
              <span>{formatStart(occurrence.startsAtUtc)}</span>
              {occurrence.location ? <span>{occurrence.location}</span> : null}
            </button>
          ))}
        </div>
      ) : null}

      <form className="workspace-panel workspace-form" onSubmit={save}>
        <h2>{edited ? t("Termin bearbeiten", "Edit event", "Editar cita") : t("Termin anlegen", "Create event", "Crear cita")}</h2>
        <p>{t("Für Workspace oder Teamkalender", "For the workspace or the team calendar", "Para el workspace o el calendario del equipo")}</p>
        <label>
          {t("Titel", "Title", "Título")}
          <input required maxLength={200} value={fields.title} onChange={(event) => update({ title: event.target.value })} />
        </label>
        <label>
          {t("Ort oder Link", "Place or link", "Lugar o enlace")}
          <input maxLength={240} value={fields.location} onChange={(event) => update({ location: event.target.value })} />
        </label>
        <label>
          {t("Beschreibung", "Description", "Descripción")}
          <textarea maxLength={2000} rows={3} value={fields.description} onChange={(event) => update({ description: event.target.value })} />
        </label>
        <div className="workspace-calendar-times">
          <label>
            {t("Beginn", "Start", "Inicio")}
            <input type="datetime-local" required value={fields.start} onChange={(event) => update({ start: event.target.value })} />
          </label>
          <label>
            {t("Ende", "End", "Fin")}
            <input type="datetime-local" required value={fields.end} onChange={(event) => update({ end: event.target.value })} />
          </label>
        </div>
        <label className="workspace-calendar-check">
          <input type="checkbox" checked={fields.allDay} onChange={(event) => update({ allDay: event.target.checked })} />
          {t("Ganztägig", "All day", "Todo el día")}
        </label>
        {chooseTarget ? (
          <label>
            {t("Zielkalender", "Target calendar", "Calendario de destino")}
            <select value={fields.target} onChange={(event) => update({ target: event.target.value === "wiki" ? "wiki" : "workspace" })}>
              <option value="workspace">Quorin Workspace</option>
              <option value="wiki">{t("Dorvi Wiki Teamkalender", "Dorvi Wiki team calendar", "Calendario del equipo de Dorvi Wiki")}</option>
            </select>
          </label>
        ) : null}
        <div className="workspace-toolbar">
          <button type="submit" className="primary-button" disabled={busy !== "" || fields.title.trim().length < 2}>
            {t("Speichern", "Save", "Guardar")}
          </button>
          {edited ? (
            <>
              <button type="button" className="secondary-button secondary-button--danger" disabled={busy !== ""} onClick={remove}>
                {t("Löschen", "Delete", "Eliminar")}
              </button>
              <button type="button" className="secondary-button" onClick={resetForm}>
                {t("Abbrechen", "Cancel", "Cancelar")}
              </button>
            </>
          ) : null}
        </div>
      </form>
    </div>
  );
}
