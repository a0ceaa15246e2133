// The "Benachrichtigungen" page: autostart, desktop notifications, message previews, e-mail and phone.
import { Bell, Monitor } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useMobileApiClient } from "../api/client";
import type { Json } from "../api/common";
import { reconcileAutostart, setAutostart } from "../shell/runtime";
import { useLocale } from "../i18n/locale";
import { hostPlatform } from "../shell/detect";
import { failureText } from "../shell/shell";
import { AccountNoticeLines, AccountPageFrame } from "./AccountPageFrame";
import { DesktopNotificationSettings } from "./DesktopNotificationSettings";
import { Switch } from "./Switch";

export interface NotificationSettingsPageProps {
  account: Json | null;
  newsletter: boolean;
  missingYou: boolean;
  notice: string;
  error: string;
  native: boolean;
  onNewsletterChange: (value: boolean) => void;
  onMissingYouChange: (value: boolean) => void;
  onSavePreferences: (newsletter: boolean, missingYou: boolean) => Promise<unknown>;
  onSavePhone: (number: string) => Promise<unknown>;
}

export function NotificationSettingsPage(props: NotificationSettingsPageProps) {
  const { account, native } = props;
  const { t, locale } = useLocale();
  const client = useMobileApiClient();
  const [autostart, setAutostartState] = useState(false);
  const [autostartLoading, setAutostartLoading] = useState(true);
  const [autostartSaving, setAutostartSaving] = useState(false);
  const [autostartNotice, setAutostartNotice] = useState("");
  const [autostartError, setAutostartError] = useState("");
  const [preview, setPreview] = useState(false);
  const [previewLoading, setPreviewLoading] = useState(true);
  const [previewSaving, setPreviewSaving] = useState(false);
  const [previewNotice, setPreviewNotice] = useState("");
  const [previewError, setPreviewError] = useState("");
  const [phone, setPhone] = useState("");
  const [saving, setSaving] = useState(false);
  const latest = useRef({ newsletter: props.newsletter, missingYou: props.missingYou });
  latest.current = { newsletter: props.newsletter, missingYou: props.missingYou };
  const tRef = useRef(t);
  tRef.current = t;

  useEffect(() => {
    let active = true;
    const tr = tRef.current;
    reconcileAutostart(native).then(
      (state) => active && setAutostartState(state),
      (error) =>
        active &&
        setAutostartError(
          `${tr("Der Autostart-Status konnte nicht geladen werden", "The autostart status could not be loaded", "No se pudo cargar el estado del inicio automático")}: ${failureText(error)}`,
        ),
    ).finally(() => active && setAutostartLoading(false));
    client.getNativePushPreferences().then(
      (answer) => active && setPreview(answer?.messagePreviewEnabled === true),
      (error) =>
        active &&
        setPreviewError(
          `${tr("Die Vorschau-Einstellung konnte nicht geladen werden", "The preview setting could not be loaded", "No se pudo cargar el ajuste de vista previa")}: ${failureText(error)}`,
        ),
    ).finally(() => active && setPreviewLoading(false));
    return () => {
      active = false;
    };
  }, [native, client, locale]);

  const userId = account?.userId;
  useEffect(() => {
    if (account) setPhone(typeof account.notificationPhoneNumber === "string" ? account.notificationPhoneNumber : "");
    // Only a new user (or the first load) refills the field.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [userId]);

  const toggleAutostart = async (wanted: boolean) => {
    const old = autostart;
    setAutostartState(wanted);
    setAutostartSaving(true);
    setAutostartNotice("");
    setAutostartError("");
    try {
      const state = await setAutostart(wanted, native);
      setAutostartState(state);
      setAutostartNotice(
        wanted
          ? t("Quorin startet bei der Anmeldung automatisch im Hintergrund.", "Quorin starts automatically in the background when you sign in.", "Quorin se inicia automáticamente en segundo plano al iniciar sesión.")
          : t("Der automatische Start wurde für dieses Gerät deaktiviert.", "Automatic start was turned off for this device.", "El inicio automático se desactivó en este dispositivo."),
      );
    } catch (error) {
      setAutostartState(old);
      setAutostartError(
        `${t("Der Autostart konnte nicht geändert werden", "Autostart could not be changed", "No se pudo cambiar el inicio automático")}: ${failureText(error)}`,
      );
    }
    setAutostartSaving(false);
  };

  const togglePreview = async (wanted: boolean) => {
    const old = preview;
    setPreview(wanted);
    setPreviewSaving(true);
    setPreviewNotice("");
    setPreviewError("");
    try {
      const answer = await client.updateNativePushPreferences(wanted);
      const stored = answer?.messagePreviewEnabled === true;
      setPreview(stored);
      setPreviewNotice(
        stored
          ? t("Nachrichtenvorschauen sind auf diesem Gerät aktiviert.", "Message previews are on for this device.", "Las vistas previas de mensajes están activadas en este dispositivo.")
          : t("Nachrichtenvorschauen sind auf diesem Gerät deaktiviert.", "Message previews are off for this device.", "Las vistas previas de mensajes están desactivadas en este dispositivo."),
      );
    } catch (error) {
      setPreview(old);
      setPreviewError(
        `${t("Die Vorschau-Einstellung konnte nicht gespeichert werden", "The preview setting could not be saved", "No se pudo guardar el ajuste de vista previa")}: ${failureText(error)}`,
      );
    }
    setPreviewSaving(false);
  };

  const runSave = async (work: () => Promise<unknown>) => {
    setSaving(true);
    try {
      await work();
    } finally {
      setSaving(false);
    }
  };
  const accountButtonsDisabled = !account || saving;

  return (
    <AccountPageFrame
      title={t("Benachrichtigungen", "Notifications", "Notificaciones")}
      subtitle={t("Desktop-Hinweise und Kontaktpräferenzen steuern.", "Control desktop alerts and contact preferences.", "Controla los avisos de escritorio y las preferencias de contacto.")}
      icon={<Bell size={20} />}
    >
      <AccountNoticeLines notice={props.notice} error={props.error} />

      <section className="account-section">
        <h2>{t("App im Hintergrund", "App in the background", "App en segundo plano")}</h2>
        <p>{t("Quorin bleibt für Nachrichten und Anrufe erreichbar, wenn das Hauptfenster geschlossen wird.", "Quorin stays reachable for messages and calls when the main window is closed.", "Quorin sigue disponible para mensajes y llamadas cuando se cierra la ventana principal.")}</p>
        <p className="account-status-line">
          <Monitor size={16} aria-hidden="true" />
          {t("Das Schließen des Fensters legt Quorin in den Infobereich. Über das Tray-Menü kann die App geöffnet oder vollständig beendet werden.", "Closing the window moves Quorin to the notification area. The tray menu opens the app or quits it completely.", "Al cerrar la ventana, Quorin pasa al área de notificaciones. Desde el menú de la bandeja puedes abrir la app o cerrarla por completo.")}
        </p>
        <Switch
          label={t("Quorin bei der Anmeldung automatisch starten", "Start Quorin automatically when signing in", "Iniciar Quorin automáticamente al iniciar sesión")}
          checked={autostart}
          disabled={autostartLoading || autostartSaving}
          onChange={(next) => void toggleAutostart(next)}
        />
        <p className="account-hint">{t("Der automatische Start erfolgt unauffällig im Hintergrund; das Fenster wird erst über das Tray-Icon oder einen Quorin-Link geöffnet.", "The automatic start happens quietly in the background; the window opens only from the tray icon or a Quorin link.", "El inicio automático se realiza discretamente en segundo plano; la ventana solo se abre desde el icono de la bandeja o un enlace de Quorin.")}</p>
        {autostartLoading ? <p className="account-hint" role="status">{t("Autostart-Status wird geladen …", "Loading autostart status …", "Cargando el estado del inicio automático …")}</p> : null}
        {autostartSaving ? <p className="account-hint" role="status">{t("Autostart-Einstellung wird gespeichert …", "Saving autostart setting …", "Guardando el ajuste de inicio automático …")}</p> : null}
        {autostartNotice ? <p className="account-line account-line--notice">{autostartNotice}</p> : null}
        {autostartError ? <p className="account-line account-line--error" role="alert">{autostartError}</p> : null}
      </section>

      <section className="account-section">
        <h2>{t("Desktop-Mitteilungen", "Desktop notifications", "Notificaciones de escritorio")}</h2>
        <p>
          {hostPlatform() === "linux"
            ? t("Hinweise werden vom Desktop angezeigt. Nicht-stören und Systemeinstellungen bestimmen, ob sie sichtbar erscheinen.", "Alerts are shown by the desktop. Do not disturb and system settings decide whether they appear.", "Los avisos los muestra el escritorio. No molestar y los ajustes del sistema deciden si aparecen.")
            : t("Hinweise werden durch macOS oder Windows angezeigt. Nicht-stören und Systemeinstellungen bestimmen, ob sie sichtbar erscheinen.", "Alerts are shown by macOS or Windows. Do not disturb and system settings decide whether they appear.", "Los avisos los muestra macOS o Windows. No molestar y los ajustes del sistema deciden si aparecen.")}
        </p>
        <DesktopNotificationSettings native={native} />
        <Switch
          label={t("Nachrichtentext in Mitteilungen anzeigen", "Show message text in notifications", "Mostrar el texto del mensaje en las notificaciones")}
          checked={preview}
          disabled={previewLoading || previewSaving}
          onChange={(next) => void togglePreview(next)}
        />
        <p className="account-hint">{t("Optional und nur für dieses Gerät. Der Nachrichtentext kann auf dem Sperrbildschirm sichtbar sein; standardmäßig bleibt er verborgen.", "Optional and for this device only. The message text can be visible on the lock screen; by default it stays hidden.", "Opcional y solo para este dispositivo. El texto puede verse en la pantalla de bloqueo; por defecto permanece oculto.")}</p>
        {previewLoading ? <p className="account-hint" role="status">{t("Vorschau-Einstellung wird geladen …", "Loading preview setting …", "Cargando el ajuste de vista previa …")}</p> : null}
        {previewSaving ? <p className="account-hint" role="status">{t("Vorschau-Einstellung wird gespeichert …", "Saving preview setting …", "Guardando el ajuste de vista previa …")}</p> : null}
        {previewNotice ? <p className="account-line account-line--notice">{previewNotice}</p> : null}
        {previewError ? <p className="account-line account-line--error" role="alert">{previewError}</p> : null}
      </section>

      <section className="account-section">
        <h2>{t("E-Mail-Präferenzen", "E-mail preferences", "Preferencias de correo")}</h2>
        <p>{t("Diese Einstellungen werden kontoweit synchronisiert.", "These settings are synchronised across the account.", "Estos ajustes se sincronizan en toda la cuenta.")}</p>
        <Switch
          label={t("Newsletter erhalten", "Receive the newsletter", "Recibir el boletín")}
          checked={props.newsletter}
          onChange={(next) => {
            latest.current.newsletter = next;
            props.onNewsletterChange(next);
          }}
        />
        <Switch
          label={t("„Wir vermissen dich“-Hinweise", "“We miss you” reminders", "Avisos «Te echamos de menos»")}
          checked={props.missingYou}
          onChange={(next) => {
            latest.current.missingYou = next;
            props.onMissingYouChange(next);
          }}
        />
        <div className="account-actions">
          <button
            type="button"
            className="primary-button"
            disabled={accountButtonsDisabled}
            onClick={() => void runSave(() => props.onSavePreferences(latest.current.newsletter, latest.current.missingYou))}
          >
            {t("Präferenzen speichern", "Save preferences", "Guardar preferencias")}
          </button>
        </div>
      </section>

      <section className="account-section">
        <h2>{t("Benachrichtigungstelefon", "Notification phone", "Teléfono de notificaciones")}</h2>
        <p>{t("Optionaler Kontakt für kontobezogene Hinweise.", "Optional contact for account notices.", "Contacto opcional para avisos de la cuenta.")}</p>
        <label className="account-field">
          <span>{t("Telefonnummer", "Phone number", "Número de teléfono")}</span>
          <input type="tel" value={phone} onChange={(event) => setPhone(event.target.value)} />
        </label>
        <div className="account-actions">
          <button type="button" className="primary-button" disabled={accountButtonsDisabled} onClick={() => void runSave(() => props.onSavePhone(phone.trim()))}>
            {t("Nummer speichern", "Save number", "Guardar número")}
          </button>
        </div>
      </section>
    </AccountPageFrame>
  );
}
