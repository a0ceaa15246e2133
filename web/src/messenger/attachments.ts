// Composer attachments: videos through the media library, and the rules of a voice memo's upload.
import type { MessageMedia, MobileApiClient } from "../api/client";
import type { UploadTokenRecord } from "../api/clipboard";

export interface ComposerAttachment {
  id: string;
  kind: "image" | "video" | "memo";
  media: MessageMedia;
}

export const maxPickedAttachments = 4;

export const videoStillCheckedText =
  "Das Video wird noch geprüft und kann anschließend aus der Medienbibliothek geteilt werden.";

/** Uploads a video into the media library; it can be attached once the library has made it available. */
export async function uploadVideoAttachment(
  client: Pick<MobileApiClient, "uploadMedia">,
  source: File | UploadTokenRecord,
): Promise<ComposerAttachment> {
  const item =
    source instanceof File
      ? await client.uploadMedia({
          file: source,
          name: source.name,
          fileName: source.name,
          contentType: source.type,
          sizeBytes: source.size,
        })
      : await client.uploadMedia({
          uploadToken: source.uploadToken,
          sha256: source.sha256,
          name: source.fileName,
          fileName: source.fileName,
          contentType: source.contentType,
          sizeBytes: source.sizeBytes,
        });
  if (item.status !== "Verfügbar") throw new Error(videoStillCheckedText);
  return {
    id: item.id,
    kind: "video",
    media: {
      id: item.id,
      type: "video",
      title: item.name,
      thumbnailUrl: item.url,
      blurredThumbnailUrl: "",
      url: item.mediaUrl || item.url,
      durationSeconds: 0,
      transcript: "",
      priceCoinCents: 0,
      locked: false,
      exists: true,
    },
  };
}

export const memoRecordingTypes = ["audio/webm;codecs=opus", "audio/mp4", "audio/webm"] as const;

/** The first recording type the recorder supports, or none for its default. */
export function memoRecordingType(isTypeSupported: (type: string) => boolean): string | undefined {
  return memoRecordingTypes.find((type) => {
    try {
      return isTypeSupported(type);
    } catch {
      return false;
    }
  });
}

export function memoDurationSeconds(elapsedMs: number): number {
  return Math.max(1, Math.round(elapsedMs / 1000));
}

export function memoFileName(recordingType: string, now = Date.now()): string {
  return `quorin-memo-${now}.${recordingType.includes("mp4") ? "m4a" : "webm"}`;
}

export function memoContentType(recordingType: string): string {
  return recordingType.split(";")[0].trim() || "audio/webm";
}
