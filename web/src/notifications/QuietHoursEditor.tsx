// Recurring quiet hours of the workspace's notifications: times, time zone and start days.
import { useMemo, useState, type FormEvent } from "react";
import { useLocale } from "../i18n/locale";
import { dayNames, type DayName, type QuietHoursRule } from "./workspaceNotifications";

const fallbackZones = ["Europe/Berlin", "Europe/London", "America/New_York", "America/Los_Angeles", "Asia/Tokyo", "Australia/Sydney"];

/** Every zone the runtime knows (or a short list), with "UTC" and the current choice, sorted. */
export function timeZoneChoices(current: string): string[] {
  let zones: string[] = [];
  try {
    const list = (Intl as unknown as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf?.("timeZone");
    zones = Array.isArray(list) && list.length > 0 ? list : fallbackZones;
  } catch {
    zones = fallbackZones;
  }
  return [...new Set([...zones, "UTC", ...(current ? [current] : [])])].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

function ownTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

export const minuteText = (minute: number) =>
  `${String(Math.floor(minute / 60)).padStart(2, "0")}:${String(minute % 60).padStart(2, "0")}`;

/** "HH:MM" as minutes after midnight, or null. */
export function parseMinuteText(text: string): number | null {
  const match = /^(\d{2}):(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  return hours < 24 && minutes < 60 ? hours * 60 + minutes : null;
}

// Monday first; 2024-01-01 was a Monday.
const displayDays: DayName[] = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"];
function shortDayName(day: DayName, languageTag: string): string {
  const offset = (dayNames.indexOf(day) + 6) % 7;
  return new Intl.DateTimeFormat(languageTag, { weekday: "short", timeZone: "UTC" }).format(Date.UTC(2024, 0, 1 + offset));
}

const isWholeMinute = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 1439;

/**
 * The editor's starting fields from a stored rule as the server sent it: a field that is missing or
 * malformed starts at the editor's default, so the rule can be seen and saved repaired.
 */
export function quietHoursFields(value: unknown): { enabled: boolean; timeZoneId: string; start: string; end: string; days: DayName[] } {
  const rule = value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  const zone = typeof rule?.timeZoneId === "string" && rule.timeZoneId.trim() !== "" ? rule.timeZoneId : ownTimeZone();
  const stored: unknown[] = Array.isArray(rule?.daysOfWeek) ? rule.daysOfWeek : [];
  const days = stored.filter((day, i): day is DayName => (dayNames as readonly unknown[]).includes(day) && stored.indexOf(day) === i);
  return {
    enabled: rule !== null,
    timeZoneId: zone,
    start: minuteText(isWholeMinute(rule?.startMinute) ? rule.startMinute : 1320),
    end: minuteText(isWholeMinute(rule?.endMinute) ? rule.endMinute : 420),
    days: days.length > 0 ? days : [...dayNames],
  };
}

export interface QuietHoursEditorProps {
  value: QuietHoursRule | null;
  busy: boolean;
  onSave: (rule: QuietHoursRule | null) => void;
  /** Any change the user makes in the editor. */
  onEdit?: () => void;
}

export function QuietHoursEditor({ value, busy, onSave, onEdit }: QuietHoursEditorProps) {
  const { t, languageTag } = useLocale();
  const [initial] = useState(() => quietHoursFields(value));
  const [enabled, setEnabled] = useState(initial.enabled);
  const [timeZoneId, setTimeZoneId] = useState(initial.timeZoneId);
  const [start, setStart] = useState(initial.start);
  const [end, setEnd] = useState(initial.end);
  const [days, setDays] = useState<DayName[]>(initial.days);
  const zones = useMemo(() => timeZoneChoices(timeZoneId), [timeZoneId]);

  const startMinute = parseMinuteText(start);
  const endMinute = parseMinuteText(end);
  const valid =
    !enabled || (startMinute !== null && endMinute !== null && startMinute !== endMinute && days.length > 0 && timeZoneId.trim() !== "");
  const result = (): QuietHoursRule | null =>
    enabled ? { timeZoneId, startMinute: startMinute as number, endMinute: endMinute as number, daysOfWeek: days } : null;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!valid || busy) return;
    onSave(result());
  };

  return (
    <form className="quiet-hours-editor" onSubmit={submit} onChange={() => onEdit?.()}>
      <fieldset disabled={busy}>
        <legend>{t("Ruhezeiten", "Quiet hours", "Horas de silencio")}</legend>
        <p className="quiet-hours-hint">
          {t(
            "Benachrichtigungen pausieren regelmäßig. Neue Aktivitäten bleiben im Posteingang.",
            "Notifications pause on a schedule. New activity stays in the inbox.",
            "Las notificaciones se pausan con regularidad. La nueva actividad permanece en la bandeja de entrada.",
          )}
        </p>
        <label className="account-switch">
          <input type="checkbox" role="switch" checked={enabled} onChange={(e) => setEnabled(e.target.checked)} />
          <span>{t("Ruhezeiten aktivieren", "Enable quiet hours", "Activar horas de silencio")}</span>
        </label>
        {enabled && (
          <div className="quiet-hours-fields">
            <label>
              {t("Beginn", "Start", "Inicio")}
              <input type="text" inputMode="numeric" placeholder="HH:MM" pattern="[0-9]{2}:[0-9]{2}" maxLength={5} size={5} value={start} onChange={(e) => setStart(e.target.value)} />
            </label>
            <label>
              {t("Ende", "End", "Fin")}
              <input type="text" inputMode="numeric" placeholder="HH:MM" pattern="[0-9]{2}:[0-9]{2}" maxLength={5} size={5} value={end} onChange={(e) => setEnd(e.target.value)} />
            </label>
            <label>
              {t("Zeitzone", "Time zone", "Zona horaria")}
              <select value={timeZoneId} onChange={(e) => setTimeZoneId(e.target.value)}>
                {zones.map((zone) => (
                  <option key={zone} value={zone}>
                    {zone.replace(/_/g, " ")}
                  </option>
                ))}
              </select>
            </label>
            <div role="group" aria-label={t("Starttage", "Start days", "Días de inicio")} className="quiet-hours-days">
              <span>{t("Starttage", "Start days", "Días de inicio")}</span>
              {displayDays.map((day) => (
                <label key={day}>
                  <input
                    type="checkbox"
                    checked={days.includes(day)}
                    onChange={(e) =>
                      setDays((current) => (e.target.checked ? [...current.filter((d) => d !== day), day] : current.filter((d) => d !== day)))
                    }
                  />
                  {shortDayName(day, languageTag)}
                </label>
              ))}
            </div>
            <p className="quiet-hours-hint">
              {t(
                "Bei einem Zeitraum über Mitternacht gilt der gewählte Starttag.",
                "For a period over midnight, the chosen start day applies.",
                "Para un periodo que pasa de medianoche, cuenta el día de inicio elegido.",
              )}
            </p>
          </div>
        )}
        <button type="submit" disabled={!valid || busy}>
          {t("Ruhezeiten speichern", "Save quiet hours", "Guardar horas de silencio")}
        </button>
      </fieldset>
    </form>
  );
}
