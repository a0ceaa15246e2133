import { invoke, type BoundInvoke } from "../shell/shell";

export interface UploadTokenRecord {
  uploadToken: string;
  fileName: string;
  contentType: string;
  sizeBytes: number;
  sha256: string;
}

export const pasteableMediaTypes = [
  "image/jpeg",
  "image/png",
  "image/webp",
  "image/gif",
  "video/mp4",
  "video/quicktime",
  "video/webm",
] as const;

const maxPasteBytes = 25_000_000;

export function isPasteableMedia(file: Pick<File, "type" | "size">): boolean {
  return (
    (pasteableMediaTypes as readonly string[]).includes(file.type.toLowerCase()) &&
    file.size > 0 &&
    file.size <= maxPasteBytes
  );
}

export function pastedMediaFiles(transfer: Pick<DataTransfer, "items"> | null | undefined): File[] {
  if (!transfer) return [];
  const files: File[] = [];
  for (const item of Array.from(transfer.items)) {
    if (item.kind !== "file") continue;
    const file = item.getAsFile();
    if (file && isPasteableMedia(file)) files.push(file);
  }
  return files;
}

const extensions: Record<string, string> = {
  "image/jpeg": "jpg",
  "image/png": "png",
  "image/webp": "webp",
  "image/gif": "gif",
  "video/mp4": "mp4",
  "video/quicktime": "mov",
  "video/webm": "webm",
};

export function clipboardFileName(file: Pick<File, "name" | "type">, index = 0, now = Date.now()): string {
  const own = (file.name ?? "").trim();
  if (own && own !== "image" && own !== "video") return own;
  const type = file.type.toLowerCase();
  const kind = type.startsWith("video/") ? "video" : "bild";
  return `quorin-${kind}-${now}-${index + 1}.${extensions[type] ?? "bin"}`;
}

export function encodeBase64(bytes: Uint8Array): string {
  const slice = 32_768;
  const parts: string[] = [];
  for (let offset = 0; offset < bytes.length; offset += slice) {
    parts.push(String.fromCharCode(...bytes.subarray(offset, offset + slice)));
  }
  return btoa(parts.join(""));
}

async function fileBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === "function") return new Uint8Array(await file.arrayBuffer());
  return new Uint8Array(
    await new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(file);
    }),
  );
}

export async function stageClipboardFile(file: File, index = 0, run: BoundInvoke = invoke): Promise<UploadTokenRecord> {
  const bytes = await fileBytes(file);
  return run<UploadTokenRecord>("quorin_stage_clipboard_file", {
    request: { fileName: clipboardFileName(file, index), contentType: file.type, dataBase64: encodeBase64(bytes) },
  });
}

export async function discardUploadToken(uploadToken: string): Promise<void> {
  await invoke("quorin_discard_upload_token", { uploadToken });
}

/** Stages a browser file (picked, dropped or pasted) the same way as pasted media. */
export const stageBrowserFile = stageClipboardFile;
