// Time-limited access of local command-line tools to the active workspace: the grant in force, its end,
// and the form that makes a new one. The native host holds the grant; this panel asks and shows.
import { ShieldCheck, SquareTerminal } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { useLocale, type Translate } from "../i18n/locale";
import { failureText, invoke } from "../shell/shell";
import { useWorkspaces } from "../workspace/WorkspaceProvider";
import "./automation.css";

export interface AutomationGrantStatus {
  enabled: boolean;
  workspaceId: string | null;
  capabilities: string[];
  expiresAtUnix: number | null;
}

export const disabledGrantStatus: AutomationGrantStatus = { enabled: false, workspaceId: null, capabilities: [], expiresAtUnix: null };

/** The capabilities in the panel's display order, with their labels (German, English, Spanish). */
export const automationCapabilities: ReadonlyArray<readonly [value: string, de: string, en: string, es: string]> = [
  ["workspaceRead", "Workspace und Kanäle lesen", "Read the workspace and channels", "Leer el workspace y los canales"],
  ["messagesRead", "Nachrichten lesen und suchen", "Read and search messages", "Leer y buscar mensajes"],
  ["filesRead", "Dateien lesen und herunterladen", "Read and download files", "Leer y descargar archivos"],
  ["filePermissionsWrite", "Dateifreigaben erteilen und entziehen", "Grant and revoke file access", "Conceder y retirar accesos a archivos"],
  ["meetingsRead", "Meetinginformationen lesen", "Read meeting information", "Leer la información de las reuniones"],
  ["navigation", "Inhalte in der App öffnen", "Open content in the app", "Abrir contenido en la aplicación"],
  ["messagesWrite", "Nachrichten in meinem Namen senden", "Send messages on my behalf", "Enviar mensajes en mi nombre"],
  ["meetingsWrite", "Meetings planen und steuern", "Schedule and control meetings", "Planificar y controlar reuniones"],
  ["invitationsRead", "Einladungen lesen", "Read invitations", "Leer invitaciones"],
  [
    "invitationsWrite",
    "Personen einladen, erneut einladen und Einladungen widerrufen",
    "Invite people, invite them again and revoke invitations",
    "Invitar a personas, volver a invitarlas y revocar invitaciones",
  ],
];

const defaultCapabilities = ["workspaceRead", "messagesRead", "filesRead", "meetingsRead"];
const durations: ReadonlyArray<readonly [minutes: string, de: string, en: string, es: string]> = [
  ["30", "30 min", "30 min", "30 min"],
  ["60", "1 h", "1 h", "1 h"],
  ["240", "4 h", "4 h", "4 h"],
  ["480", "8 h", "8 h", "8 h"],
];
export const statusReadIntervalMs = 15_000;

function capabilityLabel(value: string, t: Translate): string {
  const row = automationCapabilities.find(([known]) => known === value);
  return row ? t(row[1], row[2], row[3]) : value;
}

/** A status answer as the panel shows it; anything malformed counts as no grant. */
function readStatus(value: unknown): AutomationGrantStatus {
  if (!value || typeof value !== "object") return disabledGrantStatus;
  const status = value as Record<string, unknown>;
  if (status.enabled !== true) return disabledGrantStatus;
  return {
    enabled: true,
    workspaceId: typeof status.workspaceId === "string" ? status.workspaceId : null,
    capabilities: Array.isArray(status.capabilities) ? status.capabilities.map(String) : [],
    expiresAtUnix: typeof status.expiresAtUnix === "number" ? status.expiresAtUnix : null,
  };
}

/** The panel of the active workspace; a new workspace or membership starts it afresh. */
export function WorkspaceAutomationGrants() {
  const { activeWorkspace, bootstrap } = useWorkspaces();
  const workspaceId = activeWorkspace?.workspaceId ?? "";
  const membershipId = bootstrap?.currentMembership?.membershipId ?? "";
  return (
    <GrantsPanel
      key={`${workspaceId}:${membershipId}`}
      workspaceId={workspaceId}
      workspaceName={activeWorkspace?.name ?? ""}
    />
  );
}

