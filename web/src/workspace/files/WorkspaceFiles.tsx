// The files area: folders, uploads and versions, the inspector with preview, comments, permissions and
// external links, the quarantine for administrators and the team documents copy.
import {
  ArrowLeft,
  Download,
  FilePlus2,
  FileText,
  Folder,
  FolderPlus,
  Link2,
  Lock,
  MessageSquare,
  Pencil,
  RefreshCw,
  ShieldAlert,
  Trash2,
  Upload,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { UploadTokenRecord } from "../../api/clipboard";
import { isRecord, records } from "../../api/records";
import { cutText } from "../../chat/textLimit";
import { webAppAddress } from "../../config";
import { DocumentsConnectorScreen } from "../../documents/DocumentsConnectorScreen";
import { documentsCommands, librariesOf, type DocumentsLibrary } from "../../documents/documentsApi";
import { useLocale } from "../../i18n/locale";
import { Switch } from "../../settings/Switch";
import { invoke } from "../../shell/shell";
import { useDesktopAuth } from "../../signin/DesktopAuthProvider";
import { completeFileVersion } from "../completeFileVersion";
import { pendingFileCompletions } from "../completionJournal";
import { serverErrorCode } from "../files";
import { displayText, errorText } from "../ids";
import { memberDisplayName, memberNameByMembership } from "../members";
import type { WorkspaceBootstrap, WorkspaceRequest, WorkspaceSummary } from "../types";
import { useRetryRequestIds } from "../requestIds";
import { useWorkspaces } from "../WorkspaceProvider";
import { formatByteSize, formatDateTime } from "./format";
import { permissionMemberPath, permissionsPagePath, type FileAccess, type FilePermission } from "./permissions";
import { filesRoot as filesRootOf, loadFilePreview, trustedDownloadAddress } from "./preview";
import { uploadFailureSummary, uploadWorkspaceFiles } from "./upload";
import { WorkspaceFilePermissions } from "./WorkspaceFilePermissions";
import { WorkspaceFilePreview } from "./WorkspaceFilePreview";
import { appendById, followingCursor, nextCursorOf } from "../paging";
import { useWorkspaceWindow } from "../windowing";
import "./files.css";

export interface WorkspaceFolder {
  folderId: string;
  name: string;
  isRestricted?: boolean;
}
export interface WorkspaceFile {
  fileId: string;
  folderId: string | null;
  name: string;
  contentType: string;
  sizeBytes: number;
  sha256: string;
  isRestricted: boolean;
  metadataVersion: unknown;
  currentVersionNumber: number;
}
export interface WorkspaceFileVersion {
  versionId: string;
  versionNumber: number;
  sizeBytes: number;
}
export interface WorkspaceFileComment {
  commentId: string;
  membershipId: string;
  text: string;
}
export interface WorkspaceFileShare {
  shareId: string;
  expiresAtUtc: string;
  revokedAtUtc?: string | null;
}
export interface QuarantinedFileVersion {
  fileId: string;
  versionId: string;
  name: string;
  scanStatus: string;
  sizeBytes: number;
}

export const externalLinkLifetimeMs = 604_800_000;
export const externalLinkPath = "/messenger?workspaceFileShare=resolve#";

/** A list answer, bare or as a page's items; entries that are no records or lack `key` are left out. */
function listOf<T>(answer: unknown, key: string): T[] {
  return records<T>(Array.isArray(answer) ? answer : isRecord(answer) ? answer.items : undefined, key);
}

function replaceById<T>(list: readonly T[], item: T, id: (value: T) => string): T[] {
  const key = id(item);
  return list.some((entry) => id(entry) === key) ? list.map((entry) => (id(entry) === key ? item : entry)) : [...list, item];
}

export function WorkspaceFiles({ highlightedFileId = null }: { highlightedFileId?: string | null }) {
  const { activeWorkspace, bootstrap } = useWorkspaces();
  if (!activeWorkspace || !bootstrap) return null;
  const membership = bootstrap.currentMembership?.membershipId ?? "";
  return (
    <FilesArea
      key={`${activeWorkspace.workspaceId}:${membership}`}
      workspace={activeWorkspace}
      bootstrap={bootstrap}
      highlightedFileId={highlightedFileId}
    />
  );
}

interface Selection {
  file: WorkspaceFile;
  versions: WorkspaceFileVersion[];
  comments: WorkspaceFileComment[];
  shares: WorkspaceFileShare[];
  canManageShares: boolean;
}

function FilesArea({
  workspace,
  bootstrap,
  highlightedFileId,
}: {
  workspace: WorkspaceSummary;
  bootstrap: WorkspaceBootstrap;
  highlightedFileId: string | null;
}) {
  const { t, languageTag } = useLocale();
  const { native } = useDesktopAuth();
  const { workspaceRequest } = useWorkspaces();
  const request: WorkspaceRequest = workspaceRequest;
  const workspaceId = workspace.workspaceId;
  // One id per change, repeated by its retries; one slot per kind of change.
  const folderIds = useRetryRequestIds();
  const renameIds = useRetryRequestIds();
  const commentIds = useRetryRequestIds();
  const linkIds = useRetryRequestIds();
  const removalIds = useRetryRequestIds();
  const root = filesRootOf(workspaceId);
  const membership = bootstrap.currentMembership;
  const userId = membership?.userId ?? "";
  const members = useMemo(() => (Array.isArray(bootstrap.members) ? bootstrap.members : []), [bootstrap.members]);
  const activeMembers = useMemo(
    () =>
      members
        .filter((member) => member.status === "active")
        .map((member, index) => ({ membershipId: member.membershipId, name: memberDisplayName(member, index + 1) })),
    [members],
  );
  const seesQuarantine = membership?.role === "owner" || membership?.role === "admin";

  const [path, setPath] = useState<WorkspaceFolder[]>([]);
  const [folders, setFolders] = useState<WorkspaceFolder[]>([]);
  const [files, setFiles] = useState<WorkspaceFile[]>([]);
  const [listed, setListed] = useState(false);
  // Cursors of the current folder's next pages of subfolders and files.
  const [more, setMore] = useState<{ folders: string | null; files: string | null }>({ folders: null, files: null });
  const [loadingMore, setLoadingMore] = useState(false);
  const [selection, setSelection] = useState<Selection | null>(null);
  // In a narrow window the chosen file's details take the view until "back".
  const [detailsView, setDetailsView] = useState(false);
  const detailsBack = useRef<HTMLButtonElement>(null);
  // The last external link holds its access token: screen state only, gone with the selection.
  const [lastLink, setLastLink] = useState("");
  const [quarantine, setQuarantine] = useState<QuarantinedFileVersion[]>([]);
  const [folderName, setFolderName] = useState("");
  const [restricted, setRestricted] = useState(false);
  const [library, setLibrary] = useState<DocumentsLibrary | null>(null);
  const [alsoToDocuments, setAlsoToDocuments] = useState(false);
  const [showDocuments, setShowDocuments] = useState(false);
  const [busyCount, setBusyCount] = useState(0);
  const [error, setError] = useState("");
  const [progress, setProgress] = useState("");
  const [comment, setComment] = useState("");
  // Files whose comment post is under way: their send button waits for the answer.
  const [commentsSending, setCommentsSending] = useState<ReadonlySet<string>>(() => new Set());
  const commentsSendingRef = useRef(new Set<string>());

  const alive = useRef(true);
  const folderLoad = useRef(0);
  const selectionLoad = useRef(0);
  const pathRef = useRef<WorkspaceFolder[]>([]);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const busy = busyCount > 0;
  const begin = () => setBusyCount((n) => n + 1);
  const end = () => alive.current && setBusyCount((n) => Math.max(0, n - 1));
  const fail = (failure: unknown) => alive.current && setError(displayText(failure));

  const listFolder = useCallback(
    async (nextPath: WorkspaceFolder[], keepError = false) => {
      const number = ++folderLoad.current;
      selectionLoad.current += 1;
      setSelection(null);
      setDetailsView(false);
      setLastLink("");
      setBusyCount((n) => n + 1);
      if (!keepError) setError("");
      const folder = nextPath.at(-1) ?? null;
      try {
        const [folderAnswer, fileAnswer] = await Promise.all([
          request("GET", `${root}/folders?limit=100${folder ? `&parentFolderId=${encodeURIComponent(folder.folderId)}` : ""}`),
          request("GET", `${root}?limit=100${folder ? `&folderId=${encodeURIComponent(folder.folderId)}` : ""}`),
        ]);
        if (!alive.current || number !== folderLoad.current) return;
        pathRef.current = nextPath;
        setPath(nextPath);
        setFolders(listOf<WorkspaceFolder>(folderAnswer, "folderId"));
        setFiles(listOf<WorkspaceFile>(fileAnswer, "fileId"));
        setMore({ folders: nextCursorOf(folderAnswer), files: nextCursorOf(fileAnswer) });
        setListed(true);
      } catch (failure) {
        if (alive.current && number === folderLoad.current) setError(displayText(failure));
      } finally {
        if (alive.current) setBusyCount((n) => Math.max(0, n - 1));
      }
    },
    [request, root],
  );

  /** The next pages of the current folder, appended; a listing started meanwhile wins. */
  const loadMore = async () => {
    if (loadingMore || (!more.folders && !more.files)) return;
    const number = folderLoad.current;
    const folder = pathRef.current.at(-1) ?? null;
    const page = (cursor: string | null, path: string) =>
      cursor ? request("GET", `${path}&cursor=${encodeURIComponent(cursor)}`) : Promise.resolve(null);
    setLoadingMore(true);
    try {
      const [folderAnswer, fileAnswer] = await Promise.all([
        page(more.folders, `${root}/folders?limit=100${folder ? `&parentFolderId=${encodeURIComponent(folder.folderId)}` : ""}`),
        page(more.files, `${root}?limit=100${folder ? `&folderId=${encodeURIComponent(folder.folderId)}` : ""}`),
      ]);
      if (!alive.current || number !== folderLoad.current) return;
      if (folderAnswer) setFolders((list) => appendById(list, listOf<WorkspaceFolder>(folderAnswer, "folderId"), (f) => f.folderId));
      if (fileAnswer) setFiles((list) => appendById(list, listOf<WorkspaceFile>(fileAnswer, "fileId"), (f) => f.fileId));
      setMore({ folders: followingCursor(folderAnswer, more.folders), files: followingCursor(fileAnswer, more.files) });
    } catch (failure) {
      if (alive.current && number === folderLoad.current) setError(displayText(failure));
    } finally {
      if (alive.current) setLoadingMore(false);
    }
  };

  const loadQuarantine = useCallback(async () => {
    if (!seesQuarantine) {
      setQuarantine([]);
      return;
    }
    const answer = await request("GET", `${root}/quarantine`);
    if (alive.current) setQuarantine(listOf<QuarantinedFileVersion>(answer, "versionId"));
  }, [request, root, seesQuarantine]);

  const readDocumentsStatus = useCallback(async () => {
    if (!native) return;
    try {
      const status = await documentsCommands.status();
      const target = status?.linked ? librariesOf(status.bootstrap).find((entry) => entry.canContribute) ?? null : null;
      if (!alive.current) return;
      setLibrary(target);
      setAlsoToDocuments(Boolean(target));
    } catch {
      if (!alive.current) return;
      setLibrary(null);
      setAlsoToDocuments(false);
    }
  }, [native]);

  // Opening: the root, the quarantine, team documents, and completions an earlier session left behind.
  useEffect(() => {
    void listFolder([]);
    loadQuarantine().catch(fail);
    void readDocumentsStatus();
    if (!userId) return;
    let left = false;
    void (async () => {
      let entries: ReturnType<typeof pendingFileCompletions> = [];
      try {
        entries = pendingFileCompletions(userId, workspaceId);
      } catch {
        entries = [];
      }
      if (!entries.length) return;
      for (const entry of entries) {
        if (left) return;
        try {
          await completeFileVersion(entry, request);
        } catch (failure) {
          if (!left && serverErrorCode(failure) !== "workspace-file-scan-pending") fail(failure);
        }
      }
      // the walk's own failure stays visible over the fresh listing
      if (!left) void listFolder([], true);
    })();
    return () => {
      left = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Leaving the page hidden drops the external link with its token.
  useEffect(() => {
    const onVisibility = () => document.visibilityState === "hidden" && setLastLink("");
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, []);

  const selectFile = useCallback(
    async (file: WorkspaceFile) => {
      const number = ++selectionLoad.current;
      setSelection(null);
      setLastLink("");
      setComment("");
      setBusyCount((n) => n + 1);
      const base = `${root}/${encodeURIComponent(file.fileId)}`;
      try {
        const [versions, comments, shares] = await Promise.all([
          request("GET", `${base}/versions?limit=100`),
          request("GET", `${base}/comments?limit=100`),
          request("GET", `${base}/external-shares`).then(
            (answer) => ({ items: listOf<WorkspaceFileShare>(answer, "shareId"), manage: true }),
            (failure) => {
              if (errorText(failure).startsWith("[workspace-http-status:403] ")) return { items: [], manage: false };
              throw failure;
            },
          ),
        ]);
        if (!alive.current || number !== selectionLoad.current) return;
        setSelection({
          file,
          versions: listOf<WorkspaceFileVersion>(versions, "versionId"),
          comments: listOf<WorkspaceFileComment>(comments, "commentId"),
          shares: shares.items,
          canManageShares: shares.manage,
        });
      } catch (failure) {
        if (alive.current && number === selectionLoad.current) setError(displayText(failure));
      } finally {
        if (alive.current) setBusyCount((n) => Math.max(0, n - 1));
      }
    },
    [request, root],
  );

  useEffect(() => {
    if (!highlightedFileId) return;
    request<WorkspaceFile>("GET", `${root}/${encodeURIComponent(highlightedFileId)}`)
      .then((file) => {
        if (!alive.current || !file || typeof file !== "object") return;
        setDetailsView(true);
        void selectFile(file);
      })
      .catch(fail);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [highlightedFileId]);

  const upload = async (existing: WorkspaceFile | null) => {
    let picked: UploadTokenRecord[];
    try {
      if (existing) {
        const one = await invoke<UploadTokenRecord | null>("quorin_pick_document_file");
        picked = one ? [one] : [];
      } else {
        const many = await invoke<UploadTokenRecord[] | null>("quorin_pick_document_files");
        picked = Array.isArray(many) ? many : [];
      }
    } catch (failure) {
      fail(failure);
      return;
    }
    if (!picked.length) return;
    if (!alive.current) {
      for (const record of picked) invoke("quorin_discard_upload_token", { uploadToken: record.uploadToken }).catch(() => undefined);
      return;
    }
    begin();
    setError("");
    try {
      const failures = await uploadWorkspaceFiles(
        picked,
        existing,
        {
          request,
          filesRoot: root,
          workspaceId,
          userId,
          folderId: pathRef.current.at(-1)?.folderId ?? null,
          restricted,
          documentsLibraryKey: native && library && alsoToDocuments ? library.key : null,
        },
        (text) => alive.current && setProgress(text),
        () => !alive.current,
      );
      if (!alive.current) return;
      await listFolder(pathRef.current, true);
      await loadQuarantine().catch(fail);
      if (failures.length && alive.current) setError(uploadFailureSummary(failures));
    } finally {
      if (alive.current) setProgress("");
      end();
    }
  };

  const createFolder = async () => {
    const name = folderName.trim();
    if (!name || name.length > 255 || busy) return;
    const body = { name, parentFolderId: pathRef.current.at(-1)?.folderId ?? null, isRestricted: restricted };
    begin();
    setError("");
    try {
      await folderIds.send([workspaceId, body], (clientRequestId) => request("POST", `${root}/folders`, { ...body, clientRequestId }));
      if (!alive.current) return;
      setFolderName("");
      setRestricted(false);
      await listFolder(pathRef.current);
    } catch (failure) {
      fail(failure);
    } finally {
      end();
    }
  };

  const download = async (fileId: string, versionId?: string) => {
    try {
      const address = await trustedDownloadAddress(request, workspaceId, fileId, versionId);
      await invoke("quorin_open_external_url", { url: address });
    } catch (failure) {
      fail(failure);
    }
  };

  const rename = async (file: WorkspaceFile) => {
    const answer = window.prompt(t("Neuer Dateiname", "New file name", "Nuevo nombre de archivo"), file.name);
    const name = answer?.trim() ?? "";
    if (!name || name === file.name) return;
    begin();
    setError("");
    try {
      const body = { name, folderId: file.folderId, isRestricted: file.isRestricted, expectedMetadataVersion: file.metadataVersion };
      const changed = await renameIds.send([workspaceId, file.fileId, body], (clientRequestId) =>
        request<WorkspaceFile>("PATCH", `${root}/${encodeURIComponent(file.fileId)}`, { ...body, clientRequestId }),
      );
      if (!alive.current || !changed || typeof changed !== "object") return;
      setFiles((list) => list.map((entry) => (entry.fileId === changed.fileId ? changed : entry)));
      setSelection((current) => (current && current.file.fileId === changed.fileId ? { ...current, file: changed } : current));
    } catch (failure) {
      fail(failure);
    } finally {
      end();
    }
  };

  const markCommentSending = (fileId: string, sending: boolean) => {
    if (sending) commentsSendingRef.current.add(fileId);
    else commentsSendingRef.current.delete(fileId);
    setCommentsSending(new Set(commentsSendingRef.current));
  };

  const sendComment = async (file: WorkspaceFile) => {
    const text = comment.trim();
    if (!text || commentsSendingRef.current.has(file.fileId)) return;
    // The answer touches the field only while the same selection of this file is shown.
    const shown = selectionLoad.current;
    markCommentSending(file.fileId, true);
    try {
      const body = { text: cutText(text, 4000) };
      const created = await commentIds.send([workspaceId, file.fileId, body], (clientRequestId) =>
        request<WorkspaceFileComment>("POST", `${root}/${encodeURIComponent(file.fileId)}/comments`, { ...body, clientRequestId }),
      );
      if (!alive.current) return;
      setSelection((current) =>
        current &&
        current.file.fileId === file.fileId &&
        isRecord(created) &&
        typeof created.commentId === "string" &&
        !current.comments.some((c) => c.commentId === created.commentId)
          ? { ...current, comments: [...current.comments, created] }
          : current,
      );
      if (selectionLoad.current === shown) setComment((current) => (current.trim() === text ? "" : current));
    } catch (failure) {
      fail(failure);
    } finally {
      if (alive.current) markCommentSending(file.fileId, false);
    }
  };

  const createLink = async (file: WorkspaceFile) => {
    begin();
    setError("");
    const number = selectionLoad.current;
    // A retried link asks for the same expiry under the same id.
    const linkKey = JSON.stringify([workspaceId, file.fileId]);
    const attempt = linkIds.take(linkKey, () => new Date(Date.now() + externalLinkLifetimeMs).toISOString());
    try {
      const answer = await request<{ share?: WorkspaceFileShare; accessToken?: unknown }>(
        "POST",
        `${root}/${encodeURIComponent(file.fileId)}/external-shares`,
        { expiresAtUtc: attempt.extra, clientRequestId: attempt.id },
      );
      linkIds.confirm(linkKey);
      if (!alive.current || number !== selectionLoad.current) return;
      const share = answer?.share;
      if (share && typeof share.shareId === "string")
        setSelection((current) => (current ? { ...current, shares: replaceById(current.shares, share, (s) => s.shareId) } : current));
      if (typeof answer?.accessToken === "string" && answer.accessToken) {
        const link = `${webAppAddress}${externalLinkPath}${answer.accessToken}`;
        setLastLink(link);
        navigator.clipboard?.writeText(link).catch(() => undefined);
      }
    } catch (failure) {
      fail(failure);
    } finally {
      end();
    }
  };

  const revokeShare = async (file: WorkspaceFile, share: WorkspaceFileShare) => {
    setError("");
    try {
      const path = `${root}/${encodeURIComponent(file.fileId)}/external-shares/${encodeURIComponent(share.shareId)}`;
      const revoked = await removalIds.send(["DELETE", path], (clientRequestId) => request<WorkspaceFileShare>("DELETE", path, { clientRequestId }));
      if (!alive.current || !revoked || typeof revoked.shareId !== "string") return;
      setSelection((current) => (current ? { ...current, shares: replaceById(current.shares, revoked, (s) => s.shareId) } : current));
    } catch (failure) {
      fail(failure);
    }
  };

  const deleteQuarantined = async (item: QuarantinedFileVersion) => {
    begin();
    setError("");
    try {
      const path = `${root}/quarantine/${encodeURIComponent(item.fileId)}/versions/${encodeURIComponent(item.versionId)}`;
      await removalIds.send(["DELETE", path], (clientRequestId) => request("DELETE", path, { clientRequestId }));
      await loadQuarantine();
    } catch (failure) {
      fail(failure);
    } finally {
      end();
    }
  };

  const permissionHandlers = useMemo(() => {
    const fileId = selection?.file.fileId ?? "";
    return {
      load: (cursor: string | null) => request("GET", permissionsPagePath(root, fileId, cursor)),
      grant: (membershipId: string, access: FileAccess, clientRequestId: string) =>
        request("PUT", permissionMemberPath(root, fileId, membershipId), { access, clientRequestId }),
      revoke: (permission: FilePermission, clientRequestId: string) =>
        request("DELETE", permissionMemberPath(root, fileId, permission.membershipId), {
          expectedUpdatedAtUtc: permission.updatedAtUtc,
          clientRequestId,
        }),
    };
  }, [request, root, selection?.file.fileId]);

  const entryKeys = useMemo(() => [...folders.map((f) => `folder:${f.folderId}`), ...files.map((f) => `file:${f.fileId}`)], [folders, files]);
  const entryRows = useWorkspaceWindow({ keys: entryKeys, estimate: 44, startAt: "start" });
  const detailsShown = detailsView && selection !== null;
  useEffect(() => {
    const back = detailsBack.current;
    // Only where the back control shows, that is where the details replace the list.
    if (!detailsShown || !back || back.offsetParent === null) return;
    back.closest(".ws-inspector")?.scrollIntoView({ block: "start" });
    back.focus({ preventScroll: true });
  }, [detailsShown]);
  if (showDocuments)
    return (
      <DocumentsConnectorScreen
        onClose={() => {
          setShowDocuments(false);
          void readDocumentsStatus();
        }}
      />
    );

  const atRoot = path.length === 0;
  const pathText = `/ ${path.map((folder) => folder.name).join(" / ")}`;
  const restrictedMark: ReactNode = (
    <span className="ws-badge ws-badge--restricted">
      <Lock size={12} aria-hidden /> {t("Eingeschränkt", "Restricted", "Restringido")}
    </span>
  );
  const selected = selection?.file ?? null;

  return (
    <div className="ws-files" data-narrow-view={detailsShown ? "details" : "list"}>
      <header className="ws-files-header">
        <h1>{t("Dateien", "Files", "Archivos")}</h1>
        <div className="ws-files-toolbar">
          <button type="button" className="ws-button" disabled={atRoot || busy} onClick={() => void listFolder(path.slice(0, -1))}>
            <ArrowLeft size={14} aria-hidden /> {t("Zurück", "Back", "Atrás")}
          </button>
          <span className="ws-files-path" data-testid="ws-files-path">
            {pathText}
          </span>
          <span className="ws-spacer" />
          <button type="button" className="ws-button" disabled={busy} onClick={() => void listFolder(path)}>
            <RefreshCw size={14} aria-hidden /> {t("Dateiliste aktualisieren", "Refresh file list", "Actualizar lista de archivos")}
          </button>
          <button type="button" className="primary-button" disabled={busy} onClick={() => void upload(null)}>
            <Upload size={14} aria-hidden /> {t("Dateien hinzufügen", "Add files", "Añadir archivos")}
          </button>
        </div>
        <form
          className="ws-files-toolbar"
          onSubmit={(event) => {
            event.preventDefault();
            void createFolder();
          }}
        >
          <input
            aria-label={t("Neuer Ordner", "New folder", "Nueva carpeta")}
            placeholder={t("Neuer Ordner", "New folder", "Nueva carpeta")}
            maxLength={255}
            value={folderName}
            onChange={(event) => setFolderName(event.target.value)}
          />
          <Switch label={t("Eingeschränkt", "Restricted", "Restringido")} checked={restricted} onChange={setRestricted} />
          <button type="submit" className="ws-button" disabled={busy || !folderName.trim()}>
            <FolderPlus size={14} aria-hidden /> {t("Erstellen", "Create", "Crear")}
          </button>
        </form>
      </header>

      {busy && (
        <p className="ws-muted" role="status">
          {t("Dateiverwaltung wird aktualisiert …", "Updating files …", "Actualizando archivos …")}
          {progress ? ` ${progress}` : ""}
        </p>
      )}
      {error && (
        <p className="ws-error" role="alert">
          {error}
        </p>
      )}

      {native && (
        <section className="ws-card ws-documents-card" aria-label={t("Team-Dokumente", "Team documents", "Documentos del equipo")}>
          <div>
            <h2>{t("Team-Dokumente", "Team documents", "Documentos del equipo")}</h2>
            <p className="ws-muted">
              {library
                ? `${t("Verknüpft", "Linked", "Vinculado")}: ${library.name ?? library.key}`
                : t("Noch nicht verknüpft", "Not linked yet", "Aún no vinculado")}
            </p>
          </div>
          {library && (
            <Switch
              label={t("Uploads zusätzlich dort speichern", "Also store uploads there", "Guardar también allí las subidas")}
              checked={alsoToDocuments}
              onChange={setAlsoToDocuments}
            />
          )}
          <button type="button" className="ws-button" onClick={() => setShowDocuments(true)}>
            {t("Öffnen oder verknüpfen", "Open or link", "Abrir o vincular")}
          </button>
        </section>
      )}

      <div className="ws-files-body">
        <div className="ws-files-list">
          {listed && !error && folders.length === 0 && files.length === 0 && (
            <div className="ws-empty">
              <p>
                <strong>{t("Dieser Ordner ist leer", "This folder is empty", "Esta carpeta está vacía")}</strong>
              </p>
              <p className="ws-muted">
                {t(
                  "Wähle „Dateien hinzufügen“ oder lege oben einen Ordner an.",
                  "Choose “Add files” or create a folder above.",
                  "Elige «Añadir archivos» o crea una carpeta arriba.",
                )}
              </p>
            </div>
          )}
          <ul className="ws-entries" ref={entryRows.container} style={entryRows.style}>
            {entryKeys.slice(entryRows.start, entryRows.end).map((key, offset) => {
              const index = entryRows.start + offset;
              if (index < folders.length) {
                const folder = folders[index];
                return (
                  <li key={key} className="ws-entry" data-window-key={key} ref={entryRows.measure}>
                    <button type="button" className="ws-entry-main" onClick={() => void listFolder([...path, folder])}>
                      <Folder size={16} aria-hidden /> <span className="ws-entry-name">{folder.name}</span>
                    </button>
                    {folder.isRestricted && restrictedMark}
                  </li>
                );
              }
              const file = files[index - folders.length];
              return (
                <li key={key} className={`ws-entry${selected?.fileId === file.fileId ? " ws-entry--selected" : ""}`} data-window-key={key} ref={entryRows.measure}>
                  <button
                    type="button"
                    className="ws-entry-main"
                    data-file-id={file.fileId}
                    onClick={() => {
                      setDetailsView(true);
                      void selectFile(file);
                    }}
                  >
                    <FileText size={16} aria-hidden /> <span className="ws-entry-name">{file.name}</span>
                    <span className="ws-muted">{formatByteSize(file.sizeBytes)}</span>
                  </button>
                  {file.isRestricted && restrictedMark}
                  <button type="button" className="ws-button" onClick={() => void download(file.fileId)}>
                    <Download size={14} aria-hidden /> {t("Herunterladen", "Download", "Descargar")}
                  </button>
                  <button type="button" className="ws-button" disabled={busy} onClick={() => void upload(file)}>
                    <FilePlus2 size={14} aria-hidden /> {t("Neue Version", "New version", "Nueva versión")}
                  </button>
                </li>
              );
            })}
          </ul>
          {(more.folders || more.files) && (
            <button type="button" className="ws-button ws-files-more" disabled={loadingMore} onClick={() => void loadMore()}>
              {loadingMore ? t("Wird geladen …", "Loading …", "Cargando …") : t("Weitere laden", "Load more", "Cargar más")}
            </button>
          )}

          {quarantine.length > 0 && (
            <section className="ws-card ws-quarantine" aria-labelledby="ws-quarantine">
              <h2 id="ws-quarantine">
                <ShieldAlert size={16} aria-hidden /> {t("Quarantäne", "Quarantine", "Cuarentena")}
              </h2>
              <p className="ws-muted">
                {t(
                  "Diese Dateien wurden nicht freigegeben. Eine manuelle Freigabe ist ausgeschlossen; löschen Sie den Eintrag und laden Sie eine neue unveränderliche Kopie hoch.",
                  "These files were not released. A manual release is not possible; delete the entry and upload a new immutable copy.",
                  "Estos archivos no se liberaron. No es posible liberarlos manualmente; elimine la entrada y suba una nueva copia inmutable.",
                )}
              </p>
              <ul className="ws-entries">
                {quarantine.map((item) => (
                  <li key={`${item.fileId}:${item.versionId}`} className="ws-entry">
                    <span className="ws-entry-name">
                      {item.name} · {item.scanStatus} · {formatByteSize(item.sizeBytes)}
                    </span>
                    <button type="button" className="ws-button ws-button--danger" disabled={busy} onClick={() => void deleteQuarantined(item)}>
                      <Trash2 size={14} aria-hidden /> {t("Dauerhaft löschen", "Delete permanently", "Eliminar definitivamente")}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          )}
        </div>

        {selection && selected && (
          <aside className="ws-inspector" aria-label={selected.name}>
            <button
              type="button"
              className="ws-button ws-files-back"
              ref={detailsBack}
              onClick={() => {
                setDetailsView(false);
                const fileId = selected.fileId;
                requestAnimationFrame(() =>
                  [...document.querySelectorAll<HTMLElement>(".ws-files .ws-entry-main[data-file-id]")].find((row) => row.dataset.fileId === fileId)?.focus(),
                );
              }}
            >
              <ArrowLeft size={14} aria-hidden /> {t("Zurück zu Dateien", "Back to files", "Volver a los archivos")}
            </button>
            <h2 className="ws-entry-name">{selected.name}</h2>
            <p className="ws-muted ws-mono">SHA-256 {selected.sha256?.slice(0, 20)}…</p>
            <div className="ws-row ws-row--wrap">
              <button type="button" className="ws-button" disabled={busy} onClick={() => void rename(selected)}>
                <Pencil size={14} aria-hidden /> {t("Datei umbenennen", "Rename file", "Renombrar archivo")}
              </button>
            </div>
            <WorkspaceFilePreview
              scopeKey={`${workspaceId}:${membership?.membershipId ?? ""}:${selected.fileId}:${selected.currentVersionNumber}`}
              name={selected.name}
              contentType={selected.contentType}
              locale={languageTag}
              load={(signal) => loadFilePreview({ workspaceId, request }, selected, selection.versions, signal)}
            />
            <div className="ws-versions">
              <h3>{t("Versionen", "Versions", "Versiones")}</h3>
              <div className="ws-row ws-row--wrap">
                {selection.versions.map((version) => (
                  <button key={version.versionId} type="button" className="ws-button" onClick={() => void download(selected.fileId, version.versionId)}>
                    v{version.versionNumber} · {formatByteSize(version.sizeBytes)}
                  </button>
                ))}
              </div>
            </div>
            <div className="ws-comments">
              <h3>
                <MessageSquare size={14} aria-hidden /> {t("Kommentare", "Comments", "Comentarios")}
              </h3>
              <ul>
                {selection.comments.map((entry) => (
                  <li key={entry.commentId}>
                    <strong>{memberNameByMembership(members, entry.membershipId)}</strong>
                    <p>{entry.text}</p>
                  </li>
                ))}
              </ul>
              <form
                onSubmit={(event) => {
                  event.preventDefault();
                  void sendComment(selected);
                }}
              >
                <label className="ws-field">
                  <span>{t("Kommentar", "Comment", "Comentario")}</span>
                  <textarea rows={2} maxLength={4000} value={comment} onChange={(event) => setComment(event.target.value)} />
                </label>
                <button type="submit" className="ws-button" disabled={!comment.trim() || commentsSending.has(selected.fileId)}>
                  {t("Kommentar senden", "Send comment", "Enviar comentario")}
                </button>
              </form>
            </div>
            {selection.canManageShares && (
              <>
                <WorkspaceFilePermissions
                  key={`${workspaceId}:${membership?.membershipId ?? ""}:${selected.fileId}`}
                  fileId={selected.fileId}
                  restricted={Boolean(selected.isRestricted)}
                  locale={languageTag}
                  members={activeMembers}
                  {...permissionHandlers}
                />
                <section className="ws-external-link" aria-labelledby="ws-external-link">
                  <h3 id="ws-external-link">
                    <Link2 size={14} aria-hidden /> {t("Externer Dateilink", "External file link", "Enlace externo al archivo")}
                  </h3>
                  <p className="ws-muted">
                    {t(
                      "Widerrufbar und sieben Tage gültig; nur verfügbar, wenn die Workspace-Richtlinie externe Freigaben erlaubt.",
                      "Revocable and valid for seven days; only available when the workspace policy allows external sharing.",
                      "Revocable y válido siete días; solo disponible si la directiva del workspace permite compartir externamente.",
                    )}
                  </p>
                  <button type="button" className="ws-button" disabled={busy} onClick={() => void createLink(selected)}>
                    {t("Link erstellen und kopieren", "Create and copy link", "Crear y copiar enlace")}
                  </button>
                  {lastLink && (
                    <label className="ws-field">
                      <span>{t("Externer Dateilink", "External file link", "Enlace externo al archivo")}</span>
                      <input readOnly value={lastLink} autoComplete="off" onFocus={(event) => event.currentTarget.select()} />
                    </label>
                  )}
                  <ul className="ws-shares">
                    {selection.shares
                      .filter((share) => !share.revokedAtUtc)
                      .map((share) => (
                        <li key={share.shareId}>
                          <span>
                            {t("Gültig bis", "Valid until", "Válido hasta")}{" "}
                            {formatDateTime(share.expiresAtUtc, languageTag)}
                          </span>
                          <button type="button" className="ws-button" onClick={() => void revokeShare(selected, share)}>
                            {t("Widerrufen", "Revoke", "Revocar")}
                          </button>
                        </li>
                      ))}
                  </ul>
                </section>
              </>
            )}
          </aside>
        )}
      </div>
    </div>
  );
}
