// Details and actions of the selected medium.
import { Download, Image, MoreHorizontal, Pencil, Send, Megaphone, Trash2, Video, X } from "lucide-react";
import type { LibraryItem } from "../api/client";
import { useLocale } from "../i18n/locale";
import { IconButton } from "../ui/IconButton";
import { inactiveTitle, MediaPicture, statusLabel } from "./LibraryCanvas";

export interface MediaInspectorProps {
  medium: LibraryItem;
  onClose: () => void;
  onDelete: () => void;
  onRename: () => void;
  onShareToChat: () => void;
  onPostToChannel: () => void;
  onDownload: () => void;
}

/** Only https addresses leave the app for a download. */
export function isHttpsAddress(value: string | undefined): value is string {
  if (!value) return false;
  try {
    const url = new URL(value);
    return url.protocol === "https:" && !url.username && !url.password;
  } catch {
    return false;
  }
}

export function MediaInspector({ medium, ...props }: MediaInspectorProps) {
  const { t } = useLocale();
  const uploaded = medium.sourceType === "quorin-upload";
  const deletable = uploaded || !medium.sourceType;
  const video = medium.kind === "video";
  return (
    <div className="library-inspector">
      <header className="library-inspector__header">
        <IconButton label={t("Details schließen", "Close details", "Cerrar detalles")} onClick={props.onClose}>
          <X size={16} />
        </IconButton>
        <h2>{t("Details", "Details", "Detalles")}</h2>
        <IconButton label={t("Weitere Aktionen", "More actions", "Más acciones")} disabled title={inactiveTitle(t, t("Weitere Aktionen", "More actions", "Más acciones"))}>
          <MoreHorizontal size={16} />
        </IconButton>
      </header>

      <MediaPicture item={medium} className="library-inspector__picture" />
      <div className="library-inspector__title">
        {video ? <Video size={16} aria-hidden="true" /> : <Image size={16} aria-hidden="true" />}
        <div>
          <strong>{medium.name}</strong>
          <span>{video ? t("Video", "Video", "Vídeo") : t("Bild", "Image", "Imagen")}</span>
        </div>
      </div>
      <button type="button" className="text-button" onClick={props.onRename}>
        <Pencil size={14} aria-hidden="true" /> {t("Name bearbeiten", "Edit name", "Editar nombre")}
      </button>

      <dl className="library-properties">
        <dt>{t("Größe", "Size", "Tamaño")}</dt>
        <dd>{medium.size}</dd>
        <dt>{t("Hochgeladen", "Uploaded", "Subido")}</dt>
        <dd>{medium.uploadedAt}</dd>
        <dt>{t("Status", "Status", "Estado")}</dt>
        <dd>{statusLabel(t, medium.status)}</dd>
      </dl>

      <section className="library-usage">
        <h3>{t("Verwendung", "Usage", "Uso")}</h3>
        <div>
          <strong>{`${medium.usedInChats} ${t("Chats", "chats", "chats")}`}</strong>
          <span>{t("Verknüpfte Unterhaltungen", "Linked conversations", "Conversaciones vinculadas")}</span>
        </div>
        <div>
          <strong>{`${medium.usedInChannels} ${t("Channels", "channels", "canales")}`}</strong>
          <span>{t("Veröffentlichte Beiträge", "Published posts", "Publicaciones")}</span>
        </div>
      </section>

      <div className="library-inspector__actions">
        <button type="button" className="primary-button" disabled={!uploaded} onClick={props.onPostToChannel}>
          <Megaphone size={15} aria-hidden="true" />
          {t("In Channel posten", "Post to channel", "Publicar en el canal")}
        </button>
        <button type="button" className="secondary-button" onClick={props.onShareToChat}>
          <Send size={15} aria-hidden="true" />
          {t("Im Chat senden", "Send in chat", "Enviar en el chat")}
        </button>
        <button type="button" className="secondary-button" disabled={!isHttpsAddress(medium.url)} onClick={props.onDownload}>
          <Download size={15} aria-hidden="true" />
          {t("Herunterladen", "Download", "Descargar")}
        </button>
        {deletable && (
          <button type="button" className="danger-button" onClick={props.onDelete}>
            <Trash2 size={15} aria-hidden="true" />
            {t("Löschen", "Delete", "Eliminar")}
          </button>
        )}
      </div>
    </div>
  );
}
