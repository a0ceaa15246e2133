// The dialog that chooses which contacts may see an owned channel.
import { UserRound, X } from "lucide-react";
import { useEffect } from "react";
import { useLocale } from "../i18n/locale";
import { IconButton } from "../ui/IconButton";
import type { ChannelContact } from "./channelRules";

export interface ChannelAccessDialogProps {
  contacts: ChannelContact[];
  selected: ReadonlySet<string>;
  busy: boolean;
  onToggle: (userId: string) => void;
  onClose: () => void;
  onSave: () => void;
}

export function ChannelAccessDialog({ contacts, selected, busy, onToggle, onClose, onSave }: ChannelAccessDialogProps) {
  const { t } = useLocale();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !busy) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [busy, onClose]);

  return (
    <div
      className="quorin-modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !busy) onClose();
      }}
    >
      <div className="quorin-modal channel-dialog" role="dialog" aria-modal="true" aria-labelledby="channel-access-title">
        <header className="quorin-modal__header">
          <div>
            <small>{t("Quorin Channel", "Quorin channel", "Canal de Quorin")}</small>
            <h2 id="channel-access-title">{t("Channel-Zugriff", "Channel access", "Acceso al canal")}</h2>
          </div>
          <IconButton label={t("Dialog schließen", "Close dialog", "Cerrar diálogo")} disabled={busy} onClick={onClose}>
            <X size={18} />
          </IconButton>
        </header>
        <div className="quorin-modal__body">
          <p>
            {t(
              "Nur bestehende Quorin-Kontakte können ausgewählt werden.",
              "Only existing Quorin contacts can be chosen.",
              "Solo se pueden elegir contactos existentes de Quorin.",
            )}
          </p>
          {contacts.length === 0 ? (
            <p className="channel-muted">{t("Keine geeigneten Kontakte.", "No suitable contacts.", "No hay contactos adecuados.")}</p>
          ) : (
            <ul className="channel-contacts">
              {contacts.map((contact) => (
                <li key={contact.userId}>
                  <label className="channel-contact">
                    <input
                      type="checkbox"
                      checked={selected.has(contact.userId)}
                      disabled={busy}
                      onChange={() => onToggle(contact.userId)}
                    />
                    {contact.avatarUrl ? (
                      <img className="channel-contact-picture" src={contact.avatarUrl} alt="" />
                    ) : (
                      <span className="channel-contact-picture" aria-hidden="true">
                        <UserRound size={16} />
                      </span>
                    )}
                    <span className="channel-contact-names">
                      <strong>{contact.displayName}</strong>
                      <small>@{contact.handle}</small>
                    </span>
                  </label>
                </li>
              ))}
            </ul>
          )}
          <div className="channel-dialog-actions">
            <button type="button" className="secondary-button" disabled={busy} onClick={onClose}>
              {t("Abbrechen", "Cancel", "Cancelar")}
            </button>
            <button type="button" className="primary-button" disabled={busy} onClick={onSave}>
              {t("Zugriff speichern", "Save access", "Guardar acceso")}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
