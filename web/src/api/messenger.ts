// Messenger area of the mobile-API client: conversations, messages, message media, voice memos and the directory.
import { stageBrowserFile, type UploadTokenRecord } from "./clipboard";
import {
  collectPages,
  discardAfter,
  emptyPage,
  failure,
  firstNonEmpty,
  list,
  mapPage,
  nothing,
  pathsOf,
  succeeded,
  text,
  withQuery,
  type AreaContext,
  type Json,
  type Page,
} from "./common";
import { formatClockTime, isWithinLastDay, newCompactUuid, newUuid } from "./format";
import { records } from "./records";

export const messengerPaths = {
  conversations: "/api/mobile/messenger/conversations",
  startConversation: "/api/mobile/messenger/conversations/start",
  conversationMessages: "/api/mobile/messenger/conversations/{conversationId}",
  sendMessage: "/api/mobile/messenger/conversations/{conversationId}/messages",
  conversationArchive: "/api/mobile/messenger/conversations/{conversationId}/archive",
  message: "/api/mobile/messenger/messages/{messageId}",
  markMessageRead: "/api/mobile/messenger/messages/{messageId}/read",
  messageForEveryone: "/api/mobile/messenger/messages/{messageId}/everyone",
  messageReactions: "/api/mobile/messenger/messages/{messageId}/reactions?action={reaction}",
  buyMessageMedia: "/api/mobile/messenger/messages/{messageId}/buy-media",
  producerMute: "/api/mobile/messenger/mutes/{producerId}",
  producerBlock: "/api/mobile/messenger/blacklist/{producerId}",
  messengerReports: "/api/mobile/messenger/reports",
  messengerImage: "/api/mobile/messenger/uploads/images/{mediaId}",
  messengerMemos: "/api/mobile/messenger/memos",
  messengerMemo: "/api/mobile/messenger/memos/{memoId}",
  directoryResolve: "/api/mobile/directory/resolve",
  directoryInvites: "/api/mobile/directory/invites",
  directoryQrInvites: "/api/mobile/directory/qr-invites",
  directoryQrInvite: "/api/mobile/directory/qr-invites/{token}",
  directoryQrAccept: "/api/mobile/directory/qr-invites/{token}/accept",
} as const;

const at = pathsOf(messengerPaths);

export interface ConversationSummary {
  id: string;
  displayName: string;
  avatarUrl?: string;
  preview?: string;
  timestamp: string;
  unread: number;
  group: "Heute" | "Diese Woche";
  presence: "online" | "offline";
  muted?: boolean;
  blocked?: boolean;
  archived?: boolean;
  producerId?: string;
  producerPseudo?: string;
  counterpartId?: string;
  counterpartType?: string;
  supportsAudioCalls?: boolean;
  supportsVideoCalls?: boolean;
}

export interface MessageMedia {
  id?: string;
  type?: string;
  title?: string;
  thumbnailUrl?: string;
  blurredThumbnailUrl?: string;
  url?: string;
  aspectRatio?: number;
  durationSeconds?: number;
  transcript: string;
  priceCoinCents?: number;
  locked?: boolean;
  exists?: boolean;
}

export interface MessengerMessage {
  id: string;
  conversationId: string;
  direction: "outgoing" | "incoming";
  body?: string;
  timestamp: string;
  sentAtUtc?: string;
  deliveryStatus: string;
  deliveryError?: string;
  senderName?: string;
  isRead?: boolean;
  isDeleted?: boolean;
  isEdited?: boolean;
  canEdit?: boolean;
  canDeleteForEveryone?: boolean;
  reactions: unknown[];
  media: MessageMedia[];
  replyTo?: { messageId?: string; senderUserId?: string; senderName?: string; body?: string; sentAtUtc?: string };
  commercialContent?: Json;
  attachment?: { name: string; kind: "video" | "file" | "image"; meta?: string };
  clientMessageId?: string;
}

