import { useCallback, useEffect, useRef, useState } from "react";
import { ExternalLink, LoaderCircle, ShieldCheck, Shield } from "lucide-react";
import { useMobileApiClient, type AccountDeletionStatusRecord } from "../api/client";
import { webDomain } from "../config";
import { useLocale } from "../i18n/locale";
import { BrandMark } from "../ui/BrandMark";
import { useDesktopAuth } from "./DesktopAuthProvider";
import "./signin.css";

const deletionPollMs = 10_000;
const signInReadyMark = "quorin:sign-in-ready";

export function LoginScreen() {
  const { error, initializing, loading, login, retryStoredSession, sessionRecoveryPending, sessionExpired } = useDesktopAuth();
  const client = useMobileApiClient();
  const { t } = useLocale();
  const [deletion, setDeletion] = useState<AccountDeletionStatusRecord | null>(null);
  const mounted = useRef(true);

  const readDeletion = useCallback(async () => {
    try {
      const answer = await client.getAccountDeletionStatus();
      if (mounted.current) setDeletion(answer && typeof answer === "object" ? answer : null);
    } catch {
      // A failed read leaves the last record on screen.
    }
  }, [client]);

  useEffect(() => {
    mounted.current = true;
    void readDeletion();
    const timer = window.setInterval(() => void readDeletion(), deletionPollMs);
    return () => {
      mounted.current = false;
      window.clearInterval(timer);
    };
  }, [readDeletion]);

  const busy = initializing || loading;
  // A pending account deletion blocks every road to sign-in, the fallback too.
  const blocked = busy || deletion !== null;
  useEffect(() => {
    // The first moment the sign-in button can be used, read by scripts/measure-startup.
    if (blocked || typeof performance.mark !== "function") return;
    if (performance.getEntriesByName(signInReadyMark).length === 0) performance.mark(signInReadyMark);
  }, [blocked]);
  const spinner = <LoaderCircle size={18} className="spin" aria-hidden="true" />;
  let label: string;
  let icon = spinner;
  let action: (() => void) | undefined;
  if (initializing) {
    label = t("Gespeicherte Sitzung wird geprüft …", "Checking the saved session …", "Comprobando la sesión guardada …");
  } else if (loading && sessionRecoveryPending) {
    label = t("Gespeicherte Sitzung wird erneuert …", "Renewing the saved session …", "Renovando la sesión guardada …");
  } else if (loading) {
    label = t("Browser-Anmeldung läuft …", "Browser sign-in in progress …", "Inicio de sesión en el navegador en curso …");
  } else if (sessionRecoveryPending) {
    label = t("Gespeicherte Sitzung erneut prüfen", "Check the saved session again", "Volver a comprobar la sesión guardada");
    icon = <ShieldCheck size={18} aria-hidden="true" />;
    action = () => void retryStoredSession();
  } else {
    label = t("Im Browser anmelden", "Sign in with the browser", "Iniciar sesión en el navegador");
    icon = <ExternalLink size={18} aria-hidden="true" />;
    action = () => void login();
  }

  return (
    <main className="desktop-login">
      <section className="desktop-login__card">
        <BrandMark size={44} />
        <p className="desktop-login__eyebrow">QUORIN DESKTOP</p>
        <h1>
          {t(
            "Deine Nachrichten. Ein ruhiger Arbeitsplatz.",
            "Your messages. A calm place to work.",
            "Tus mensajes. Un lugar de trabajo tranquilo.",
          )}
        </h1>
        <p>
          {t(
            `Melde dich sicher über ${webDomain} an. Dein Passwort wird niemals von der Desktop-App gelesen oder gespeichert.`,
            `Sign in securely through ${webDomain}. The desktop app never reads or stores your password.`,
            `Inicia sesión de forma segura a través de ${webDomain}. La aplicación de escritorio nunca lee ni guarda tu contraseña.`,
          )}
        </p>
        {sessionExpired && (
          <p className="desktop-login__notice" role="status">
            {t(
              "Deine Sitzung ist abgelaufen. Melde dich erneut an, um weiterzumachen.",
              "Your session has expired. Sign in again to continue.",
              "Tu sesión ha caducado. Inicia sesión de nuevo para continuar.",
            )}
          </p>
        )}
        {error && (
          <p className="desktop-login__error" role="alert">
            {error}
          </p>
        )}
        {deletion && (
          <div className="desktop-login__deletion" role="status">
            <strong>
              {t("Kontolöschung", "Account deletion", "Eliminación de la cuenta")}: {deletion.status}
            </strong>
            <p>{deletion.message}</p>
            <small>
              {t("Vorgangsreferenz", "Operation reference", "Referencia de la operación")}: {deletion.operationId}
            </small>
            <button type="button" className="text-button" onClick={() => void readDeletion()}>
              {t("Status aktualisieren", "Refresh status", "Actualizar estado")}
            </button>
          </div>
        )}
        <button
          type="button"
          className="primary-button desktop-login__button"
          disabled={blocked}
          onClick={action}
        >
          {icon}
          <span>{label}</span>
        </button>
        {sessionRecoveryPending && !busy && (
          <button
            type="button"
            className="text-button desktop-login__fallback"
            disabled={blocked}
            onClick={() => void login()}
          >
            {t("Stattdessen im Browser neu anmelden", "Sign in with the browser instead", "Iniciar sesión de nuevo en el navegador")}
          </button>
        )}
        <p className="desktop-login__security">
          <Shield size={16} aria-hidden="true" />
          {t(
            "Die Sitzung wird im Schlüsselbund dieses Computers geschützt.",
            "The session is protected in this computer's keychain.",
            "La sesión se protege en el llavero de este equipo.",
          )}
        </p>
      </section>
    </main>
  );
}
