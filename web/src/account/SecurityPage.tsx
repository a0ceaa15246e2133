// The security page: sign-in methods, linking another method by one-time code, and the password.
import { Key, Link, Mail, Phone } from "lucide-react";
import { useState } from "react";
import { useMobileApiClient } from "../api/client";
import type { Json } from "../api/common";
import { records } from "../api/records";
import { useLocale } from "../i18n/locale";
import { AccountNoticeLines, AccountPageFrame } from "../settings/AccountPageFrame";
import { failureText } from "../shell/shell";

interface LinkChallenge {
  destination?: string;
  expiresInSeconds?: number;
  message?: string;
}

export function challengeMinutes(expiresInSeconds: unknown): number {
  const seconds = typeof expiresInSeconds === "number" && Number.isFinite(expiresInSeconds) ? expiresInSeconds : 0;
  return Math.max(1, Math.round(seconds / 60));
}

/** A sign-in method by its label, else its address or number, else its provider. */
function methodLabel(method: Json): string {
  for (const value of [method.label, method.value, method.provider]) if (typeof value === "string" && value.trim() !== "") return value;
  return "";
}

export function SecurityPage({ summary, setSummary, notice, error, runChange }: {
  summary: Json | null;
  setSummary: (update: (current: Json | null) => Json | null) => void;
  notice: string;
  error: string;
  runChange: (call: () => Promise<unknown>) => Promise<boolean>;
}) {
  const { t } = useLocale();
  const client = useMobileApiClient();
  const [busy, setBusy] = useState(false);
  const [kind, setKind] = useState<"email" | "phone">("email");
  const [address, setAddress] = useState("");
  const [code, setCode] = useState("");
  const [challenge, setChallenge] = useState<LinkChallenge | null>(null);
  const [status, setStatus] = useState("");
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const methods = records<Json>(summary?.linkedAuthMethods, "provider");

  const remove = async (method: Json) => {
    const label = methodLabel(method);
    if (!window.confirm(t(`Login-Methode „${label}“ wirklich entfernen?`, `Really remove the sign-in method “${label}”?`, `¿Seguro que quieres eliminar el método de acceso «${label}»?`))) return;
    setBusy(true);
    if (await runChange(() => client.unlinkAuthMethod(method.provider, method.value)))
      setSummary((current) =>
        current
          ? { ...current, linkedAuthMethods: records<Json>(current.linkedAuthMethods).filter((m) => !(m.provider === method.provider && m.value === method.value)) }
          : current,
      );
    setBusy(false);
  };

  const requestCode = async () => {
    setBusy(true);
    setStatus("");
    try {
      const trimmed = address.trim();
      const answer = ((kind === "email" ? await client.startEmailLink(trimmed) : await client.startPhoneLink(trimmed)) ?? {}) as LinkChallenge;
      setChallenge(answer);
      setStatus(answer.message || t("Bestätigungscode wurde gesendet.", "Confirmation code sent.", "Código de confirmación enviado."));
    } catch (failure) {
      setStatus(failureText(failure));
    }
    setBusy(false);
  };

  const verifyCode = async () => {
    setBusy(true);
    const trimmed = address.trim();
    const trimmedCode = code.trim();
    const ok = await runChange(() => (kind === "email" ? client.verifyEmailLink(trimmed, trimmedCode) : client.verifyPhoneLink(trimmed, trimmedCode)));
    if (ok) {
      setChallenge(null);
      setAddress("");
      setCode("");
      setStatus(t("Login-Methode wurde verknüpft.", "Sign-in method linked.", "Método de acceso vinculado."));
    }
    setBusy(false);
  };

  const savePassword = async () => {
    setBusy(true);
    await runChange(() => client.updatePassword(password, repeat));
    setPassword("");
    setRepeat("");
    setBusy(false);
  };

  const mismatch = repeat !== "" && repeat !== password;
  const passwordHint = mismatch
    ? t("Die Passwörter stimmen nicht überein.", "The passwords do not match.", "Las contraseñas no coinciden.")
    : summary?.passwordNeedsToBeChanged === true
      ? t("Dein Konto verlangt ein neues Passwort.", "Your account requires a new password.", "Tu cuenta requiere una contraseña nueva.")
      : "";
  const icon = (provider: string) =>
    provider === "email" ? <Mail size={16} aria-hidden="true" /> : provider === "phone" ? <Phone size={16} aria-hidden="true" /> : <Link size={16} aria-hidden="true" />;

  return (
    <AccountPageFrame
      title={t("Sicherheit", "Security", "Seguridad")}
      subtitle={t("Passwort und verknüpfte Login-Methoden verwalten.", "Manage your password and linked sign-in methods.", "Gestiona tu contraseña y los métodos de acceso vinculados.")}
      icon={<Key size={20} />}
    >
      <AccountNoticeLines notice={notice} error={error} />
      <section className="account-section">
        <h2>{t("Login-Methoden", "Sign-in methods", "Métodos de acceso")}</h2>
        <p>{t("Mehrere Zugänge bleiben mit demselben Quorin-Konto verbunden.", "Several sign-ins stay connected to the same Quorin account.", "Varios accesos siguen conectados a la misma cuenta de Quorin.")}</p>
        {summary && methods.length === 0 ? <p className="account-hint">{t("Keine Login-Methoden geladen.", "No sign-in methods loaded.", "No se cargaron métodos de acceso.")}</p> : null}
        <ul className="account-methods">
          {methods.map((method) => (
            <li key={`${method.provider}:${method.value}`} className="account-row">
              {icon(method.provider)}
              <strong>{methodLabel(method)}</strong>
              <span>
                {method.provider}
                {method.primary ? " · Standard" : ""}
              </span>
              <button type="button" className="text-button" disabled={busy || methods.length <= 1} onClick={() => void remove(method)}>
                {t("Entfernen", "Remove", "Eliminar")}
              </button>
            </li>
          ))}
        </ul>
      </section>

      <section className="account-section">
        <h2>{t("Login-Methode hinzufügen", "Add a sign-in method", "Añadir un método de acceso")}</h2>
        <p>{t("Verknüpfe eine weitere E-Mail-Adresse oder Telefonnummer per Einmalcode.", "Link another e-mail address or phone number with a one-time code.", "Vincula otro correo o número de teléfono con un código de un solo uso.")}</p>
        <div className="account-actions" role="group">
          {(["email", "phone"] as const).map((k) => (
            <button
              key={k}
              type="button"
              className={kind === k ? "secondary-button is-active" : "secondary-button"}
              aria-pressed={kind === k}
              onClick={() => {
                setKind(k);
                setChallenge(null);
              }}
            >
              {k === "email" ? t(" E-Mail", " E-mail", " Correo") : t("Telefon", "Phone", "Teléfono")}
            </button>
          ))}
        </div>
        <label className="account-field">
          <span>{kind === "email" ? t("E-Mail-Adresse", "E-mail address", "Correo electrónico") : t("Telefonnummer", "Phone number", "Número de teléfono")}</span>
          <input
            aria-label={kind === "email" ? t("Neue E-Mail-Adresse", "New e-mail address", "Nuevo correo electrónico") : t("Neue Telefonnummer", "New phone number", "Nuevo número de teléfono")}
            type={kind === "email" ? "email" : "tel"}
            value={address}
            onChange={(event) => {
              setAddress(event.target.value);
              setChallenge(null);
            }}
          />
        </label>
        {challenge ? (
          <label className="account-field">
            <span>{t("Bestätigungscode", "Confirmation code", "Código de confirmación")}</span>
            <input inputMode="numeric" autoComplete="one-time-code" value={code} onChange={(event) => setCode(event.target.value)} />
            <small>
              {t(
                `Code für ${challenge.destination ?? ""}; gültig für ungefähr ${challengeMinutes(challenge.expiresInSeconds)} Minuten.`,
                `Code for ${challenge.destination ?? ""}; valid for about ${challengeMinutes(challenge.expiresInSeconds)} minutes.`,
                `Código para ${challenge.destination ?? ""}; válido durante unos ${challengeMinutes(challenge.expiresInSeconds)} minutos.`,
              )}
            </small>
          </label>
        ) : null}
        {status ? <p className="account-hint" role="status">{status}</p> : null}
        <div className="account-actions">
          {challenge ? (
            <button type="button" className="primary-button" disabled={busy || !address.trim() || !code.trim()} onClick={() => void verifyCode()}>
              {t("Code bestätigen", "Confirm code", "Confirmar código")}
            </button>
          ) : (
            <button type="button" className="primary-button" disabled={busy || !address.trim()} onClick={() => void requestCode()}>
              {t("Code anfordern", "Request code", "Solicitar código")}
            </button>
          )}
        </div>
      </section>

      <section className="account-section">
        <h2>{t("Passwort ändern", "Change password", "Cambiar contraseña")}</h2>
        <p>{t("Mindestens acht Zeichen; beide Eingaben müssen übereinstimmen.", "At least eight characters; both entries must match.", "Al menos ocho caracteres; ambas entradas deben coincidir.")}</p>
        <label className="account-field">
          <span>{t("Neues Passwort", "New password", "Nueva contraseña")}</span>
          <input type="password" autoComplete="new-password" value={password} onChange={(event) => setPassword(event.target.value)} />
        </label>
        <label className="account-field">
          <span>{t("Passwort wiederholen", "Repeat password", "Repetir contraseña")}</span>
          <input type="password" autoComplete="new-password" value={repeat} onChange={(event) => setRepeat(event.target.value)} />
          {passwordHint ? <small>{passwordHint}</small> : null}
        </label>
        <div className="account-actions">
          <button type="button" className="primary-button" disabled={busy || password.length < 8 || password !== repeat} onClick={() => void savePassword()}>
            {busy ? t("Wird gespeichert …", "Saving …", "Guardando …") : t("Passwort speichern", "Save password", "Guardar contraseña")}
          </button>
        </div>
      </section>
    </AccountPageFrame>
  );
}
