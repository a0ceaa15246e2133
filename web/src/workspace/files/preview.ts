// Loading what the preview panel shows: text through the native ranged read, media through a download
// plan whose address is checked against the storage host and against the file version asked for.
import { invoke } from "../../shell/shell";
import { checkWorkspaceStorageUrl, previewKindOf, type PreviewKind } from "../files";
import type { WorkspaceRequest } from "../types";

export const maxPreviewBase64Chars = 87_384;
export const maxTextPreviewBytes = 65_536;
export const maxImagePreviewBytes = 20_971_520;

export const previewAuthorityMismatch = "Preview authority does not match this file.";
export const previewUnavailable = "Preview is unavailable.";
export const previewVersionUnavailable = "The displayed file version is unavailable.";
export const previewVersionChanged = "The displayed file version changed.";
export const previewContextChanged = "Preview context changed.";
export const previewSizeExceeded = "Preview size exceeded.";

export type PreviewData = { text: string; truncated: boolean } | { url: string };

export interface DownloadPlan {
  fileId?: unknown;
  versionId?: unknown;
  downloadUrl?: unknown;
  sizeBytes?: unknown;
  contentType?: unknown;
  expiresAtUtc?: unknown;
  [key: string]: unknown;
}

export interface PreviewFile {
  fileId: string;
  contentType: string;
  currentVersionNumber: number;
}
export interface PreviewVersion {
  versionId: string;
  versionNumber: number;
}

/** The plan's address, when it names this file's version on the storage host and suits the kind. */
export function checkPreviewAuthority(
  plan: DownloadPlan,
  workspaceId: string,
  fileId: string,
  kind: PreviewKind,
  now = Date.now(),
): string {
  const address = checkWorkspaceStorageUrl(typeof plan?.downloadUrl === "string" ? plan.downloadUrl : "");
  const versionId = plan.versionId;
  if (plan.fileId !== fileId || typeof versionId !== "string" || !versionId) throw previewAuthorityMismatch;
  const url = new URL(address);
  const prefix = `/workspaces/${workspaceId}/files/${fileId}/versions/`;
  if (!url.pathname.startsWith(prefix)) throw previewAuthorityMismatch;
  const rest = url.pathname.slice(prefix.length);
  if (rest.includes("/") || !rest.endsWith(`-${versionId}`)) throw previewAuthorityMismatch;
  const versions = url.searchParams.getAll("versionId");
  if (versions.length !== 1 || !versions[0]) throw previewAuthorityMismatch;
  const size = plan.sizeBytes;
  if (typeof size !== "number" || !Number.isSafeInteger(size) || size < 0) throw previewAuthorityMismatch;
  if (kind === "image" && size > maxImagePreviewBytes) throw previewAuthorityMismatch;
  const expires = typeof plan.expiresAtUtc === "string" ? Date.parse(plan.expiresAtUtc) : Number.NaN;
  if (Number.isNaN(expires) || expires <= now) throw previewAuthorityMismatch;
  if (previewKindOf(typeof plan.contentType === "string" ? plan.contentType : "") !== kind) throw previewAuthorityMismatch;
  return address;
}

function decodeBase64(text: string): Uint8Array {
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    throw previewContextChanged;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The text of a ranged read: checked against the file and the limits, cut where the read ended. */
export function decodeTextPreview(answer: unknown, fileId: string, aborted: boolean): { text: string; truncated: boolean } {
  const content = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  if (
    aborted ||
    content.fileId !== fileId ||
    previewKindOf(typeof content.contentType === "string" ? content.contentType : "") !== "text" ||
    typeof content.bytesBase64 !== "string" ||
    content.bytesBase64.length > maxPreviewBase64Chars
  )
    throw previewContextChanged;
  const bytes = decodeBase64(content.bytesBase64);
  if (bytes.length > maxTextPreviewBytes) throw previewSizeExceeded;
  const size = typeof content.sizeBytes === "number" ? content.sizeBytes : bytes.length;
  return { text: new TextDecoder("utf-8").decode(bytes), truncated: size > bytes.length };
}

export function filesRoot(workspaceId: string): string {
  return `/api/workspaces/v1/${encodeURIComponent(workspaceId)}/files`;
}

export function downloadPlanPath(workspaceId: string, fileId: string, versionId?: string | null): string {
  const path = `${filesRoot(workspaceId)}/${encodeURIComponent(fileId)}/download`;
  return versionId ? `${path}?versionId=${encodeURIComponent(versionId)}` : path;
}

/** The files area's loader for the shown version of a file. */
export async function loadFilePreview(
  context: { workspaceId: string | null; request: WorkspaceRequest },
  file: PreviewFile,
  versions: readonly PreviewVersion[],
  signal: AbortSignal,
): Promise<PreviewData> {
  const kind = previewKindOf(file.contentType);
  const workspaceId = context.workspaceId;
  if (!workspaceId || !kind) throw previewUnavailable;
  const version = versions.find((v) => v.versionNumber === file.currentVersionNumber);
  if (!version) throw previewVersionUnavailable;
  if (kind === "text") {
    const answer = await invoke("quorin_workspace_file_preview", { workspaceId, fileId: file.fileId, versionId: version.versionId });
    return decodeTextPreview(answer, file.fileId, signal.aborted);
  }
  const plan = await context.request<DownloadPlan>("GET", downloadPlanPath(workspaceId, file.fileId, version.versionId));
  if (plan?.versionId !== version.versionId) throw previewVersionChanged;
  return { url: checkPreviewAuthority(plan, workspaceId, file.fileId, kind) };
}

/** A download plan's address, when it is on the storage host and names the file (and version) asked for. */
export async function trustedDownloadAddress(
  request: WorkspaceRequest,
  workspaceId: string,
  fileId: string,
  versionId?: string | null,
): Promise<string> {
  const plan = await request<DownloadPlan>("GET", downloadPlanPath(workspaceId, fileId, versionId));
  const address = checkWorkspaceStorageUrl(typeof plan?.downloadUrl === "string" ? plan.downloadUrl : "");
  const planVersion = plan?.versionId;
  if (plan?.fileId !== fileId || typeof planVersion !== "string" || !planVersion || (versionId && planVersion !== versionId))
    throw previewVersionChanged;
  return address;
}
