// The dialog that creates a channel; a failure stays inside it with the input.
import { useEffect, useRef, useState } from "react";
import { useLocale } from "../i18n/locale";
import { ChannelDialogFrame } from "./ChannelDialogFrame";
import { channelDescriptionLimit, channelNameLimit, failureMessage } from "./channelRules";

export interface ChannelCreateDialogProps {
  onClose: () => void;
  onCreate: (name: string, description: string) => Promise<void>;
}

export function ChannelCreateDialog({ onClose, onCreate }: ChannelCreateDialogProps) {
  const { t } = useLocale();
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState("");
  const nameField = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);
  const characters = t("Zeichen", "characters", "caracteres");

  useEffect(() => {
    mounted.current = true;
    nameField.current?.focus();
    return () => {
      mounted.current = false;
    };
  }, []);

  const canCreate = name.trim() !== "" && !creating;
  const create = async () => {
    if (!canCreate) return;
    setCreating(true);
    setError("");
    try {
      await onCreate(name.trim(), description.trim());
      if (mounted.current) onClose();
    } catch (failure) {
      if (mounted.current) setError(failureMessage(failure));
    }
    if (mounted.current) setCreating(false);
  };

  const title = t("Channel erstellen", "Create channel", "Crear canal");
  return (
    <ChannelDialogFrame titleId="channel-create-title" title={title} locked={creating} onClose={onClose}>
      <form
        className="quorin-modal__body"
        onSubmit={(event) => {
          event.preventDefault();
          void create();
        }}
      >
        <p>
          {t(
            "Erstelle einen eigenen Channel für Beiträge, Bilder und spätere Veröffentlichungen.",
            "Create a channel of your own for posts, pictures and later publications.",
            "Crea un canal propio para publicaciones, imágenes y futuras difusiones.",
          )}
        </p>
        <label className="channel-field">
          <span>{t("Channel-Name", "Channel name", "Nombre del canal")}</span>
          <input
            ref={nameField}
            required
            maxLength={channelNameLimit}
            value={name}
            placeholder={t("Zum Beispiel: Neuigkeiten", "For example: News", "Por ejemplo: Novedades")}
            onChange={(event) => setName(event.target.value)}
          />
          <small className="channel-counter">{`${name.length}/${channelNameLimit} ${characters}`}</small>
        </label>
        <label className="channel-field">
          <span>
            {t("Beschreibung", "Description", "Descripción")} <em>{t("optional", "optional", "opcional")}</em>
          </span>
          <textarea
            rows={5}
            maxLength={channelDescriptionLimit}
            value={description}
            placeholder={t("Worum geht es in diesem Channel?", "What is this channel about?", "¿De qué trata este canal?")}
            onChange={(event) => setDescription(event.target.value)}
          />
          <small className="channel-counter">{`${description.length}/${channelDescriptionLimit} ${characters}`}</small>
        </label>
        {error ? (
          <p className="channel-error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="channel-dialog-actions">
          <button type="button" className="secondary-button" disabled={creating} onClick={onClose}>
            {t("Abbrechen", "Cancel", "Cancelar")}
          </button>
          <button type="submit" className="primary-button" disabled={!canCreate}>
            {creating ? t("Wird erstellt …", "Creating …", "Creando …") : title}
          </button>
        </div>
      </form>
    </ChannelDialogFrame>
  );
}
