// The deletion page: the status of an earlier request and the permanent deletion request.
import { Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useMobileApiClient, type AccountDeletionStatusRecord } from "../api/client";
import { useLocale } from "../i18n/locale";
import { AccountPageFrame } from "../settings/AccountPageFrame";
import { failureText } from "../shell/shell";

export function AccountDeletionPage({ logout }: { logout: () => Promise<void> }) {
  const { t } = useLocale();
  const client = useMobileApiClient();
  const [status, setStatus] = useState<AccountDeletionStatusRecord | null>(null);
  const [confirmation, setConfirmation] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    let active = true;
    client.getAccountDeletionStatus().then(
      (answer) => active && setStatus(answer && typeof answer === "object" ? answer : null),
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, [client]);

  const request = async () => {
    setSubmitting(true);
    setError("");
    try {
      const answer = (await client.deleteAccountSecurely()) as AccountDeletionStatusRecord | null;
      setStatus(answer && typeof answer === "object" ? answer : null);
      await logout();
    } catch (failure) {
      setError(failureText(failure));
    }
    setSubmitting(false);
  };

  const blockers: string[] = Array.isArray(status?.completionBlockers)
    ? status!.completionBlockers.filter((blocker: unknown): blocker is string => typeof blocker === "string" && blocker !== "")
    : [];
  return (
    <AccountPageFrame
      title={t("Konto löschen", "Delete account", "Eliminar cuenta")}
      subtitle={t("Kontolöschung anfragen und den Status verfolgen.", "Request the account deletion and follow its status.", "Solicita la eliminación de la cuenta y sigue su estado.")}
      icon={<Trash2 size={20} />}
    >
      {error ? <p className="account-line account-line--error" role="alert">{error}</p> : null}
      {status ? (
        <section className="account-section account-deletion-status">
          <h2>{t("Löschstatus", "Deletion status", "Estado de la eliminación")}: {status.status || t("angenommen", "accepted", "aceptada")}</h2>
          {status.message ? <p>{status.message}</p> : null}
          {status.operationId ? <p className="account-hint">{t("Vorgangsreferenz", "Operation reference", "Referencia de la operación")}: {status.operationId}</p> : null}
          {blockers.length > 0 ? (
            <ul>
              {blockers.map((blocker) => (
                <li key={blocker}>{blocker}</li>
              ))}
            </ul>
          ) : null}
        </section>
      ) : null}
      <section className="account-section">
        <h2>{t("Dauerhafte Kontolöschung", "Permanent account deletion", "Eliminación permanente de la cuenta")}</h2>
        <p>{t("Die Anfrage sperrt den Zugang sofort. Gesetzlich aufzubewahrende Datensätze können je Kategorie länger bestehen bleiben.", "The request blocks access at once. Records that must be kept by law can remain longer per category.", "La solicitud bloquea el acceso de inmediato. Los registros que la ley obliga a conservar pueden permanecer más tiempo según la categoría.")}</p>
        <p className="account-line account-line--warning">{t("Diese Aktion kann nicht rückgängig gemacht werden. Dein anonymer Löschbeleg wird vor dem Absenden sicher auf diesem Gerät gespeichert.", "This cannot be undone. Your anonymous deletion receipt is stored securely on this device before sending.", "Esta acción no se puede deshacer. Tu comprobante anónimo se guarda de forma segura en este dispositivo antes del envío.")}</p>
        <label className="account-field">
          <span>{t("Zur Bestätigung LÖSCHEN eingeben", "Type LÖSCHEN to confirm", "Escribe LÖSCHEN para confirmar")}</span>
          <input autoComplete="off" value={confirmation} onChange={(event) => setConfirmation(event.target.value)} />
        </label>
        <div className="account-actions">
          <button type="button" className="danger-button" disabled={confirmation !== "LÖSCHEN" || submitting} onClick={() => void request()}>
            {submitting ? t("Anfrage wird sicher übermittelt …", "Sending the request securely …", "Enviando la solicitud de forma segura …") : t("Kontolöschung anfragen", "Request account deletion", "Solicitar la eliminación de la cuenta")}
          </button>
        </div>
      </section>
    </AccountPageFrame>
  );
}
