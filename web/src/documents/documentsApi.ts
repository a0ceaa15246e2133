// The team documents connector as the page sees it: every call goes through the native host,
// which holds the connector's session; the page never sees a documents token.
import type { UploadTokenRecord } from "../api/clipboard";
import { newCompactUuid, sleep } from "../api/format";
import { isRecord, records } from "../api/records";
import { documentsBase } from "../config";
import type { RequestBinding } from "../shell/binding";
import { invoke, plugins } from "../shell/shell";

const prefix = "/api/quorin-documents-connector/documents";
export const verifyPath = "/api/quorin-documents-connector/auth/device/verify";
export const malwareScanPendingCode = "quorin_documents_malware_scan_pending";
export const completionRetryMs = 2000;
export const completionDeadlineMs = 180_000;

export interface DocumentsLibrary {
  key: string;
  name?: string;
  description?: string;
  accessLevel?: string;
  canContribute?: boolean;
}
export interface DocumentsBootstrap {
  libraries?: DocumentsLibrary[];
}
export interface DocumentsStatus {
  linked: boolean;
  bootstrap?: DocumentsBootstrap | null;
}
export interface DocumentsLinkStart {
  pending: true;
  userCode: string;
  verificationUriComplete: string;
  expiresAtUtc: string | null;
  intervalSeconds: number;
}
export interface DriveFolder {
  id: string;
  name: string;
}
export interface DriveDocument {
  id: string;
  title?: string;
  fileName?: string;
  sizeBytes?: number;
  currentVersionNumber?: number;
}
export interface DriveListing {
  folders?: DriveFolder[];
  documents?: DriveDocument[];
  breadcrumbs?: { id: string }[];
}

/** A drive listing as the screen shows it: folders and documents without an id, and entries that are no records, are left out. */
export function readListing(answer: unknown): DriveListing {
  const raw = isRecord(answer) ? answer : {};
  return {
    folders: records<DriveFolder>(raw.folders, "id"),
    documents: records<DriveDocument>(raw.documents, "id"),
    breadcrumbs: records<{ id: string }>(raw.breadcrumbs),
  };
}

/** The bootstrap's libraries that carry a key. */
export function librariesOf(bootstrap: DocumentsBootstrap | null | undefined): DocumentsLibrary[] {
  return records<DocumentsLibrary>(bootstrap?.libraries, "key");
}

export const documentsCommands = {
  status: () => invoke<DocumentsStatus>("documents_status"),
  linkStart: () => invoke<DocumentsLinkStart>("documents_link_start"),
  linkPoll: () => invoke<{ pending?: boolean; linked?: boolean }>("documents_link_poll"),
  unlink: () => invoke<{ linked: boolean }>("documents_unlink"),
  openDownload: (url: string) => invoke<null>("documents_open_download", { url }),
  pickFile: () => invoke<UploadTokenRecord | null>("quorin_pick_document_file"),
};

export function requestDocuments<T = unknown>(method: string, path: string, body?: unknown, binding?: RequestBinding): Promise<T> {
  const request: Record<string, unknown> = { method, path };
  if (body !== undefined) request.body = body;
  return invoke<T>("documents_request", { request }, binding);
}

/** The shell's opener; the permission set decides which addresses it admits. */
export function openInBrowser(url: string): Promise<void> {
  return plugins.openUrl(url);
}

export function drivePath(libraryKey: string, folderId = ""): string {
  const query = new URLSearchParams({ view: "my", library: libraryKey });
  if (folderId) query.set("folder", folderId);
  return `${prefix}/drive?${query.toString()}`;
}
export const documentPath = (documentId: string) => `${prefix}/${encodeURIComponent(documentId)}`;
export const downloadPath = (documentId: string, versionId: string) =>
  `${prefix}/${encodeURIComponent(documentId)}/versions/${encodeURIComponent(versionId)}/download`;
export const completionPath = (intentId: string) => `${prefix}/uploads/${encodeURIComponent(intentId)}/complete`;

export function formatDocumentSize(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
  if (bytes >= 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1000))} KB`;
}

export function newDocumentsSourceId(userAgent = navigator.userAgent): string {
  return `${userAgent.includes("Mac") ? "macos" : "windows"}:${newCompactUuid()}`;
}

/** True only for the documents service's own verification page over https. */
export function isTrustedVerificationAddress(address: string, base = documentsBase): URL | null {
  let parsed: URL;
  let service: URL;
  try {
    parsed = new URL(address);
    service = new URL(base);
  } catch {
    return null;
  }
  const trusted =
    parsed.protocol === "https:" &&
    parsed.host === service.host &&
    parsed.pathname === verifyPath &&
    !parsed.username &&
    !parsed.password;
  return trusted ? parsed : null;
}

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The newest version of a document's answer; throws when there is none. */
export function newestVersion(document: { versions?: { id: string; versionNumber: number }[] }) {
  const versions = Array.isArray(document?.versions) ? [...document.versions] : [];
  versions.sort((a, b) => b.versionNumber - a.versionNumber);
  if (!versions[0]) throw "Keine Dokumentversion verfügbar.";
  return versions[0];
}

/** Prepare, upload the picked file's bytes, then complete; completion waits out a pending malware scan. */
export async function uploadToTeamDocuments(
  record: UploadTokenRecord,
  libraryKey: string,
  folderId: string,
  sourceId: string,
  uploadToken: string = record.uploadToken,
  binding?: RequestBinding,
): Promise<void> {
  const plan = await requestDocuments<{
    uploadUrl?: string;
    url?: string;
    method?: string;
    headers?: Record<string, string>;
    intentId: string;
  }>("POST", `${prefix}/uploads/prepare`, {
    libraryKey,
    folderId: folderId || null,
    title: record.fileName,
    description: "",
    tags: ["quorin", "quorin-desktop"],
    fileName: record.fileName,
    contentType: record.contentType,
    sizeBytes: record.sizeBytes,
    sha256: record.sha256,
    comment: "Aus Quorin Desktop hinzugefügt",
    sourceId,
    idempotencyKey: `quorin:${sourceId}:${record.sha256}`,
  }, binding);
  const url = plan?.uploadUrl || plan?.url;
  if (!url) throw "Team-Dokumente hat keine Uploadadresse geliefert.";
  await invoke("quorin_upload_file", {
    request: { uploadToken, url, method: plan.method || "PUT", headers: plan.headers ?? {} },
  }, binding);
  const deadline = Date.now() + completionDeadlineMs;
  for (;;) {
    try {
      await requestDocuments("POST", completionPath(plan.intentId), undefined, binding);
      return;
    } catch (error) {
      if (!failureText(error).includes(malwareScanPendingCode) || Date.now() >= deadline) throw error;
      await sleep(completionRetryMs);
    }
  }
}
