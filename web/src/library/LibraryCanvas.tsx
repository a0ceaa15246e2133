// Header, toolbar, the media grid and the queue of media that are still processing.
import { Check, ChevronLeft, FileText, LayoutGrid, List, PanelRightClose, PanelRightOpen, Play, Upload, X } from "lucide-react";
import type { LibraryItem } from "../api/client";
import { useLocale, type Translate } from "../i18n/locale";
import { IconButton } from "../ui/IconButton";
import { NoticeLine, type ScreenNotice } from "../ui/notice";

export interface LibraryCanvasProps {
  media: LibraryItem[];
  selectedItemId: string;
  notice: ScreenNotice;
  uploadProgress: string;
  inspectorOpen: boolean;
  onSelect: (item: LibraryItem) => void;
  onUpload: () => void;
  onOpenDocuments: () => void;
  onToggleInspector: () => void;
  /** Back to the navigation where a narrow window shows one pane at a time. */
  onBack: () => void;
}

export const processingStatus = "Wird verarbeitet";

const shortTypes: Record<string, string> = { jpeg: "JPG", pjpeg: "JPG", "svg+xml": "SVG" };

/** The badge of an image card: the type its content type names ("image/png" is "PNG"), else none. */
export function imageTypeBadge(contentType: string | undefined): string {
  const subtype = (contentType ?? "").split(";")[0].trim().toLowerCase().match(/^image\/([a-z0-9.+-]+)$/)?.[1];
  if (!subtype) return "";
  return shortTypes[subtype] ?? subtype.replace(/^(x-|vnd\.)/, "").toUpperCase();
}

/** The service gives no per-medium progress; media without one count as 0 %. */
export function progressOf(item: LibraryItem): number {
  const value = (item as { progress?: unknown }).progress;
  return typeof value === "number" && Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
}

export function statusLabel(t: Translate, status: string): string {
  if (status === processingStatus) return t("Wird verarbeitet", "Processing", "Procesando");
  if (status === "Verfügbar") return t("Verfügbar", "Available", "Disponible");
  return status;
}

/** The tooltip of a control that is shown but has no function yet. */
export function inactiveTitle(t: Translate, label?: string): string {
  const text = t("Noch nicht verfügbar", "Not available yet", "Aún no disponible");
  return label ? `${label}: ${text}` : text;
}

export function MediaPicture({ item, className }: { item: LibraryItem; className?: string }) {
  if (!item.url) return <span className={`library-picture library-picture--empty ${className ?? ""}`} aria-hidden="true" />;
  // A video without its own thumbnail shows its first frame.
  if (item.kind === "video" && item.url === item.mediaUrl)
    return <video className={`library-picture ${className ?? ""}`} src={item.url} preload="metadata" muted aria-hidden="true" />;
  return <img className={`library-picture ${className ?? ""}`} src={item.url} alt="" loading="lazy" />;
}

