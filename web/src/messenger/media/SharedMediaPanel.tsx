// The inspector's shared media: the first tiles, and a gallery dialog with a viewer.
import { ArrowLeft, Image, Lock, Mic, Video, X, type LucideIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import type { MessengerMessage } from "../../api/client";
import { useLocale, type Translate } from "../../i18n/locale";
import { dateTimeFormat } from "../../ui/dateFormat";
import { IconButton } from "../../ui/IconButton";
import { MessageMediaView } from "./MessageMediaView";
import { mediaKind, mediaPreviewUrl, sharedMediaItems, type SharedMediaItem } from "./sharedMedia";
import "./media.css";

const inspectorTiles = 4;

function tileLabel(item: SharedMediaItem, t: Translate): string {
  if (item.media.title) return item.media.title;
  const kind = mediaKind(item.media);
  if (kind === "audio") return t("Sprachnachricht", "Voice message", "Mensaje de voz");
  if (kind === "video") return t("Video", "Video", "Vídeo");
  return t("Bild", "Image", "Imagen");
}

function tileIcon(item: SharedMediaItem): LucideIcon {
  if (item.media.locked) return Lock;
  const kind = mediaKind(item.media);
  return kind === "audio" ? Mic : kind === "video" ? Video : Image;
}

export interface SharedMediaTileProps {
  item: SharedMediaItem;
  onOpen: (button: HTMLButtonElement) => void;
}

export function SharedMediaTile({ item, onOpen }: SharedMediaTileProps) {
  const { t } = useLocale();
  const preview = mediaPreviewUrl(item.media);
  const [failed, setFailed] = useState<string | null>(null);
  const label = tileLabel(item, t);
  const locked = item.media.locked ? t(" (gesperrt)", " (locked)", " (bloqueado)") : "";
  const Icon = tileIcon(item);
  const showPicture = !!preview && failed !== preview;
  return (
    <button
      type="button"
      className="shared-media-tile"
      aria-label={t(`${label}${locked} anzeigen`, `Show ${label}${locked}`, `Ver ${label}${locked}`)}
      onClick={(event) => onOpen(event.currentTarget)}
    >
      <span className="shared-media-tile__picture">
        {showPicture ? (
          <img src={preview} alt="" loading="lazy" onError={() => setFailed(preview)} />
        ) : (
          <Icon size={24} aria-hidden="true" />
        )}
      </span>
      <span className="shared-media-tile__caption">
        <Icon size={12} aria-hidden="true" />
        {label}
      </span>
    </button>
  );
}

export interface SharedMediaPanelProps {
  conversationId: string;
  messages: readonly MessengerMessage[];
  ready: boolean;
  loading: boolean;
  error: string;
  actionError: string;
  notice: string;
  hasMore: boolean;
  onLoadMore: () => void;
  onBuy: (message: MessengerMessage, mediaId: string | undefined) => void;
}

export function SharedMediaPanel(props: SharedMediaPanelProps) {
  const { conversationId, messages, ready, loading, error, actionError, notice, hasMore, onLoadMore, onBuy } = props;
  const { t, languageTag } = useLocale();
  const items = useMemo(() => sharedMediaItems(messages, conversationId), [messages, conversationId]);
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState<string | null>(null);
  const opener = useRef<HTMLElement | null>(null);
  const dialog = useRef<HTMLDivElement>(null);

  const status =
    error && !ready
      ? t("Medien konnten nicht geladen werden.", "Media could not be loaded.", "No se pudieron cargar los medios.")
      : ready
        ? hasMore
          ? t(
              "In den bisher geladenen Nachrichten sind keine Medien.",
              "There is no media in the messages loaded so far.",
              "No hay medios en los mensajes cargados hasta ahora.",
            )
          : t(
              "In dieser Unterhaltung wurden noch keine Medien geteilt.",
              "No media has been shared in this conversation yet.",
              "Todavía no se han compartido medios en esta conversación.",
            )
        : t("Medien werden geladen …", "Loading media …", "Cargando medios …");

  const openDialog = (from: HTMLElement, key: string | null) => {
    opener.current = from;
    setChosen(key);
    setOpen(true);
  };

  const closeDialog = () => {
    setOpen(false);
    setChosen(null);
    opener.current?.focus({ preventScroll: true });
  };

  const closeRef = useRef(closeDialog);
  closeRef.current = closeDialog;
  useEffect(() => {
    if (!open) return;
    dialog.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  const title = t("Geteilte Medien", "Shared media", "Medios compartidos");
  const chosenItem = chosen === null ? null : items.find((item) => item.key === chosen);
  const loadMoreLabel = loading
    ? t("Ältere Nachrichten werden durchsucht …", "Searching older messages …", "Buscando mensajes anteriores …")
    : error
      ? t("Erneut versuchen", "Try again", "Reintentar")
      : t("Weitere Medien laden", "Load more media", "Cargar más medios");

  return (
    <section className="shared-media" aria-label={title}>
      <header className="shared-media__header">
        <h3>{title}</h3>
        <button type="button" className="text-button" onClick={(event) => openDialog(event.currentTarget, null)}>
          {t("Alle anzeigen", "Show all", "Ver todo")}
        </button>
      </header>
      {items.length > 0 ? (
        <div className="shared-media__tiles">
          {items.slice(0, inspectorTiles).map((item) => (
            <SharedMediaTile key={item.key} item={item} onOpen={(button) => openDialog(button, item.key)} />
          ))}
        </div>
      ) : (
        <p className="shared-media__status">{status}</p>
      )}
      {!open && error ? <p role="alert">{error}</p> : null}

      {open ? (
        <div className="shared-media-dialog__backdrop">
          <div
            ref={dialog}
            className="shared-media-dialog"
            role="dialog"
            aria-modal="true"
            aria-label={title}
            tabIndex={-1}
          >
            <header className="shared-media-dialog__header">
              <h2>{title}</h2>
              <IconButton
                label={t("Medienübersicht schließen", "Close media overview", "Cerrar vista de medios")}
                onClick={closeDialog}
              >
                <X size={18} aria-hidden="true" />
              </IconButton>
            </header>
            {chosen === null ? (
              <>
                <p className="shared-media-dialog__count">
                  {items.length > 0
                    ? t(`${items.length} Medien`, `${items.length} media`, `${items.length} medios`) +
                      (hasMore
                        ? t(
                            " in den bisher geladenen Nachrichten",
                            " in the messages loaded so far",
                            " en los mensajes cargados hasta ahora",
                          )
                        : "")
                    : status}
                </p>
                <div className="shared-media-dialog__gallery">
                  {items.map((item) => (
                    <SharedMediaTile key={item.key} item={item} onOpen={() => setChosen(item.key)} />
                  ))}
                </div>
                {hasMore || error ? (
                  <button type="button" className="text-button" disabled={loading} onClick={onLoadMore}>
                    {loadMoreLabel}
                  </button>
                ) : null}
              </>
            ) : (
              <>
                <button type="button" className="text-button" onClick={() => setChosen(null)}>
                  <ArrowLeft size={14} aria-hidden="true" /> {t("Zur Übersicht", "Back to overview", "Volver a la vista general")}
                </button>
                {chosenItem ? (
                  <div className="shared-media-dialog__viewer">
                    <MessageMediaView message={chosenItem.message} media={chosenItem.media} onBuy={onBuy} fullSize />
                    <p className="shared-media-dialog__meta">
                      {chosenItem.message.direction === "outgoing"
                        ? t("Gesendet", "Sent", "Enviado")
                        : t("Empfangen", "Received", "Recibido")}
                      {chosenItem.message.sentAtUtc ? ` · ${localDateTime(chosenItem.message.sentAtUtc, languageTag)}` : ""}
                    </p>
                  </div>
                ) : (
                  <p>
                    {t(
                      "Dieses Medium ist nicht mehr verfügbar.",
                      "This media item is no longer available.",
                      "Este elemento ya no está disponible.",
                    )}
                  </p>
                )}
              </>
            )}
            {error ? <p role="alert">{error}</p> : null}
            {actionError ? <p role="alert">{actionError}</p> : null}
            {notice ? <p className="shared-media-dialog__notice">{notice}</p> : null}
          </div>
        </div>
      ) : null}
    </section>
  );
}

function localDateTime(text: string, languageTag: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return dateTimeFormat(languageTag, { dateStyle: "medium", timeStyle: "short" }).format(date);
}