function GrantsPanel({ workspaceId, workspaceName }: { workspaceId: string; workspaceName: string }) {
  const { t, languageTag } = useLocale();
  const [grantStatus, setGrantStatus] = useState<AutomationGrantStatus>(disabledGrantStatus);
  const [selected, setSelected] = useState<string[]>(defaultCapabilities);
  const [duration, setDuration] = useState("60");
  const [busy, setBusy] = useState(false);
  const [errorText, setErrorText] = useState("");
  const mounted = useRef(false);
  const readSequence = useRef(0);
  const operationRunning = useRef(false);

  const readGrant = useCallback(() => {
    if (operationRunning.current) return;
    const number = ++readSequence.current;
    const current = () => mounted.current && readSequence.current === number;
    invoke("quorin_automation_status").then(
      (answer) => {
        if (!current()) return;
        setGrantStatus(readStatus(answer));
        setErrorText("");
      },
      (failure) => {
        if (current()) setErrorText(failureText(failure));
      },
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    readGrant();
    const timer = window.setInterval(readGrant, statusReadIntervalMs);
    return () => {
      mounted.current = false;
      readSequence.current += 1;
      window.clearInterval(timer);
    };
  }, [readGrant]);

  const operate = (run: () => Promise<AutomationGrantStatus>) => {
    if (!workspaceId || operationRunning.current) return;
    operationRunning.current = true;
    readSequence.current += 1;
    setBusy(true);
    setErrorText("");
    run()
      .then(
        (status) => {
          if (mounted.current) setGrantStatus(status);
        },
        (failure) => {
          if (mounted.current) setErrorText(failureText(failure));
        },
      )
      .finally(() => {
        operationRunning.current = false;
        if (mounted.current) setBusy(false);
      });
  };

  const enable = (event: FormEvent) => {
    event.preventDefault();
    if (selected.length === 0) return;
    const config = { workspaceId, capabilities: [...selected], durationMinutes: Number(duration) };
    operate(() => invoke("quorin_automation_enable", { config }).then(readStatus));
  };
  const revoke = () => operate(() => invoke("quorin_automation_revoke").then(() => disabledGrantStatus));
  const toggle = (value: string, ticked: boolean) =>
    setSelected((current) => (ticked ? [...current.filter((entry) => entry !== value), value] : current.filter((entry) => entry !== value)));

  const expiry = new Date((grantStatus.expiresAtUnix ?? 0) * 1000).toLocaleString(languageTag);
  return (
    <details className="workspace-automation workspace-card">
      <summary>
        <SquareTerminal size={18} aria-hidden="true" />
        <strong>{t("CLI und Codex verbinden", "Connect the CLI and Codex", "Conectar la CLI y Codex")}</strong>
        <span className="workspace-automation-state">
          {grantStatus.enabled
            ? t("Freigabe aktiv", "Access active", "Acceso activo")
            : t("Nicht verbunden", "Not connected", "No conectado")}
        </span>
      </summary>
      <p>
        {t(
          "Gib lokalen Werkzeugen zeitlich begrenzten Zugriff auf diesen Workspace. Deine Workspace-Berechtigungen gelten weiterhin.",
          "Give local tools time-limited access to this workspace. Your workspace permissions still apply.",
          "Da a las herramientas locales acceso limitado en el tiempo a este workspace. Tus permisos del workspace siguen vigentes.",
        )}
      </p>
      {errorText ? (
        <p className="workspace-automation-error" role="alert">
          {errorText}
        </p>
      ) : null}
      {grantStatus.enabled ? (
        <div className="workspace-automation-active">
          <ShieldCheck size={18} aria-hidden="true" />
          <div>
            <strong>{grantStatus.workspaceId === workspaceId ? workspaceName : grantStatus.workspaceId}</strong>
            <p>
              {t("Freigegeben bis", "Granted until", "Concedido hasta")} {expiry}
            </p>
            <ul>
              {grantStatus.capabilities.map((value, index) => (
                <li key={`${value}:${index}`}>{capabilityLabel(value, t)}</li>
              ))}
            </ul>
            <button type="button" className="secondary-button" disabled={busy} onClick={revoke}>
              {t("Zugriff beenden", "End access", "Finalizar el acceso")}
            </button>
          </div>
        </div>
      ) : (
        <form className="workspace-automation-form" onSubmit={enable}>
          <fieldset disabled={busy}>
            <legend>{t("Erlaubte Funktionen", "Allowed functions", "Funciones permitidas")}</legend>
            {automationCapabilities.map(([value, de, en, es]) => (
              <label key={value}>
                <input
                  type="checkbox"
                  value={value}
                  checked={selected.includes(value)}
                  onChange={(event) => toggle(value, event.target.checked)}
                />
                {t(de, en, es)}
              </label>
            ))}
            <label className="workspace-automation-duration-field">
              {t("Gültig für", "Valid for", "Válido durante")}
              <select className="workspace-automation-duration" value={duration} onChange={(event) => setDuration(event.target.value)}>
                {durations.map(([minutes, de, en, es]) => (
                  <option key={minutes} value={minutes}>
                    {t(de, en, es)}
                  </option>
                ))}
              </select>
            </label>
            <button type="submit" className="primary-button" disabled={busy || selected.length === 0}>
              {busy
                ? t("Verbinden …", "Connecting …", "Conectando …")
                : t("Lokalen Zugriff freigeben", "Grant local access", "Conceder acceso local")}
            </button>
          </fieldset>
        </form>
      )}
      <p className="workspace-automation-hint">
        {t("Nach der Freigabe prüft", "After granting access,", "Después de conceder el acceso,")} <code>quorin --json doctor</code>{" "}
        {t("die Verbindung.", "checks the connection.", "comprueba la conexión.")}
      </p>
    </details>
  );
}