export function LibraryCanvas(props: LibraryCanvasProps) {
  const { t } = useLocale();
  const { media, selectedItemId, inspectorOpen } = props;
  const processing = media.filter((item) => item.status === processingStatus);
  const uploadButton = (
    <button type="button" className="primary-button" onClick={props.onUpload}>
      <Upload size={16} aria-hidden="true" />
      {t("Medien hochladen", "Upload media", "Subir medios")}
    </button>
  );
  return (
    <div className="library-canvas">
      <header className="library-header">
        <IconButton className="surface-back" label={t("Zurück zu Ordnern", "Back to folders", "Volver a las carpetas")} onClick={props.onBack}>
          <ChevronLeft size={18} aria-hidden="true" />
        </IconButton>
        <div className="library-header__title">
          <h1>{t("Bibliothek", "Library", "Biblioteca")}</h1>
          <p>{t("Bilder und Videos für Chats und Channels", "Images and videos for chats and channels", "Imágenes y vídeos para chats y canales")}</p>
        </div>
        <div className="library-header__actions">
          <button type="button" className="secondary-button" onClick={props.onOpenDocuments}>
            <FileText size={16} aria-hidden="true" />
            {t("Team-Dokumente", "Team documents", "Documentos del equipo")}
          </button>
          {uploadButton}
          <IconButton
            label={
              inspectorOpen
                ? t("Details ausblenden", "Hide details", "Ocultar detalles")
                : t("Details einblenden", "Show details", "Mostrar detalles")
            }
            variant={inspectorOpen ? "solid" : "ghost"}
            onClick={props.onToggleInspector}
          >
            {inspectorOpen ? <PanelRightClose size={17} /> : <PanelRightOpen size={17} />}
          </IconButton>
        </div>
      </header>

      <div className="library-toolbar">
        {[t("Zuletzt hochgeladen", "Recently uploaded", "Subidos recientemente"), t("Alle Typen", "All types", "Todos los tipos"), t("Alle Ordner", "All folders", "Todas las carpetas")].map(
          (label) => (
            <button key={label} type="button" className="library-chip" disabled title={inactiveTitle(t, label)}>
              {label}
            </button>
          ),
        )}
        <span className="library-spacer" />
        <IconButton label={t("Rasteransicht", "Grid view", "Vista de cuadrícula")} variant="solid" disabled title={inactiveTitle(t, t("Rasteransicht", "Grid view", "Vista de cuadrícula"))}>
          <LayoutGrid size={16} />
        </IconButton>
        <IconButton label={t("Listenansicht", "List view", "Vista de lista")} disabled title={inactiveTitle(t, t("Listenansicht", "List view", "Vista de lista"))}>
          <List size={16} />
        </IconButton>
      </div>

      <NoticeLine notice={props.notice} className="library-notice" />
      {props.uploadProgress && (
        <p className="library-progress" role="status" aria-live="polite">
          {`Upload ${props.uploadProgress}`}
        </p>
      )}

      {media.length > 0 ? (
        <ul className="library-grid" aria-label={t("Medien", "Media", "Medios")}>
          {media.map((item) => {
            const selected = item.id === selectedItemId;
            return (
              <li key={item.id}>
                <button
                  type="button"
                  className="library-card"
                  aria-pressed={selected}
                  onClick={() => props.onSelect(item)}
                >
                  <span className="library-card__media">
                    <MediaPicture item={item} />
                    {selected && (
                      <span className="library-card__check" aria-hidden="true">
                        <Check size={14} />
                      </span>
                    )}
                    <span className="library-card__badge">
                      {item.kind === "video" ? (
                        <>
                          <Play size={11} aria-hidden="true" />
                          {item.duration}
                        </>
                      ) : (
                        imageTypeBadge(item.contentType) || t("Bild", "Image", "Imagen")
                      )}
                    </span>
                    {item.status === processingStatus && <span className="library-card__overlay">{`${progressOf(item)} %`}</span>}
                  </span>
                  <span className="library-card__name">{item.name}</span>
                  <span className="library-card__meta">
                    {item.size} · {item.uploadedAt}
                  </span>
                  {(item.usedInChats > 0 || item.usedInChannels > 0) && (
                    <span className="library-card__usage">
                      {item.usedInChats > 0 && " Chat"}
                      {item.usedInChannels > 0 && " Channel"}
                    </span>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      ) : (
        <div className="library-empty">
          <h2>{t("Keine passenden Medien", "No matching media", "No hay medios coincidentes")}</h2>
          <p>
            {t(
              "Ändere den Filter oder lade ein neues Medium hoch.",
              "Change the filter or upload a new medium.",
              "Cambia el filtro o sube un nuevo medio.",
            )}
          </p>
          {uploadButton}
        </div>
      )}

      {processing.length > 0 && (
        <section className="library-queue" aria-label={t("Upload in Fortschritt", "Upload in progress", "Subida en curso")}>
          <h2>{`${t("Upload in Fortschritt", "Upload in progress", "Subida en curso")} (${processing.length})`}</h2>
          {processing.map((item) => {
            const progress = progressOf(item);
            return (
              <div key={item.id} className="library-queue__row">
                <MediaPicture item={item} className="library-queue__picture" />
                <div className="library-queue__text">
                  <strong>{item.name}</strong>
                  <span>{`${statusLabel(t, processingStatus)} (${progress} %)`}</span>
                  <progress max={100} value={progress} aria-label={item.name} />
                </div>
                <span className="library-queue__size">{item.size}</span>
                <IconButton label={t("Upload abbrechen", "Cancel upload", "Cancelar subida")} disabled title={inactiveTitle(t, t("Upload abbrechen", "Cancel upload", "Cancelar subida"))}>
                  <X size={15} />
                </IconButton>
              </div>
            );
          })}
        </section>
      )}
    </div>
  );
}
