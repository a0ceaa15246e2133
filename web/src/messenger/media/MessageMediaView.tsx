// One medium inside a message: a player or picture, the locked preview with its buy button, or a notice.
import { ExternalLink, FileText, Lock } from "lucide-react";
import { MediaElement } from "../../chat/MediaElement";
import { useLocale } from "../../i18n/locale";
import type { MessageMedia, MessengerMessage } from "../../api/client";
import { mediaKind, mediaPreviewUrl } from "./sharedMedia";

export interface MessageMediaViewProps {
  message: MessengerMessage;
  media: MessageMedia;
  onBuy: (message: MessengerMessage, mediaId: string | undefined) => void;
  fullSize?: boolean;
}

export function MessageMediaView({ message, media, onBuy, fullSize = false }: MessageMediaViewProps) {
  const { t, languageTag } = useLocale();
  if (message.isDeleted || media.exists === false)
    return (
      <p className="message-media__gone">
        {t("Medium ist nicht mehr verfügbar.", "This media is no longer available.", "Este medio ya no está disponible.")}
      </p>
    );
  const preview = mediaPreviewUrl(media);
  const kind = mediaKind(media);

  if (media.locked) {
    const cents = media.priceCoinCents ?? 0;
    const price = new Intl.NumberFormat(languageTag).format(cents / 100);
    return (
      <div className="message-media" data-locked="true">
        {preview ? (
          <img
            className="message-media__preview"
            src={preview}
            alt={t("Gesperrte Medienvorschau", "Locked media preview", "Vista previa bloqueada")}
          />
        ) : (
          <Lock className="message-media__lock" size={28} aria-hidden="true" />
        )}
        <button type="button" className="message-media__buy" onClick={() => onBuy(message, media.id)}>
          <ExternalLink size={14} aria-hidden="true" />{" "}
          {cents > 0
            ? t(`Für ${price} Coins öffnen`, `Open for ${price} coins`, `Abrir por ${price} monedas`)
            : t("Medium öffnen", "Open media", "Abrir medio")}
        </button>
      </div>
    );
  }

  const playable = (kind === "audio" || kind === "video") && !!media.url;
  const url = playable || (kind === "image" && fullSize && media.url) ? media.url : preview;
  return (
    <div className="message-media" data-locked="false">
      <MediaElement
        kind={playable ? kind : "image"}
        url={url}
        poster={preview || undefined}
        alt={media.title || t("Nachrichtenbild", "Message image", "Imagen del mensaje")}
        className="message-media__element"
        fallback={
          <span className="message-media__fallback">
            <FileText size={20} aria-hidden="true" />
            {t("Keine Vorschau verfügbar.", "No preview available.", "No hay vista previa disponible.")}
          </span>
        }
      />
      {media.title ? <small className="message-media__title">{media.title}</small> : null}
      {media.transcript ? <p className="message-media__transcript">{media.transcript}</p> : null}
    </div>
  );
}
