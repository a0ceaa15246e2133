// Search, media kinds, smart folders, the folder tree and the linked messaging profiles.
import { FolderPlus, Pencil, RefreshCw, Search, Trash2 } from "lucide-react";
import type { LibraryConnector, LibraryFolder } from "../api/client";
import { useLocale, type Translate } from "../i18n/locale";
import { IconButton } from "../ui/IconButton";
import { allMedia, folderTreeRows, smartFolders, type KindFilter } from "./libraryModel";

export interface LibraryRailProps {
  query: string;
  folderFilter: string;
  kindFilter: KindFilter;
  folders: LibraryFolder[];
  connectors: LibraryConnector[];
  onQueryChange: (query: string) => void;
  onFolderChange: (folder: string) => void;
  onKindChange: (kind: KindFilter) => void;
  onCreateFolder: () => void;
  onEditFolder: (folder: LibraryFolder) => void;
  onDeleteFolder: (folder: LibraryFolder) => void;
  onSync: (connector: LibraryConnector) => void;
}

export function smartFolderLabel(t: Translate, label: string): string {
  switch (label) {
    case "Favoriten":
      return t("Favoriten", "Favourites", "Favoritos");
    case "Für Chats":
      return t("Für Chats", "For chats", "Para chats");
    case "Für Channels":
      return t("Für Channels", "For channels", "Para canales");
    case "Nicht veröffentlicht":
      return t("Nicht veröffentlicht", "Unpublished", "Sin publicar");
    default:
      return label;
  }
}

export function LibraryRail(props: LibraryRailProps) {
  const { t, languageTag } = useLocale();
  const { query, folderFilter, kindFilter } = props;
  const kinds: [KindFilter, string][] = [
    ["all", t("Alle Medien", "All media", "Todos los medios")],
    ["image", t("Bilder", "Images", "Imágenes")],
    ["video", t("Videos", "Videos", "Vídeos")],
  ];
  const rows = folderTreeRows(props.folders, languageTag);
  return (
    <div className="library-rail">
      <label className="library-search">
        <Search size={15} aria-hidden="true" />
        <input
          type="search"
          value={query}
          placeholder={t("Suchen", "Search", "Buscar")}
          aria-label={t("Bibliothek durchsuchen", "Search the library", "Buscar en la biblioteca")}
          onChange={(event) => props.onQueryChange(event.target.value)}
        />
      </label>

      <nav className="library-nav" aria-label={t("Medientypen", "Media types", "Tipos de medios")}>
        {kinds.map(([kind, label]) => {
          const active = kind === kindFilter && folderFilter === allMedia;
          return (
            <button
              key={kind}
              type="button"
              className="library-nav__item"
              aria-current={active ? "true" : undefined}
              onClick={() => props.onKindChange(kind)}
            >
              {label}
            </button>
          );
        })}
      </nav>

      <section className="library-rail__section">
        <h2>{t("Ordner", "Folders", "Carpetas")}</h2>
        <nav className="library-nav" aria-label={t("Medienordner", "Media folders", "Carpetas de medios")}>
          {smartFolders.map((label) => (
            <button
              key={label}
              type="button"
              className="library-nav__item"
              aria-current={folderFilter === label ? "true" : undefined}
              onClick={() => props.onFolderChange(label)}
            >
              {smartFolderLabel(t, label)}
            </button>
          ))}
          {rows.map(({ folder, depth }) => (
            <div key={folder.id} className="library-folder-row" style={{ paddingLeft: depth * 14 }}>
              <button
                type="button"
                className="library-nav__item"
                aria-current={folderFilter === folder.id ? "true" : undefined}
                onClick={() => props.onFolderChange(folder.id)}
              >
                {folder.name}
              </button>
              {!folder.synchronized && (
                <span className="library-folder-row__actions">
                  <IconButton label={t("Ordner bearbeiten", "Edit folder", "Editar carpeta")} onClick={() => props.onEditFolder(folder)}>
                    <Pencil size={14} />
                  </IconButton>
                  <IconButton label={t("Ordner löschen", "Delete folder", "Eliminar carpeta")} onClick={() => props.onDeleteFolder(folder)}>
                    <Trash2 size={14} />
                  </IconButton>
                </span>
              )}
            </div>
          ))}
        </nav>
      </section>

      {props.connectors.length > 0 && (
        <section className="library-rail__section">
          <h2>{t("Nachrichtenprofile", "Messaging profiles", "Perfiles de mensajería")}</h2>
          <nav
            className="library-nav"
            aria-label={t("Verknüpfte Nachrichtenprofile", "Linked messaging profiles", "Perfiles de mensajería vinculados")}
          >
            {props.connectors.map((connector, index) => (
              <button
                key={connector.profileId ?? index}
                type="button"
                className="library-nav__item"
                onClick={() => props.onSync(connector)}
              >
                <RefreshCw size={14} aria-hidden="true" />
                {`${connector.displayName} (${connector.itemCount ?? 0})`}
              </button>
            ))}
          </nav>
        </section>
      )}

      <button type="button" className="text-button library-new-folder" onClick={props.onCreateFolder}>
        <FolderPlus size={15} aria-hidden="true" />
        {t("Neuer Ordner", "New folder", "Nueva carpeta")}
      </button>
    </div>
  );
}
