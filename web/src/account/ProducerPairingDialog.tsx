// Links a producer's messaging profile to the account from a producer link.
import { Link2, X } from "lucide-react";
import { useState } from "react";
import { useMobileApiClient } from "../api/client";
import { useLocale } from "../i18n/locale";
import { useDesktopAuth } from "../signin/DesktopAuthProvider";
import { IconButton } from "../ui/IconButton";
import "../settings/settings.css";

export function ProducerPairingDialog({ producerId, challengeId, onClose }: { producerId: string; challengeId: string; onClose: () => void }) {
  const { t } = useLocale();
  const client = useMobileApiClient();
  const { refreshSession } = useDesktopAuth();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const title = t("Nachrichtenprofil verknüpfen", "Link messaging profile", "Vincular perfil de mensajería");

  const link = async () => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      const answer = (await client.redeemProducerPairingChallenge(producerId, challengeId)) as { success?: unknown; message?: unknown } | null;
      if (answer?.success !== true) {
        const message = typeof answer?.message === "string" && answer.message ? answer.message : "";
        throw new Error(message || t("Das Nachrichtenprofil konnte nicht verknüpft werden.", "The messaging profile could not be linked.", "No se pudo vincular el perfil de mensajería."));
      }
      await refreshSession();
      onClose();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    }
    setBusy(false);
  };

  return (
    <div className="quorin-modal-backdrop">
      <div className="quorin-modal producer-pairing-modal" role="dialog" aria-modal="true" aria-labelledby="producer-pairing-title">
        <header className="quorin-modal__header">
          <div>
            <small>RIVO · Quorin</small>
            <h2 id="producer-pairing-title">{title}</h2>
          </div>
          <IconButton label={t("Dialog schließen", "Close dialog", "Cerrar diálogo")} disabled={busy} onClick={onClose}>
            <X size={18} />
          </IconButton>
        </header>
        <div className="quorin-modal__body">
          <Link2 size={28} aria-hidden="true" className="producer-pairing-modal__icon" />
          <p>
            {t(
              "Diese bestätigte Anfrage verbindet dein Quorin-Konto mit dem angeforderten RIVO-Nachrichtenprofil.",
              "This confirmed request connects your Quorin account to the requested RIVO messaging profile.",
              "Esta solicitud confirmada conecta tu cuenta de Quorin con el perfil de mensajería de RIVO solicitado.",
            )}
          </p>
          {error ? (
            <p className="account-line account-line--error" role="alert">
              {error}
            </p>
          ) : null}
          <div className="account-actions quorin-modal__actions">
            <button type="button" className="secondary-button" disabled={busy} onClick={onClose}>
              {t("Abbrechen", "Cancel", "Cancelar")}
            </button>
            <button type="button" className="primary-button" disabled={busy} onClick={() => void link()}>
              {busy ? t("Wird verknüpft …", "Linking …", "Vinculando …") : title}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
