// What a message medium is and which address previews it; the media of the loaded messages.
import type { MessageMedia, MessengerMessage } from "../../api/client";

export type MediaKind = "audio" | "video" | "image";

export function mediaKind(media: Pick<MessageMedia, "type">): MediaKind {
  const type = (media.type ?? "").toLowerCase();
  if (type.includes("memo") || type.includes("audio")) return "audio";
  if (type.includes("video")) return "video";
  return "image";
}

/** Empty when the medium is gone; the blurred picture while locked; else the thumbnail (or a picture's own URL). */
export function mediaPreviewUrl(media: MessageMedia): string {
  if (media.exists === false) return "";
  if (media.locked) return media.blurredThumbnailUrl ?? "";
  if (media.thumbnailUrl) return media.thumbnailUrl;
  return mediaKind(media) === "image" ? (media.url ?? "") : "";
}

export interface SharedMediaItem {
  key: string;
  message: MessengerMessage;
  media: MessageMedia;
}

/** The media of a conversation's delivered messages, newest first. */
export function sharedMediaItems(messages: readonly MessengerMessage[], conversationId: string): SharedMediaItem[] {
  const items = new Map<string, SharedMediaItem>();
  for (const message of messages) {
    if (message.conversationId !== conversationId || message.isDeleted) continue;
    if (String(message.id ?? "").startsWith("local-")) continue;
    if (message.deliveryStatus === "failed" || message.deliveryStatus === "sending") continue;
    for (const media of message.media ?? []) {
      if (!media.id || media.exists !== true) continue;
      const key = JSON.stringify([message.id, media.id]);
      items.set(key, { key, message, media });
    }
  }
  const time = (item: SharedMediaItem) => item.message.sentAtUtc ?? "";
  return [...items.values()].reverse().sort((a, b) => (time(a) < time(b) ? 1 : time(a) > time(b) ? -1 : 0));
}
