// One channel's or conversation's own notification filter and pause: a bell button and its dialog.
import { Bell, X } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useLocale } from "../i18n/locale";
import { displayText } from "../shell/shell";
import { ModalDialog } from "../workspace/channels/ModalDialog";
import { randomRequestId } from "../workspace/ids";
import { useWorkspaces } from "../workspace/WorkspaceProvider";
import {
  conversationPreferencePath,
  notifyWorkspaceNotificationsChanged,
  type ConversationNotificationMode,
  type ConversationNotificationPreference,
} from "./workspaceNotifications";
import "./workspaceNotifications.css";

export interface ConversationNotificationDialogProps {
  channelId: string;
  name: string;
}

type Pause = "keep" | "off" | "30" | "60" | "480" | "1440";
const pauseMinutes: Pause[] = ["30", "60", "480", "1440"];

interface SaveBody {
  mode: string;
  mutedUntilUtc: string | null;
  expectedVersion: number | undefined;
  clientRequestId: string;
}

export function ConversationNotificationDialog(props: ConversationNotificationDialogProps) {
  const { activeWorkspace, bootstrap } = useWorkspaces();
  const key = `${activeWorkspace?.workspaceId ?? ""}:${bootstrap?.currentMembership?.membershipId ?? ""}:${props.channelId}`;
  return <Dialog key={key} {...props} />;
}