export interface SendMessageDraft {
  conversationId: string;
  body: string;
  producerId?: string;
  clientMessageId?: string;
  replyToMessageId?: string;
  imageIds?: string[];
  memoIds?: string[];
  videoIds?: string[];
  libraryItemIds?: string[];
  optimisticMedia?: MessageMedia[];
}

export interface MemoContentUploadRequest {
  memoId: string;
  fileName: string;
  contentType: string;
  dataBase64: string;
}

export interface UploadedMessageMedia {
  id: string;
  kind: "image" | "memo";
  media: MessageMedia;
}

export function mapConversation(raw: Json): ConversationSummary {
  return {
    id: raw.conversationId,
    displayName: firstNonEmpty(raw.counterpartDisplayName, raw.producerPseudo, raw.counterpartHandle) ?? "Unterhaltung",
    avatarUrl: raw.previewImageUrl,
    preview: raw.lastConversationInfo,
    timestamp: formatClockTime(raw.lastSendUtc),
    unread: Number(raw.unreadFromGirl ?? 0) + Number(raw.unreadFromSystem ?? 0),
    group: isWithinLastDay(raw.lastSendUtc) ? "Heute" : "Diese Woche",
    presence: raw.isOnline === true ? "online" : "offline",
    muted: raw.isMuted,
    blocked: raw.isBlocked,
    archived: raw.isArchived,
    producerId: raw.producerId,
    producerPseudo: raw.producerPseudo,
    counterpartId: raw.counterpartId,
    counterpartType: raw.counterpartType,
    supportsAudioCalls: raw.supportsAudioCalls,
    supportsVideoCalls: raw.supportsVideoCalls,
  };
}

export function mapMedia(raw: Json | null | undefined): MessageMedia {
  const m = raw ?? {};
  return {
    id: m.mediaId,
    type: m.type,
    title: m.title,
    thumbnailUrl: m.thumbnailUrl,
    blurredThumbnailUrl: m.blurredThumbnailUrl,
    url: m.mediaUrl,
    aspectRatio: m.aspectRatio,
    durationSeconds: m.durationSeconds,
    transcript: m.transcript || "",
    priceCoinCents: m.priceCoinCents,
    locked: m.isLocked,
    exists: m.exists,
  };
}

export function mapMessage(raw: Json): MessengerMessage {
  const media = [...records(raw.freeMedia), ...records(raw.payMedia)].map(mapMedia);
  const message: MessengerMessage = {
    media,
    id: raw.messageId,
    conversationId: raw.conversationId,
    direction: raw.isOutgoing === true ? "outgoing" : "incoming",
    body: raw.messageText,
    timestamp: formatClockTime(raw.sendTimestampUtc),
    sentAtUtc: raw.sendTimestampUtc,
    deliveryStatus: "sent",
    senderName: raw.senderPseudo,
    isRead: raw.isRead,
    isDeleted: raw.isDeleted,
    isEdited: raw.isEdited,
    canEdit: raw.canEdit,
    canDeleteForEveryone: raw.canDeleteForEveryone,
    reactions: list(raw.receiverReactions),
  };
  // The sender's own id of the message, by which a local copy of it is recognised.
  if (typeof raw.clientMessageId === "string" && raw.clientMessageId !== "") message.clientMessageId = raw.clientMessageId;
  const reply = raw.replyToMessage;
  if (reply && typeof reply === "object") {
    message.replyTo = {
      messageId: reply.messageId,
      senderUserId: reply.senderUserId,
      senderName: reply.senderPseudo,
      body: reply.messageText,
      sentAtUtc: reply.sendTimestampUtc,
    };
  }
  const commercial = raw.commercialContent;
  if (commercial && typeof commercial === "object") {
    message.commercialContent = {
      paid: commercial.isPaidContent,
      label: commercial.label,
      priceAmount: commercial.priceAmount,
      priceUnit: commercial.priceUnit,
      priceText: commercial.priceText,
      accessState: commercial.accessState,
      canPurchase: commercial.canPurchase,
    };
  }
  if (media.length > 0) {
    const first = media[0];
    const type = text(first.type);
    message.attachment = {
      name: first.title || "Medium",
      kind: type === "video" ? "video" : type.includes("memo") || type.includes("audio") ? "file" : "image",
      meta: first.type,
    };
  }
  return message;
}

