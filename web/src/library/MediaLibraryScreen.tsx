// The personal media library: state and actions; the team documents screen takes its place when asked for.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useMobileApiClient, type LibraryConnector, type LibraryFolder, type LibraryItem } from "../api/client";
import { discardUploadToken, type UploadTokenRecord } from "../api/clipboard";
import { postMediumToOwnedChannel } from "../channels/postToChannel";
import { DocumentsConnectorScreen } from "../documents/DocumentsConnectorScreen";
import { useLocale } from "../i18n/locale";
import type { NavigationRequest } from "../links/navigation";
import { isSessionChanged, runBatch } from "../shell/binding";
import { displayText, invoke } from "../shell/shell";
import { SurfaceLayout, useInspectorOpen } from "../ui/panes";
import { useScreenNotice } from "../ui/notice";
import { LibraryCanvas } from "./LibraryCanvas";
import { LibraryRail } from "./LibraryRail";
import { isHttpsAddress, MediaInspector } from "./MediaInspector";
import {
  allMedia,
  chosenEntry,
  failureSummary,
  filterMedia,
  folderDestinations,
  isRealLibraryFolder,
  numberedQuestion,
  type KindFilter,
} from "./libraryModel";
import "./library.css";

export interface MediaLibraryScreenProps {
  navigationRequest?: NavigationRequest | null;
  onNavigationHandled?: (id: string) => void;
}

