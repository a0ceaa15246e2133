// The desktop notification permission panel: status, request and a test notification.
import { Bell, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useLocale } from "../i18n/locale";
import { readNotificationPermission, showTestNotification, type PermissionState } from "./permission";

export function DesktopNotificationSettings({ native }: { native: boolean }) {
  const { t, locale } = useLocale();
  const [permission, setPermission] = useState<PermissionState | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const counter = useRef(0);
  const inFlight = useRef(false);
  const tRef = useRef(t);
  tRef.current = t;

  const begin = () => {
    inFlight.current = true;
    counter.current += 1;
    setBusy(true);
    setError("");
    setNotice("");
    return counter.current;
  };
  const end = (mine: number) => {
    if (mine !== counter.current) return;
    inFlight.current = false;
    setBusy(false);
  };

  const refresh = useCallback(
    async (request = false) => {
      if (inFlight.current) return;
      const mine = begin();
      setPermission(null);
      try {
        const state = await readNotificationPermission(native, request);
        if (mine === counter.current) setPermission(state);
      } catch {
        if (mine === counter.current)
          setError(
            tRef.current(
              "Der Mitteilungsstatus konnte nicht gelesen werden. Bitte erneut prüfen.",
              "The notification status could not be read. Please check again.",
              "No se pudo leer el estado de las notificaciones. Vuelve a comprobarlo.",
            ),
          );
      }
      end(mine);
    },
    [native],
  );

  const test = async () => {
    if (inFlight.current) return;
    const mine = begin();
    try {
      await showTestNotification(
        native,
        "Quorin Test",
        t("Dies ist deine Test-Mitteilung.", "This is your test notification.", "Esta es tu notificación de prueba."),
      );
      if (mine === counter.current)
        setNotice(
          t(
            "Test-Mitteilung an das System übergeben. Nicht-stören und Systemeinstellungen können die Anzeige unterdrücken.",
            "Test notification handed to the system. Do not disturb and system settings can suppress it.",
            "Notificación de prueba entregada al sistema. No molestar y los ajustes del sistema pueden ocultarla.",
          ),
        );
    } catch {
      if (mine === counter.current)
        setError(
          t(
            "Die Test-Mitteilung konnte nicht übergeben werden. Prüfe den Status erneut.",
            "The test notification could not be handed over. Check the status again.",
            "No se pudo entregar la notificación de prueba. Vuelve a comprobar el estado.",
          ),
        );
    }
    end(mine);
  };

  useEffect(() => {
    void refresh();
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    return () => {
      counter.current += 1;
      inFlight.current = false;
      window.removeEventListener("focus", onFocus);
    };
  }, [refresh, locale]);

  const line: Record<PermissionState, string> = {
    granted: t("Systemmitteilungen sind erlaubt.", "System notifications are allowed.", "Las notificaciones del sistema están permitidas."),
    denied: t(
      "Systemmitteilungen sind blockiert. Prüfe die Mitteilungseinstellungen für Quorin im Betriebssystem.",
      "System notifications are blocked. Check the notification settings for Quorin in the operating system.",
      "Las notificaciones del sistema están bloqueadas. Revisa los ajustes de notificaciones de Quorin en el sistema operativo.",
    ),
    unsupported: t(
      "Diese Laufzeit unterstützt keine Systemmitteilungen.",
      "This runtime does not support system notifications.",
      "Este entorno no admite notificaciones del sistema.",
    ),
    default: t(
      "Systemmitteilungen sind noch nicht aktiviert.",
      "System notifications are not enabled yet.",
      "Las notificaciones del sistema aún no están activadas.",
    ),
  };
  const status = permission
    ? line[permission]
    : busy
      ? t("Mitteilungsstatus wird geprüft …", "Checking notification status …", "Comprobando el estado de las notificaciones …")
      : "";

  return (
    <div className="notification-permission">
      {status ? (
        <p className={`account-status-line${permission === "granted" ? "" : " account-status-line--warning"}`}>
          <Bell size={16} aria-hidden="true" />
          {status}
        </p>
      ) : null}
      {notice ? <p className="account-line account-line--notice" role="status">{notice}</p> : null}
      {error ? <p className="account-line account-line--error" role="alert">{error}</p> : null}
      <div className="account-actions">
        <button type="button" className="secondary-button" disabled={busy} onClick={() => void refresh()}>
          <RefreshCw size={15} aria-hidden="true" />
          {t("Status erneut prüfen", "Check status again", "Comprobar el estado de nuevo")}
        </button>
        {permission === "default" ? (
          <button type="button" className="primary-button" disabled={busy} onClick={() => void refresh(true)}>
            {t("Mitteilungen erlauben", "Allow notifications", "Permitir notificaciones")}
          </button>
        ) : null}
        {permission === "granted" ? (
          <button type="button" className="secondary-button" disabled={busy} onClick={() => void test()}>
            {t("Test-Mitteilung anzeigen", "Show test notification", "Mostrar notificación de prueba")}
          </button>
        ) : null}
      </div>
    </div>
  );
}
