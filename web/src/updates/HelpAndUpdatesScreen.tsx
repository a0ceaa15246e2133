// The "help" section: version, update checks and installation, update behaviour, store migration, support.
import { LifeBuoy, ShieldCheck, Store } from "lucide-react";
import { webAppAddress } from "../config";
import { useLocale } from "../i18n/locale";
import { plugins } from "../shell/shell";
import { useDesktopUpdate } from "./DesktopUpdateProvider";
import { migrationOffered } from "./updater";
import "./updates.css";

export function HelpAndUpdatesScreen() {
  const { t } = useLocale();
  const update = useDesktopUpdate();
  const { preferences, setPreferences, status } = update;
  const rollback = preferences.channel === "rollback";
  const open = (url: string) => void plugins.openUrl(url).catch(() => undefined);

  return (
    <section className="help-screen">
      <header className="help-screen__header">
        <h1>{t("Hilfe & Updates", "Help & updates", "Ayuda y actualizaciones")}</h1>
        <p>
          {t(
            "Version, Support und sichere Aktualisierungen für Quorin Desktop.",
            "Version, support and secure updates for Quorin Desktop.",
            "Versión, soporte y actualizaciones seguras para Quorin Desktop.",
          )}
        </p>
      </header>

      <section className="help-card" aria-label={`Quorin Desktop ${update.version}`}>
        <ShieldCheck aria-hidden size={22} className="help-card__icon" />
        <div className="help-card__body">
          <h2>Quorin Desktop {update.version}</h2>
          <p className="help-card__muted">
            {t("Signierte Anwendung", "Signed application", "Aplicación firmada")} · app.quorin.desktop
          </p>
          <p className="help-card__status" data-status={status}>
            {update.message}
          </p>
          {update.progress !== undefined ? (
            <progress
              max={100}
              value={update.progress}
              aria-label={t("Updatefortschritt", "Update progress", "Progreso de la actualización")}
            />
          ) : null}
          <div className="help-card__actions">
            <button
              type="button"
              className="primary-button"
              disabled={status === "checking" || status === "downloading"}
              onClick={() => void update.checkNow()}
            >
              {t("Nach Updates suchen", "Check for updates", "Buscar actualizaciones")}
            </button>
            {status === "available" ? (
              <button type="button" className="primary-button" onClick={() => void update.install()}>
                {t(
                  `Version ${update.availableVersion ?? ""} installieren`,
                  `Install version ${update.availableVersion ?? ""}`,
                  `Instalar la versión ${update.availableVersion ?? ""}`,
                )}
              </button>
            ) : null}
            {status === "ready" ? (
              <button type="button" className="primary-button" onClick={() => void update.restart().catch(() => undefined)}>
                {t("Jetzt neu starten", "Restart now", "Reiniciar ahora")}
              </button>
            ) : null}
          </div>
        </div>
      </section>

      <section className="help-card help-card--plain">
        <div className="help-card__body">
          <h2>{t("Updateverhalten", "Update behaviour", "Comportamiento de actualización")}</h2>
          <fieldset>
            <legend>{t("Installation", "Installation", "Instalación")}</legend>
            <label>
              <input
                type="radio"
                name="update-mode"
                checked={preferences.mode === "automatic"}
                disabled={rollback}
                onChange={() => setPreferences({ ...preferences, mode: "automatic" })}
              />
              {t(
                "Automatisch herunterladen und installieren",
                "Download and install automatically",
                "Descargar e instalar automáticamente",
              )}
              <span className="help-badge">{t("Empfohlen", "Recommended", "Recomendado")}</span>
            </label>
            <label>
              <input
                type="radio"
                name="update-mode"
                checked={preferences.mode === "notify"}
                onChange={() => setPreferences({ ...preferences, mode: "notify" })}
              />
              {t("Nur benachrichtigen", "Notify only", "Solo notificar")}
            </label>
          </fieldset>
          <fieldset>
            <legend>{t("Releasekanal", "Release channel", "Canal de versiones")}</legend>
            <label>
              <input
                type="radio"
                name="update-channel"
                checked={!rollback}
                onChange={() => setPreferences({ ...preferences, channel: "stable" })}
              />
              Stable
            </label>
            <label>
              <input
                type="radio"
                name="update-channel"
                checked={rollback}
                onChange={() => setPreferences({ ...preferences, channel: "rollback" })}
              />
              {t(
                "Rollback (signiertes Vorgänger-Release)",
                "Rollback (signed previous release)",
                "Rollback (versión anterior firmada)",
              )}
            </label>
          </fieldset>
          <p className="help-card__muted">
            {t(
              "Rollback wird nur angeboten, wenn der Kanal die exakt installierte Version als Ausgangspunkt freigibt.",
              "A rollback is offered only when the channel releases it for exactly the installed version.",
              "El rollback solo se ofrece cuando el canal lo habilita para exactamente la versión instalada.",
            )}
          </p>
        </div>
      </section>

      {migrationOffered(update.windowsStoreMigration) ? (
        <section className="help-card">
          <Store aria-hidden size={22} className="help-card__icon" />
          <div className="help-card__body">
            <h2>{t("Zu Windows Auto Update wechseln", "Switch to Windows auto update", "Cambiar a la actualización automática de Windows")}</h2>
            <p className="help-card__muted">
              {t(
                "Einmalige Migration zur Microsoft-Store-Version",
                "One-time migration to the Microsoft Store version",
                "Migración única a la versión de Microsoft Store",
              )}
            </p>
            <ol>
              <li>{t("Quorin im Microsoft Store installieren.", "Install Quorin from the Microsoft Store.", "Instala Quorin desde Microsoft Store.")}</li>
              <li>
                {t(
                  "Die Store-Version starten und die Anmeldung prüfen.",
                  "Start the Store version and check the sign-in.",
                  "Inicia la versión de la Store y comprueba el inicio de sesión.",
                )}
              </li>
              <li>
                {t(
                  "Danach die bisherige „Quorin Desktop“-Installation in Windows deinstallieren.",
                  "Then uninstall the previous “Quorin Desktop” installation in Windows.",
                  "Después desinstala la instalación anterior de «Quorin Desktop» en Windows.",
                )}
              </li>
            </ol>
            <p className="help-card__muted">
              {t(
                "Chats, Kontakte und Workspaces liegen im Quorin-Konto. Lokale Entwürfe sollten vor der Migration gesendet werden.",
                "Chats, contacts and workspaces live in the Quorin account. Send local drafts before migrating.",
                "Los chats, contactos y workspaces están en la cuenta de Quorin. Envía los borradores locales antes de migrar.",
              )}
            </p>
            <div className="help-card__actions">
              <button type="button" className="primary-button" onClick={() => open(update.windowsStoreMigration!.storeUrl!)}>
                {t("Microsoft Store öffnen", "Open Microsoft Store", "Abrir Microsoft Store")}
              </button>
            </div>
          </div>
        </section>
      ) : null}

      <section className="help-card">
        <LifeBuoy aria-hidden size={22} className="help-card__icon" />
        <div className="help-card__body">
          <h2>{t("Support", "Support", "Soporte")}</h2>
          <p className="help-card__muted">
            {t(
              "Bei Fragen oder Problemen hilft das Quorin-Team weiter.",
              "The Quorin team helps with questions or problems.",
              "El equipo de Quorin te ayuda con preguntas o problemas.",
            )}
          </p>
          <div className="help-card__actions">
            <button type="button" className="text-button" onClick={() => open(`${webAppAddress}/support`)}>
              {t("Quorin Support öffnen", "Open Quorin support", "Abrir el soporte de Quorin")}
            </button>
          </div>
        </div>
      </section>
    </section>
  );
}