function Dialog({ channelId, name }: ConversationNotificationDialogProps) {
  const { t, languageTag } = useLocale();
  const { activeWorkspace, workspaceRequest } = useWorkspaces();
  const workspaceId = activeWorkspace?.workspaceId ?? "";
  const [open, setOpen] = useState(false);
  const [preference, setPreference] = useState<ConversationNotificationPreference | null>(null);
  const [mode, setMode] = useState<string>("inherit");
  const [pause, setPause] = useState<Pause>("keep");
  const [busy, setBusy] = useState(false);
  const [errorMessage, setErrorMessage] = useState("");
  const mounted = useRef(true);
  const busyRef = useRef(false);
  const pending = useRef<{ fingerprint: string; body: SaveBody } | null>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setBusyBoth = (value: boolean) => {
    busyRef.current = value;
    setBusy(value);
  };

  const load = async () => {
    if (!workspaceId) return;
    setBusyBoth(true);
    setErrorMessage("");
    try {
      const answer = (await workspaceRequest("GET", conversationPreferencePath(workspaceId, channelId))) as ConversationNotificationPreference;
      if (!mounted.current) return;
      setPreference(answer);
      setMode(typeof answer?.mode === "string" ? answer.mode : "inherit");
      setPause("keep");
      pending.current = null;
    } catch (error) {
      if (mounted.current) setErrorMessage(displayText(error));
    } finally {
      if (mounted.current) setBusyBoth(false);
    }
  };

  const storedPauseEnd = preference?.mutedUntilUtc && Date.parse(preference.mutedUntilUtc) > Date.now() ? preference.mutedUntilUtc : null;

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!preference || !workspaceId || busyRef.current) return;
    setBusyBoth(true);
    setErrorMessage("");
    const fingerprint = JSON.stringify([mode, pause, preference.version]);
    if (!pending.current || pending.current.fingerprint !== fingerprint) {
      const mutedUntilUtc =
        pause === "keep" ? storedPauseEnd : pause === "off" ? null : new Date(Date.now() + Number(pause) * 60_000).toISOString();
      pending.current = {
        fingerprint,
        body: { mode, mutedUntilUtc, expectedVersion: preference.version, clientRequestId: randomRequestId() },
      };
    }
    try {
      await workspaceRequest("PUT", conversationPreferencePath(workspaceId, channelId), pending.current.body);
      notifyWorkspaceNotificationsChanged(workspaceId);
      if (mounted.current) {
        pending.current = null;
        setOpen(false);
      }
    } catch (error) {
      if (mounted.current) setErrorMessage(displayText(error));
    } finally {
      if (mounted.current) setBusyBoth(false);
    }
  };

  const modes: [ConversationNotificationMode, string, string][] = [
    [
      "inherit",
      t("Workspace-Einstellung", "Workspace setting", "Ajuste del workspace"),
      t("Übernimmt deinen allgemeinen Nachrichtenfilter.", "Uses your general message filter.", "Usa tu filtro general de mensajes."),
    ],
    [
      "allMessages",
      t("Alle Nachrichten", "All messages", "Todos los mensajes"),
      t("Jede neue Nachricht aus diesem Gespräch.", "Every new message in this conversation.", "Cada mensaje nuevo de esta conversación."),
    ],
    [
      "mentionsOnly",
      t("Erwähnungen und wichtige Updates", "Mentions and important updates", "Menciones y novedades importantes"),
      t(
        "Erwähnungen sowie Meeting- und Aufnahme-Updates.",
        "Mentions as well as meeting and recording updates.",
        "Menciones y novedades de reuniones y grabaciones.",
      ),
    ],
    [
      "muted",
      t("Stumm", "Muted", "Silenciado"),
      t("Keine Benachrichtigungen aus diesem Gespräch.", "No notifications from this conversation.", "Ninguna notificación de esta conversación."),
    ],
  ];
  const pauseLabel = (value: Pause) => {
    if (value === "keep")
      return storedPauseEnd
        ? `${t("Bis", "Until", "Hasta")} ${new Date(storedPauseEnd).toLocaleString(languageTag, { dateStyle: "short", timeStyle: "short" })}`
        : t("Keine Pause", "No pause", "Sin pausa");
    if (value === "off") return t("Pause aufheben", "End pause", "Quitar pausa");
    const minutes = Number(value);
    return minutes < 60 ? `${minutes} min` : `${minutes / 60} h`;
  };
  const title = t("Benachrichtigungen", "Notifications", "Notificaciones");
  const close = () => {
    if (!busyRef.current) setOpen(false);
  };

  return (
    <>
      <button
        type="button"
        className="conversation-notification-bell"
        title={title}
        aria-label={t("Benachrichtigungen für dieses Gespräch", "Notifications for this conversation", "Notificaciones de esta conversación")}
        onClick={() => {
          setOpen(true);
          void load();
        }}
      >
        <Bell size={16} aria-hidden="true" />
      </button>
      {open && (
        <ModalDialog label={title} onCancel={close} canCancel={!busy} className="conversation-notification-dialog">
          <form onSubmit={save}>
            <header className="workspace-modal-header">
              <div>
                <h2>{title}</h2>
                <p className="workspace-modal-subtitle">{name}</p>
              </div>
              <button type="button" className="workspace-icon-button" aria-label={t("Schließen", "Close", "Cerrar")} disabled={busy} onClick={close}>
                <X size={16} aria-hidden="true" />
              </button>
            </header>
            <p className="workspace-modal-note">
              {t(
                "Nur für dich. Nicht stören und deaktivierte Versandwege gelten weiterhin.",
                "Only for you. Do not disturb and switched-off delivery channels still apply.",
                "Solo para ti. No molestar y los canales de envío desactivados siguen aplicándose.",
              )}
            </p>
            {!preference && busy && (
              <p role="status">{t("Einstellungen werden geladen …", "Loading settings …", "Cargando ajustes …")}</p>
            )}
            {preference && (
              <fieldset disabled={busy} className="conversation-notification-modes">
                <legend>{t("Nachrichtenfilter", "Message filter", "Filtro de mensajes")}</legend>
                {modes.map(([value, label, description]) => (
                  <label key={value}>
                    <input type="radio" name="conversation-notification-mode" value={value} checked={mode === value} onChange={() => setMode(value)} />
                    <span>
                      <strong>{label}</strong>
                      <small>{description}</small>
                    </span>
                  </label>
                ))}
                <label className="conversation-notification-pause">
                  {t("Vorübergehend pausieren", "Pause for a while", "Pausar temporalmente")}
                  <select value={pause} onChange={(e) => setPause(e.target.value as Pause)}>
                    {(["keep", "off", ...pauseMinutes] as Pause[]).map((value) => (
                      <option key={value} value={value}>
                        {pauseLabel(value)}
                      </option>
                    ))}
                  </select>
                </label>
              </fieldset>
            )}
            {errorMessage && (
              <div role="alert" className="workspace-notification-error">
                <p>{errorMessage}</p>
                <button type="button" disabled={busy} onClick={() => void load()}>
                  {t("Aktuelle Einstellungen laden", "Load current settings", "Cargar ajustes actuales")}
                </button>
              </div>
            )}
            <footer className="workspace-modal-actions">
              <button type="button" disabled={busy} onClick={close}>
                {t("Abbrechen", "Cancel", "Cancelar")}
              </button>
              <button type="submit" className="primary" disabled={busy || !preference}>
                {busy ? t("Bitte warten …", "Please wait …", "Espera …") : t("Speichern", "Save", "Guardar")}
              </button>
            </footer>
          </form>
        </ModalDialog>
      )}
    </>
  );
}
