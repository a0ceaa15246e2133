// Checks and tables of workspace files that several screens share.
import { workspaceStorageHosts } from "../config";
import { errorText } from "./ids";

export const untrustedStorageUrlText = "Die Workspace-Dateiadresse ist nicht vertrauenswürdig.";

/** The normalised address when it is a plain https address on a workspace storage host; throws otherwise. */
export function checkWorkspaceStorageUrl(address: unknown, hosts: readonly string[] = workspaceStorageHosts): string {
  if (typeof address !== "string") throw new Error(untrustedStorageUrlText);
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new Error(untrustedStorageUrlText);
  }
  // The parser forgets a written default port and an empty fragment; the text itself must have neither.
  const authority = /^[^:]*:\/\/([^/?#\\]*)/.exec(address.trim())?.[1] ?? "";
  if (
    url.protocol !== "https:" ||
    url.port !== "" ||
    /:\d*$/.test(authority) ||
    url.username !== "" ||
    url.password !== "" ||
    authority.includes("@") ||
    address.includes("#") ||
    !hosts.includes(url.hostname.toLowerCase())
  )
    throw new Error(untrustedStorageUrlText);
  return url.href;
}

export type PreviewKind = "text" | "image" | "audio" | "video";

const previewKinds: Record<string, PreviewKind> = {};
for (const [kind, types] of [
  ["text", ["text/plain", "text/csv", "text/tab-separated-values", "text/markdown", "text/calendar", "application/json", "application/xml", "text/xml"]],
  ["image", ["image/png", "image/jpeg", "image/webp", "image/gif", "image/avif"]],
  ["audio", ["audio/mpeg", "audio/mp4", "audio/ogg", "audio/wav", "audio/flac"]],
  ["video", ["video/mp4", "video/webm", "video/ogg", "video/quicktime", "video/mpeg"]],
] as const)
  for (const type of types) previewKinds[type] = kind;

export function previewKindOf(contentType: unknown): PreviewKind | null {
  if (typeof contentType !== "string") return null;
  const type = contentType.toLowerCase().split(";")[0].trim();
  return Object.hasOwn(previewKinds, type) ? previewKinds[type] : null;
}

const uploadTypes: Record<string, string> = {
  ".txt": "text/plain",
  ".log": "text/plain",
  ".csv": "text/csv",
  ".tsv": "text/tab-separated-values",
  ".md": "text/markdown",
  ".ics": "text/calendar",
  ".json": "application/json",
  ".xml": "application/xml",
  ".pdf": "application/pdf",
  ".rtf": "application/rtf",
  ".doc": "application/msword",
  ".docx": "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  ".xls": "application/vnd.ms-excel",
  ".xlsx": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  ".ppt": "application/vnd.ms-powerpoint",
  ".pptx": "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  ".odt": "application/vnd.oasis.opendocument.text",
  ".ods": "application/vnd.oasis.opendocument.spreadsheet",
  ".odp": "application/vnd.oasis.opendocument.presentation",
  ".zip": "application/zip",
  ".gz": "application/gzip",
  ".7z": "application/x-7z-compressed",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".avif": "image/avif",
  ".heic": "image/heic",
  ".heif": "image/heif",
  ".mp3": "audio/mpeg",
  ".wav": "audio/wav",
  ".flac": "audio/flac",
  ".ogg": "audio/ogg",
  ".m4a": "audio/mp4",
  ".m4b": "audio/mp4",
  ".mp4": "video/mp4",
  ".m4v": "video/mp4",
  ".mov": "video/quicktime",
  ".webm": "video/webm",
  ".ogv": "video/ogg",
  ".mpeg": "video/mpeg",
  ".mpg": "video/mpeg",
};

/** The upload type of a file name by its last extension; null when workspace uploads refuse it. */
export function contentTypeForFileName(name: unknown): string | null {
  if (typeof name !== "string") return null;
  const dot = name.lastIndexOf(".");
  if (dot < 0) return null;
  const extension = name.slice(dot).toLowerCase();
  return Object.hasOwn(uploadTypes, extension) ? uploadTypes[extension] : null;
}

/** An object version id the storage confirmed: not empty, not "null", at most 1024 characters, no controls. */
export function isObjectVersionId(value: unknown): value is string {
  return (
    typeof value === "string" &&
    value.length > 0 &&
    value.length <= 1024 &&
    value !== "null" &&
    !/[\u0000-\u001f\u007f]/.test(value)
  );
}

/** The first bracketed server code of a failure, such as "workspace-file-scan-pending". */
export function serverErrorCode(error: unknown): string | null {
  const match = /\[([a-z0-9-]{1,128})\]/.exec(errorText(error));
  return match ? match[1] : null;
}
