// The dialog that chooses which contacts may see an owned channel.
import { UserRound } from "lucide-react";
import { useLocale } from "../i18n/locale";
import { ChannelDialogFrame } from "./ChannelDialogFrame";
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
  return (
    <ChannelDialogFrame titleId="channel-access-title" title={t("Channel-Zugriff", "Channel access", "Acceso al canal")} locked={busy} onClose={onClose}>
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
    </ChannelDialogFrame>
  );
}
