// Media-library area of the mobile-API client: items, folders, connectors, uploads and shares.
import { stageBrowserFile, type UploadTokenRecord } from "./clipboard";
import {
  confirmLoop,
  uploadToPlan,
  discardAfter,
  firstNonEmpty,
  nothing,
  pathsOf,
  text,
  type AreaContext,
  type Json,
} from "./common";
import { formatByteSize, formatClockTime, formatDuration, newUuid } from "./format";
import { records } from "./records";

export const libraryPaths = {
  library: "/api/mobile/library",
  libraryFolders: "/api/mobile/library/folders",
  libraryFolder: "/api/mobile/library/folders/{folderId}",
  libraryItemSync: "/api/mobile/library/connectors/{profileId}/sync",
  libraryShareChat: "/api/mobile/library/items/{itemId}/chat",
  libraryUploadPlan: "/api/mobile/library/items/upload-plan",
  libraryConfirm: "/api/mobile/library/items/{itemId}/confirm",
  libraryItem: "/api/mobile/library/items/{itemId}",
  materializeLibraryItem: "/api/mobile/library/items/{itemId}/channels/{channelId}",
} as const;

export const libraryPath = pathsOf(libraryPaths);
const at = libraryPath;

export interface LibraryItem {
  id: string;
  name?: string;
  kind: "video" | "image";
  contentType?: string;
  url?: string;
  mediaUrl?: string;
  size: string;
  uploadedAt: string;
  duration?: string;
  status: "Wird verarbeitet" | "Verfügbar";
  folders: string[];
  usedInChats: number;
  usedInChannels: number;
  folderId?: string;
  sourceType?: string;
  producerId?: string;
}

export interface LibraryFolder {
  id: string;
  parentId?: string;
  name?: string;
  synchronized?: boolean;
  profileId?: string;
}

export interface LibraryConnector {
  profileId?: string;
  displayName: string;
  avatarUrl?: string;
  itemCount?: number;
}

export interface LibrarySnapshot {
  items: LibraryItem[];
  folders: LibraryFolder[];
  connectors: LibraryConnector[];
}

export type LibraryUploadSource = Partial<UploadTokenRecord> & { name: string; folderId?: string; file?: File };

const finishedStatuses = ["ready", "available", "completed", "published", "approved"];

export const mediumNotReleasedText = "Das Medium wurde nicht freigegeben.";

export function mapLibraryItem(raw: Json): LibraryItem {
  const processing = !finishedStatuses.includes(text(raw.status).toLowerCase());
  const item: LibraryItem = {
    id: raw.itemId,
    name: firstNonEmpty(raw.name, raw.fileName),
    kind: text(raw.mediaType).toLowerCase() === "video" || text(raw.contentType).startsWith("video/") ? "video" : "image",
    url: firstNonEmpty(raw.thumbnailUrl, raw.mediaUrl),
    mediaUrl: raw.mediaUrl,
    contentType: text(raw.contentType),
    size: formatByteSize(raw.sizeBytes),
    uploadedAt: formatClockTime(raw.createdAtUtc),
    status: processing ? "Wird verarbeitet" : "Verfügbar",
    folders: processing ? ["Nicht veröffentlicht"] : [],
    usedInChats: 0,
    usedInChannels: 0,
    folderId: raw.folderId,
    sourceType: raw.sourceType,
    producerId: raw.producerId,
  };
  if (typeof raw.durationSeconds === "number" && raw.durationSeconds > 0) item.duration = formatDuration(raw.durationSeconds);
  return item;
}

export function mapLibraryFolder(raw: Json): LibraryFolder {
  const folder: LibraryFolder = {
    id: raw.folderId,
    parentId: raw.parentFolderId,
    name: raw.name,
    synchronized: raw.connectorManaged,
  };
  if (typeof raw.producerId === "string" && raw.producerId) folder.profileId = raw.producerId;
  return folder;
}

export function mapLibrary(raw: Json | null | undefined): LibrarySnapshot {
  const answer = raw ?? {};
  return {
    items: records(answer.items, "itemId").map(mapLibraryItem),
    folders: records(answer.folders, "folderId").map(mapLibraryFolder),
    connectors: records(answer.connectors).map((c) => ({
      profileId: c.producerId,
      displayName: firstNonEmpty(c.producerPseudo) ?? "Nachrichtenprofil",
      avatarUrl: c.producerAvatarUrl,
      itemCount: c.lastSyncedItemCount,
    })),
  };
}

export function createLibraryApi({ send, pause, invoke }: AreaContext) {
  const area = {
    getLibrary: async (): Promise<LibrarySnapshot> => mapLibrary(await send("GET", at("library"))),

    listMedia: async (): Promise<LibraryItem[]> => (await area.getLibrary()).items,

    async createLibraryFolder(parentFolderId: string | null, name: string): Promise<LibraryFolder> {
      return mapLibraryFolder((await send("POST", at("libraryFolders"), { parentFolderId, name })) ?? {});
    },

    async updateLibraryFolder(folderId: string, parentFolderId: string | null, name: string): Promise<LibraryFolder> {
      return mapLibraryFolder((await send("PATCH", at("libraryFolder", { folderId }), { parentFolderId, name })) ?? {});
    },

    deleteLibraryFolder: (folderId: string) => nothing(send("DELETE", at("libraryFolder", { folderId }))),

    async updateMedia(itemId: string, folderId: string | null, name: string): Promise<LibraryItem> {
      return mapLibraryItem((await send("PATCH", at("libraryItem", { itemId }), { folderId, name })) ?? {});
    },

    async syncLibrary(profileId: string): Promise<LibrarySnapshot> {
      await send("POST", at("libraryItemSync", { profileId }));
      return area.getLibrary();
    },

    shareMediaToChat: (itemId: string, conversationId: string, messageText: string) =>
      nothing(
        send("POST", at("libraryShareChat", { itemId }), { conversationId, messageText, clientMessageId: newUuid() }),
      ),

    async uploadMedia(source: LibraryUploadSource): Promise<LibraryItem> {
      const record: Partial<UploadTokenRecord> =
        source.uploadToken && source.sha256 ? source : source.file ? await stageBrowserFile(source.file, 0, invoke) : source;
      const token = record.uploadToken;
      if (!token || !record.sha256) throw new Error("Die native Datei konnte nicht vorbereitet werden.");
      return discardAfter(token, async () => {
        const plan: Json =
          (await send("POST", at("libraryUploadPlan"), {
            folderId: source.folderId ?? "",
            clientItemId: newUuid(),
            name: source.name,
            fileName: record.fileName,
            contentType: record.contentType,
            sizeBytes: record.sizeBytes,
            sha256: record.sha256,
          })) ?? {};
        await uploadToPlan(invoke, token, plan);
        const itemId = plan.item?.itemId;
        const answer = await confirmLoop(pause, () => send("POST", at("libraryConfirm", { itemId })));
        const status = text(answer.status);
        if (status.toLowerCase() !== "approved") throw new Error(status || mediumNotReleasedText);
        return mapLibraryItem(answer);
      });
    },

    deleteMedia: (itemId: string) => nothing(send("DELETE", at("libraryItem", { itemId }))),
  };
  return area;
}