export function createMessengerApi({ send, invoke }: AreaContext) {
  const area = {
    async listConversationPage(filter = "all", page = 1, pageSize = 50): Promise<Page<ConversationSummary>> {
      const answer = await send("GET", withQuery(at("conversations"), { filter, page, pageSize }));
      if (Array.isArray(answer))
        return { items: records(answer, "conversationId").map(mapConversation), page: 1, pageSize: answer.length, hasMore: false, nextPage: 0 };
      return mapPage(answer, mapConversation, page, pageSize, "conversationId");
    },

    listConversations: (): Promise<ConversationSummary[]> =>
      collectPages((page) => area.listConversationPage("all", page, 50)),

    async listMessagePage(conversationId: string, page = 1, pageSize = 50): Promise<Page<MessengerMessage>> {
      const answer = await send("GET", withQuery(at("conversationMessages", { conversationId }), { page, pageSize }));
      const messages = answer?.messages;
      return messages ? mapPage(messages, mapMessage, page, pageSize, "messageId") : emptyPage(page, pageSize);
    },

    listMessages: (conversationId: string): Promise<MessengerMessage[]> =>
      collectPages((page) => area.listMessagePage(conversationId, page, 50)),

    async sendMessage(draft: SendMessageDraft): Promise<MessengerMessage> {
      const sentAt = new Date().toISOString();
      const answer = await send("POST", at("sendMessage", { conversationId: draft.conversationId }), {
        conversationId: draft.conversationId,
        producerId: draft.producerId ?? "",
        clientMessageId: draft.clientMessageId ?? newUuid(),
        messageText: draft.body,
        replyToMessageId: draft.replyToMessageId ?? "",
        imageIds: draft.imageIds ?? [],
        memoIds: draft.memoIds ?? [],
        videoIds: draft.videoIds ?? [],
        libraryItemIds: draft.libraryItemIds ?? [],
      });
      const message = mapMessage({
        messageId: answer?.messageId,
        conversationId: draft.conversationId,
        messageText: draft.body,
        sendTimestampUtc: sentAt,
        isOutgoing: true,
      });
      if (draft.clientMessageId !== undefined) message.clientMessageId = draft.clientMessageId;
      message.media = draft.optimisticMedia ?? [];
      return message;
    },

    editMessage: (messageId: string, messageText: string) =>
      nothing(send("PATCH", at("message", { messageId }), { messageText })),
    deleteMessage: (messageId: string, forEveryone = false) =>
      nothing(send("DELETE", at(forEveryone ? "messageForEveryone" : "message", { messageId }))),

    async setMessageReaction(messageId: string, reaction: string, remove: boolean): Promise<unknown[]> {
      const answer = await send(remove ? "DELETE" : "PUT", at("messageReactions", { messageId, reaction }));
      return Array.isArray(answer?.reactions) ? answer.reactions : [];
    },

    markMessageRead: (messageId: string) => nothing(send("POST", at("markMessageRead", { messageId }))),
    deleteConversation: (conversationId: string) =>
      nothing(send("DELETE", at("conversationMessages", { conversationId }))),
    setConversationArchived: (conversationId: string, archived: boolean) =>
      nothing(send(archived ? "PUT" : "DELETE", at("conversationArchive", { conversationId }))),
    setProducerMuted: (producerId: string, muted: boolean) =>
      nothing(send(muted ? "POST" : "DELETE", at("producerMute", { producerId }))),
    setProducerBlocked: (producerId: string, blocked: boolean) =>
      nothing(send(blocked ? "POST" : "DELETE", at("producerBlock", { producerId }))),
    reportConversation: (report: Json) => nothing(send("POST", at("messengerReports"), report)),
    buyMessageMedia: (messageId: string, attachmentId: string) =>
      send("POST", at("buyMessageMedia", { messageId }), { messageId, attachmentId }),

    pickMessageImage: () => invoke<UploadTokenRecord | null>("quorin_pick_messenger_image"),
    pickMessageMedia: () => invoke<UploadTokenRecord | null>("quorin_pick_media_file"),

    async uploadMessageImage(source: Partial<UploadTokenRecord> & { file?: File }): Promise<UploadedMessageMedia> {
      const record: Partial<UploadTokenRecord> = source.uploadToken
        ? source
        : source.file
          ? await stageBrowserFile(source.file, 0, invoke)
          : source;
      const token = record.uploadToken;
      if (!token) throw new Error("Das ausgewählte Bild ist nicht mehr verfügbar.");
      return discardAfter(token, async () => {
        const answer = await invoke<Json>("quorin_upload_messenger_image", { request: { uploadToken: token } });
        if (!succeeded(answer)) throw failure(answer, "Bild konnte nicht hochgeladen werden.");
        return { id: answer.media?.mediaId, kind: "image" as const, media: mapMedia(answer.media) };
      });
    },

    deleteMessageImage: (mediaId: string) => nothing(send("DELETE", at("messengerImage", { mediaId }))),

    async createMessageMemo(conversationId: string, producerId: string, durationSeconds: number) {
      const answer = await send("POST", at("messengerMemos"), {
        clientMemoId: newCompactUuid(),
        conversationId,
        producerId,
        durationSeconds,
      });
      if (!succeeded(answer)) throw failure(answer, "Sprachmemo konnte nicht vorbereitet werden.");
      return { memoId: answer.memoId as string, durationSeconds: answer.durationSeconds as number };
    },

    async uploadMessageMemo(request: MemoContentUploadRequest): Promise<UploadedMessageMedia> {
      const answer = await invoke<Json>("quorin_upload_memo_content", { request });
      if (!succeeded(answer)) throw failure(answer, "Sprachmemo konnte nicht hochgeladen werden.");
      return { id: answer.memoId || answer.media?.mediaId, kind: "memo" as const, media: mapMedia(answer.media) };
    },

    deleteMessageMemo: (memoId: string) => nothing(send("DELETE", at("messengerMemo", { memoId }))),

    resolveDirectory: (kind: string, value: string) => send("POST", at("directoryResolve"), { kind, value }),
    inviteDirectory: (kind: string, value: string, message: string, imageIds: string[] = []) =>
      send("POST", at("directoryInvites"), { kind, value, message, imageIds }),
    createDirectoryQrInvite: (message: string) => send("POST", at("directoryQrInvites"), { message }),
    previewDirectoryQrInvite: (token: string) => send("GET", at("directoryQrInvite", { token })),

    async acceptDirectoryQrInvite(token: string): Promise<ConversationSummary> {
      const answer = await send("POST", at("directoryQrAccept", { token }), {});
      if (!succeeded(answer)) throw failure(answer, "QR-Einladung konnte nicht angenommen werden.");
      return mapConversation(answer.conversation ?? {});
    },

    async startConversation(
      target: { targetType: string; targetId: string },
      initialMessage: string,
      imageIds: string[] = [],
      memoIds: string[] = [],
    ): Promise<ConversationSummary> {
      const answer = await send("POST", at("startConversation"), {
        targetType: target.targetType,
        targetId: target.targetId,
        initialMessage,
        imageIds,
        memoIds,
      });
      if (!succeeded(answer)) throw failure(answer, "Unterhaltung konnte nicht gestartet werden.");
      return mapConversation(answer.conversation ?? {});
    },
  };
  return area;
}