export function MediaLibraryScreen({ navigationRequest, onNavigationHandled }: MediaLibraryScreenProps) {
  const { t, languageTag } = useLocale();
  const client = useMobileApiClient();
  const [items, setItems] = useState<LibraryItem[]>([]);
  const [folders, setFolders] = useState<LibraryFolder[]>([]);
  const [connectors, setConnectors] = useState<LibraryConnector[]>([]);
  const [selectedItemId, setSelectedItemId] = useState("");
  const [query, setQuery] = useState("");
  const [kindFilter, setKindFilter] = useState<KindFilter>("all");
  const [folderFilter, setFolderFilter] = useState(allMedia);
  const [inspectorOpen, setInspectorOpen] = useInspectorOpen();
  // Where one pane shows at a time: the media once a kind or folder was chosen, else the navigation.
  const [narrowMain, setNarrowMain] = useState(false);
  const { notice, succeed, fail, inform } = useScreenNotice();
  const [uploadProgress, setUploadProgress] = useState("");
  const [documentsOpen, setDocumentsOpen] = useState(false);
  const mounted = useRef(true);
  const itemsRef = useRef(items);
  itemsRef.current = items;

  useEffect(() => {
    mounted.current = true;
    client.getLibrary().then(
      (snapshot) => {
        if (!mounted.current) return;
        setItems(snapshot.items);
        setFolders(snapshot.folders);
        setConnectors(snapshot.connectors);
        setSelectedItemId((current) => current || (snapshot.items[0]?.id ?? ""));
      },
      (error) => {
        if (!mounted.current) return;
        fail(displayText(error));
        setNarrowMain(true);
      },
    );
    return () => {
      mounted.current = false;
    };
  }, [client]);

  useEffect(() => {
    if (!navigationRequest || navigationRequest.section !== "library") return;
    if (navigationRequest.internalDocuments) setDocumentsOpen(true);
    onNavigationHandled?.(navigationRequest.id);
  }, [navigationRequest, onNavigationHandled]);

  const media = useMemo(
    () => filterMedia(items, { query, kind: kindFilter, folder: folderFilter }, languageTag),
    [items, query, kindFilter, folderFilter, languageTag],
  );
  const selected = items.find((item) => item.id === selectedItemId) ?? items[0];
  const uploadTarget = isRealLibraryFolder(folderFilter) ? folderFilter : undefined;

  // Runs one action; its failure becomes the notice and nothing else changes.
  const attempt = useCallback(async (action: () => Promise<void>) => {
    try {
      await action();
    } catch (error) {
      fail(displayText(error));
    }
  }, [fail]);

  const upload = () =>
    attempt(async () => {
      const picked = await invoke<UploadTokenRecord[] | null>("quorin_pick_media_files");
      const records = Array.isArray(picked) ? picked : [];
      if (records.length === 0) return;
      const target = uploadTarget;
      const succeeded: string[] = [];
      const failures: string[] = [];
      const letGo = (rest: readonly UploadTokenRecord[]) => rest.forEach((record) => void discardUploadToken(record.uploadToken).catch(() => undefined));
      if (!mounted.current) return letGo(records);
      await runBatch(
        records,
        client.binding,
        () => !mounted.current,
        async (record, index) => {
          const name = record.fileName;
          setUploadProgress(`${index + 1}/${records.length} · ${name}`);
          try {
            const item = await client.uploadMedia({ ...record, name, ...(target ? { folderId: target } : {}) });
            if (!mounted.current) return;
            setItems((current) => [item, ...current.filter((other) => other.id !== item.id)]);
            setSelectedItemId(item.id);
            succeeded.push(name);
          } catch (error) {
            if (isSessionChanged(error)) throw error;
            failures.push(`${name}: ${displayText(error)}`);
          }
        },
        letGo,
      );
      if (!mounted.current) return;
      setUploadProgress("");
      if (succeeded.length > 0) {
        setInspectorOpen(true);
        succeed(
          succeeded.length === 1
            ? `${succeeded[0]} ${t("ist verfügbar.", "is available.", "está disponible.")}`
            : t(
                `${succeeded.length} Medien wurden hochgeladen.`,
                `${succeeded.length} media were uploaded.`,
                `Se subieron ${succeeded.length} medios.`,
              ),
        );
      }
      if (failures.length > 0) {
        fail(
          failureSummary(failures, (n) =>
            t(`${n} Uploads sind fehlgeschlagen.`, `${n} uploads failed.`, `${n} subidas han fallado.`),
          ),
        );
      }
    });

  const createFolder = () =>
    attempt(async () => {
      const answer = window.prompt(t("Name des neuen Ordners", "Name of the new folder", "Nombre de la nueva carpeta"));
      const name = (answer ?? "").trim();
      if (!name) return;
      const folder = await client.createLibraryFolder(uploadTarget ?? "", name);
      setFolders((current) => [...current, folder]);
      setFolderFilter(folder.id);
      succeed(t("Ordner wurde erstellt.", "Folder created.", "Carpeta creada."));
    });

  const editFolder = (folder: LibraryFolder) =>
    attempt(async () => {
      if (folder.synchronized) return;
      const answer = window.prompt(t("Ordnername", "Folder name", "Nombre de la carpeta"), folder.name ?? "");
      const name = (answer ?? "").trim();
      if (!name) return;
      const destinations = folderDestinations(folders, folder, t("Bibliothek", "Library", "Biblioteca"));
      const current = destinations.findIndex((d) => d.id === (folder.parentId ?? ""));
      const choice = window.prompt(
        numberedQuestion(
          t("Zielordner auswählen", "Choose the destination folder", "Elige la carpeta de destino"),
          destinations.map((d) => d.name),
        ),
        String(current >= 0 ? current + 1 : 1),
      );
      const destination = chosenEntry(choice, destinations);
      if (!destination) return;
      const updated = await client.updateLibraryFolder(folder.id, destination.id, name);
      setFolders((list) => list.map((f) => (f.id === folder.id ? updated : f)));
      succeed(t("Ordner wurde aktualisiert.", "Folder updated.", "Carpeta actualizada."));
    });

  const deleteFolder = (folder: LibraryFolder) =>
    attempt(async () => {
      if (folder.synchronized) return;
      const name = folder.name ?? "";
      const confirmed = window.confirm(
        t(
          `Ordner „${name}“ löschen? Der Ordner muss leer sein.`,
          `Delete the folder “${name}”? The folder must be empty.`,
          `¿Eliminar la carpeta «${name}»? La carpeta debe estar vacía.`,
        ),
      );
      if (!confirmed) return;
      await client.deleteLibraryFolder(folder.id);
      setFolders((list) => list.filter((f) => f.id !== folder.id));
      setFolderFilter((filter) => (filter === folder.id ? folder.parentId || allMedia : filter));
      succeed(t("Ordner wurde gelöscht.", "Folder deleted.", "Carpeta eliminada."));
    });

  const sync = (connector: LibraryConnector) =>
    attempt(async () => {
      const name = connector.displayName;
      inform(t(`${name} wird synchronisiert.`, `Synchronising ${name}.`, `Sincronizando ${name}.`));
      const snapshot = await client.syncLibrary(connector.profileId ?? "");
      setItems(snapshot.items);
      setFolders(snapshot.folders);
      setConnectors(snapshot.connectors);
      succeed(t(`${name} wurde synchronisiert.`, `${name} was synchronised.`, `${name} se ha sincronizado.`));
    });

  const renameMedium = (medium: LibraryItem) =>
    attempt(async () => {
      const answer = window.prompt(t("Name des Mediums", "Name of the medium", "Nombre del medio"), medium.name ?? "");
      const name = (answer ?? "").trim();
      if (!name) return;
      const updated = await client.updateMedia(medium.id, medium.folderId ?? "", name);
      setItems((list) => list.map((item) => (item.id === medium.id ? updated : item)));
      succeed(t("Medium wurde aktualisiert und synchronisiert.", "Medium updated and synchronised.", "Medio actualizado y sincronizado."));
    });

  const companionText = () =>
    window.prompt(t("Begleittext (optional)", "Accompanying text (optional)", "Texto adjunto (opcional)")) ?? "";

  const shareToChat = (medium: LibraryItem) =>
    attempt(async () => {
      const conversations = (await client.listConversations()).filter(
        (c) => !medium.producerId || c.producerId === medium.producerId,
      );
      if (conversations.length === 0)
        throw new Error(t("Kein passender Chat ist verfügbar.", "No matching chat is available.", "No hay ningún chat adecuado disponible."));
      const conversation = chosenEntry(
        window.prompt(
          numberedQuestion(t("Chat auswählen", "Choose a chat", "Elige un chat"), conversations.map((c) => c.displayName)),
          "1",
        ),
        conversations,
      );
      if (!conversation) return;
      const text = companionText();
      await client.shareMediaToChat(medium.id, conversation.id, text);
      succeed(
        t(`${medium.name} wurde im Chat gesendet.`, `${medium.name} was sent in the chat.`, `${medium.name} se ha enviado en el chat.`),
      );
    });

  const postToChannel = (medium: LibraryItem) =>
    attempt(async () => {
      if (!(await postMediumToOwnedChannel(client, medium.id, t))) return;
      succeed(
        t(
          `${medium.name} wurde im Channel veröffentlicht.`,
          `${medium.name} was published in the channel.`,
          `${medium.name} se ha publicado en el canal.`,
        ),
      );
    });

  const deleteMedium = (medium: LibraryItem) =>
    attempt(async () => {
      await client.deleteMedia(medium.id);
      const rest = itemsRef.current.filter((item) => item.id !== medium.id);
      setItems((list) => list.filter((item) => item.id !== medium.id));
      setSelectedItemId(rest[0]?.id ?? "");
      setInspectorOpen(false);
      succeed(t(`${medium.name} wurde gelöscht.`, `${medium.name} was deleted.`, `${medium.name} se ha eliminado.`));
    });

  const download = (medium: LibraryItem) =>
    attempt(async () => {
      if (!isHttpsAddress(medium.url))
        throw new Error(t("Dieser Download ist nicht verfügbar.", "This download is not available.", "Esta descarga no está disponible."));
      await invoke("quorin_open_external_url", { url: medium.url });
    });

  const name = t("Bibliothek", "Library", "Biblioteca");
  if (documentsOpen) {
    return (
      <section className="documents-section" data-testid="screen-library" aria-label={name}>
        <DocumentsConnectorScreen onClose={() => setDocumentsOpen(false)} />
      </section>
    );
  }
  return (
    <section className="library-screen" data-testid="screen-library" aria-label={name}>
      <SurfaceLayout
        layoutId="library"
        narrowView={narrowMain ? "main" : "rail"}
        rail={
          <LibraryRail
            query={query}
            folderFilter={folderFilter}
            kindFilter={kindFilter}
            folders={folders}
            connectors={connectors}
            onQueryChange={setQuery}
            onFolderChange={(folder) => {
              setFolderFilter(folder);
              setKindFilter("all");
              setNarrowMain(true);
            }}
            onKindChange={(kind) => {
              setKindFilter(kind);
              setFolderFilter(allMedia);
              setNarrowMain(true);
            }}
            onCreateFolder={createFolder}
            onEditFolder={editFolder}
            onDeleteFolder={deleteFolder}
            onSync={sync}
          />
        }
        main={
          <LibraryCanvas
            media={media}
            selectedItemId={selected?.id ?? ""}
            notice={notice}
            uploadProgress={uploadProgress}
            inspectorOpen={inspectorOpen}
            onSelect={(item) => {
              setSelectedItemId(item.id);
              setInspectorOpen(true);
            }}
            onUpload={upload}
            onOpenDocuments={() => setDocumentsOpen(true)}
            onToggleInspector={() => setInspectorOpen(!inspectorOpen)}
            onBack={() => setNarrowMain(false)}
          />
        }
        inspector={
          selected ? (
            <MediaInspector
              medium={selected}
              onClose={() => setInspectorOpen(false)}
              onDelete={() => deleteMedium(selected)}
              onRename={() => renameMedium(selected)}
              onShareToChat={() => shareToChat(selected)}
              onPostToChannel={() => postToChannel(selected)}
              onDownload={() => download(selected)}
            />
          ) : undefined
        }
        inspectorOpen={inspectorOpen}
      />
    </section>
  );
}
