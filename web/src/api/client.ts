import { messengerApiSourceChannel, mobileApiSourceChannel } from "../config";
import { invoke } from "../shell/shell";
import { delegatedCallOfferPath, requestDelegatedCall, requestMobileApi, sourcePlatform, type ApiRequest } from "./bridge";
import { discardUploadToken, stageClipboardFile, type UploadTokenRecord } from "./clipboard";
import { formatByteSize, formatClockTime, formatDuration, isWithinLastDay, newCompactUuid, newUuid, sleep } from "./format";
import { mobileApiPath, withQuery, type MobileApiPathKey } from "./paths";

type Json = Record<string, any>;

export interface Page<T> {
  items: T[];
  page: number;
  pageSize: number;
  hasMore: boolean;
  nextPage: number;
}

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

export interface ProducerChannel {
  id: string;
  name?: string;
  description?: string;
  imageUrl?: string;
  members: string;
  owned?: boolean;
  linkedSenderAccount?: string;
  publishingProfileId?: string;
  ownerUserId?: string;
  publishingTargets?: string[];
  coverAssetId?: string;
}

export type DeliveryLabel = "Geplant" | "Veröffentlicht" | "Nicht gesendet";

export interface ChannelPost {
  id: string;
  channelId?: string;
  body?: string;
  timestamp: string;
  mediaUrl?: string;
  destinations: { quorin: DeliveryLabel; timeline: DeliveryLabel; telegram: DeliveryLabel };
}

export interface LibraryItem {
  id: string;
  name?: string;
  kind: "video" | "image";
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

export interface LibrarySnapshot {
  items: LibraryItem[];
  folders: LibraryFolder[];
  connectors: { profileId?: string; displayName: string; avatarUrl?: string; itemCount?: number }[];
}

export interface AccountProfile {
  displayName?: string;
  pseudo: string;
  avatarUrl: string;
  email?: string;
  primaryPhoneNumber?: string;
  requiresProfileCompletion?: boolean;
}

const list = (value: unknown): any[] => (Array.isArray(value) ? value : []);
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const firstNonEmpty = (...values: unknown[]): string | undefined =>
  values.find((v): v is string => typeof v === "string" && v !== "");

function failure(answer: Json | null | undefined, fallback: string): Error {
  const message = answer && typeof answer.message === "string" && answer.message ? answer.message : fallback;
  return new Error(message);
}

function succeeded(answer: unknown): answer is Json {
  return !!answer && typeof answer === "object" && (answer as Json).success === true;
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
  const media = [...list(raw.freeMedia), ...list(raw.payMedia)].map(mapMedia);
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

export function mapChannel(raw: Json, withPublishing = true): ProducerChannel {
  const channel: ProducerChannel = {
    id: raw.channelId,
    name: raw.name,
    description: raw.description,
    imageUrl: raw.coverImageUrl,
    members: new Intl.NumberFormat().format(Number(raw.viewerCount ?? 0)),
    owned: raw.isOwner,
    ownerUserId: raw.ownerUserId,
    coverAssetId: raw.coverAssetId,
  };
  if (withPublishing) {
    const publishing = raw.publishing ?? {};
    channel.linkedSenderAccount = publishing.senderAccountName;
    channel.publishingProfileId = publishing.producerId;
    channel.publishingTargets = [
      ...(publishing.rivoTimelineEnabled === true ? ["timeline"] : []),
      ...(publishing.telegramVipEnabled === true ? ["telegram"] : []),
    ];
  }
  return channel;
}

export function mapPostDelivery(status: unknown): DeliveryLabel {
  const s = text(status).toLowerCase();
  if (["scheduled", "pending", "queued"].some((w) => s.includes(w))) return "Geplant";
  if (["publish", "deliver", "success"].some((w) => s.includes(w))) return "Veröffentlicht";
  return "Nicht gesendet";
}

export function mapChannelPost(raw: Json): ChannelPost {
  const deliveries = list(raw.deliveries);
  const delivery = (word: string) => deliveries.find((d) => text(d?.target).toLowerCase().includes(word))?.status;
  return {
    id: raw.postId,
    channelId: raw.channelId,
    body: raw.text,
    timestamp: `Heute, ${formatClockTime(raw.createdAtUtc)}`,
    mediaUrl: list(raw.assets)[0]?.mediaUrl,
    destinations: {
      quorin: mapPostDelivery(raw.status),
      timeline: mapPostDelivery(delivery("rivo")),
      telegram: mapPostDelivery(delivery("telegram")),
    },
  };
}

const finishedStatuses = ["ready", "available", "completed", "published", "approved"];

export function mapLibraryItem(raw: Json): LibraryItem {
  const processing = !finishedStatuses.includes(text(raw.status).toLowerCase());
  const item: LibraryItem = {
    id: raw.itemId,
    name: firstNonEmpty(raw.name, raw.fileName),
    kind: text(raw.mediaType).toLowerCase() === "video" || text(raw.contentType).startsWith("video/") ? "video" : "image",
    url: firstNonEmpty(raw.thumbnailUrl, raw.mediaUrl),
    mediaUrl: raw.mediaUrl,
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
    items: list(answer.items).map(mapLibraryItem),
    folders: list(answer.folders).map(mapLibraryFolder),
    connectors: list(answer.connectors).map((c) => ({
      profileId: c.producerId,
      displayName: firstNonEmpty(c.producerPseudo) ?? "Nachrichtenprofil",
      avatarUrl: c.producerAvatarUrl,
      itemCount: c.lastSyncedItemCount,
    })),
  };
}

function mapProfile(account: Json): AccountProfile {
  const pseudo = text(account.pseudo);
  const bare = pseudo.startsWith("@") ? pseudo.slice(1) : pseudo;
  return {
    displayName: account.pseudo,
    pseudo: pseudo ? `@${bare}` : "",
    avatarUrl: account.avatarUrl || "",
    email: account.email,
    primaryPhoneNumber: account.primaryPhoneNumber,
    requiresProfileCompletion: account.requiresProfileCompletion,
  };
}

function mapPage<T>(answer: Json | null | undefined, map: (raw: Json) => T, page: number, pageSize: number): Page<T> {
  if (!answer || typeof answer !== "object") return { items: [], page, pageSize, hasMore: false, nextPage: 0 };
  return {
    items: list(answer.items).map(map),
    page: answer.page,
    pageSize: answer.pageSize,
    hasMore: answer.hasMore === true,
    nextPage: answer.nextPage,
  };
}

// Upper bound on pages followed by the listing helpers, so that a server that never ends a listing cannot hang a screen.
const maxPages = 1000;
const confirmRounds = 90;
const confirmPauseMs = 2000;
const reviewTooLongText = "Die Medienprüfung dauert länger. Bitte versuche es in Kürze erneut.";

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

export interface StartCallRequest {
  conversation: ConversationSummary;
  mode: "audio" | "audio-video";
  delegatedProducerId?: string;
}

export function createMobileApiClient(pause: (ms: number) => Promise<void> = sleep) {
  const channelOwners = new Map<string, string>();
  const path = mobileApiPath;
  const send = <T = any>(method: ApiRequest["method"], p: string, body?: unknown): Promise<T> =>
    requestMobileApi<T>(body === undefined ? { method, path: p } : { method, path: p, body });
  const at = (key: MobileApiPathKey, values?: Record<string, string | number>) => path(key, values);
  const nothing = async (promise: Promise<unknown>): Promise<void> => {
    await promise;
  };

  async function confirmLoop(confirm: () => Promise<Json>): Promise<Json> {
    for (let round = 0; round < confirmRounds; round += 1) {
      const answer = (await confirm()) ?? {};
      const status = text(answer.status).toLowerCase();
      if (status !== "reviewing" && status !== "awaiting-upload") return answer;
      await pause(confirmPauseMs);
    }
    throw new Error(reviewTooLongText);
  }

  async function discardAfter<T>(token: string, run: () => Promise<T>): Promise<T> {
    try {
      return await run();
    } catch (error) {
      await discardUploadToken(token).catch(() => undefined);
      throw error;
    }
  }

  const callBody = (delegated: boolean) => ({
    sourcePlatform: sourcePlatform(),
    sourceSurface: "quorin-desktop",
    sourceChannel: delegated ? messengerApiSourceChannel : mobileApiSourceChannel,
    clientReferrer: "quorin-desktop",
  });

  const client = {
    channelOwners,

    async listConversationPage(filter = "all", page = 1, pageSize = 50): Promise<Page<ConversationSummary>> {
      const answer = await send("GET", withQuery(at("conversations"), { filter, page, pageSize }));
      if (Array.isArray(answer))
        return { items: answer.map(mapConversation), page: 1, pageSize: answer.length, hasMore: false, nextPage: 0 };
      return mapPage(answer, mapConversation, page, pageSize);
    },

    async listConversations(): Promise<ConversationSummary[]> {
      const all: ConversationSummary[] = [];
      let page = 1;
      for (let n = 0; n < maxPages; n += 1) {
        const result = await client.listConversationPage("all", page, 50);
        all.push(...result.items);
        if (!result.hasMore) break;
        page = result.nextPage;
      }
      return all;
    },

    async listMessagePage(conversationId: string, page = 1, pageSize = 50): Promise<Page<MessengerMessage>> {
      const answer = await send("GET", withQuery(at("conversationMessages", { conversationId }), { page, pageSize }));
      return mapPage(answer?.messages, mapMessage, page, pageSize);
    },

    async listMessages(conversationId: string): Promise<MessengerMessage[]> {
      const all: MessengerMessage[] = [];
      let page = 1;
      for (let n = 0; n < maxPages; n += 1) {
        const result = await client.listMessagePage(conversationId, page, 50);
        all.push(...result.items);
        if (!result.hasMore) break;
        page = result.nextPage;
      }
      return all;
    },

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

    buyMessageMedia: (messageId: string, attachmentId: string) =>
      send("POST", at("buyMessageMedia", { messageId }), { messageId, attachmentId }),
    markMessageRead: (messageId: string) => nothing(send("POST", at("markMessageRead", { messageId }))),

    pickMessageImage: () => invoke<UploadTokenRecord | null>("quorin_pick_messenger_image"),
    pickMessageMedia: () => invoke<UploadTokenRecord | null>("quorin_pick_media_file"),

    async uploadMessageImage(source: Partial<UploadTokenRecord> & { file?: File }) {
      const record: Partial<UploadTokenRecord> = source.uploadToken
        ? source
        : source.file
          ? await stageClipboardFile(source.file)
          : source;
      const token = record.uploadToken;
      if (!token) throw new Error("Das ausgewählte Bild ist nicht mehr verfügbar.");
      return discardAfter(token, async () => {
        const answer = await invoke<Json>("quorin_upload_messenger_image", { request: { uploadToken: token } });
        if (!succeeded(answer)) throw failure(answer, "Bild konnte nicht hochgeladen werden.");
        return { id: answer.media?.mediaId, kind: "image" as const, media: mapMedia(answer.media) };
      });
    },

    deleteMessageImage: (imageId: string) => nothing(send("DELETE", at("messengerImage", { imageId }))),

    async createMessageMemo(conversationId: string, producerId: string, durationSeconds: number) {
      const answer = await send("POST", at("messengerMemos"), {
        clientMemoId: newCompactUuid(),
        conversationId,
        producerId,
        durationSeconds,
      });
      if (!succeeded(answer)) throw failure(answer, "Sprachmemo konnte nicht vorbereitet werden.");
      return { memoId: answer.memoId, durationSeconds: answer.durationSeconds };
    },

    async uploadMessageMemo(request: { memoId: string; fileName: string; contentType: string; dataBase64: string }) {
      const answer = await invoke<Json>("quorin_upload_memo_content", { request });
      if (!succeeded(answer)) throw failure(answer, "Sprachmemo konnte nicht hochgeladen werden.");
      return { id: answer.memoId || answer.media?.mediaId, kind: "memo" as const, media: mapMedia(answer.media) };
    },

    deleteMessageMemo: (memoId: string) => nothing(send("DELETE", at("messengerMemo", { memoId }))),
    deleteConversation: (conversationId: string) =>
      nothing(send("DELETE", at("conversationMessages", { conversationId }))),
    setConversationArchived: (conversationId: string, archived: boolean) =>
      nothing(send(archived ? "PUT" : "DELETE", at("conversationArchive", { conversationId }))),
    setProducerMuted: (producerId: string, muted: boolean) =>
      nothing(send(muted ? "POST" : "DELETE", at("producerMute", { producerId }))),
    setProducerBlocked: (producerId: string, blocked: boolean) =>
      nothing(send(blocked ? "POST" : "DELETE", at("producerBlock", { producerId }))),
    reportConversation: (report: Json) => nothing(send("POST", at("messengerReports"), report)),

    async getProfile(): Promise<AccountProfile> {
      return mapProfile((await send("GET", at("account"))) ?? {});
    },

    async saveProfile(profile: { pseudo?: string; email?: string }): Promise<AccountProfile> {
      const account: Json = (await send("GET", at("account"))) ?? {};
      const raw = text(profile.pseudo);
      const pseudo = (raw.startsWith("@") ? raw.slice(1) : raw).trim();
      if (pseudo && pseudo !== account.pseudo) await send("PATCH", at("accountPseudo"), { pseudo });
      const email = text(profile.email).trim();
      if (email && email !== account.email) await send("PATCH", at("accountEmail"), { email });
      return client.getProfile();
    },

    updateProfileAvatar: (imageId: string) => send("PATCH", at("accountAvatar"), { imageId }),
    deleteProfileAvatar: () => send("DELETE", at("accountAvatar")),

    async getAccountSummary(): Promise<Json> {
      const account: Json = (await send("GET", at("account"))) ?? {};
      return { ...account, avatarUrl: account.avatarUrl ?? "", linkedAuthMethods: account.linkedAuthMethods ?? [] };
    },

    updatePassword: (password: string, passwordRepeat: string) =>
      send("PATCH", at("accountPassword"), { password, passwordRepeat }),
    updateAccountPreferences: (newsletterEnabled: boolean, missingYouEnabled: boolean) =>
      send("PATCH", at("accountPreferences"), { newsletterEnabled, missingYouEnabled }),
    updateNotificationPhone: (notificationPhoneNumber: string) =>
      send("PATCH", at("accountNotificationPhone"), { notificationPhoneNumber }),
    unlinkAuthMethod: (provider: string, value: string) => send("DELETE", at("accountMethods"), { provider, value }),
    startEmailLink: (email: string) => send("POST", at("accountEmailStart"), { email }),
    verifyEmailLink: (email: string, code: string) => send("POST", at("accountEmailVerify"), { email, code }),
    startPhoneLink: (phoneNumber: string) => send("POST", at("accountPhoneStart"), { phoneNumber }),
    verifyPhoneLink: (phoneNumber: string, code: string) =>
      send("POST", at("accountPhoneVerify"), { phoneNumber, code }),
    reportCallReceiver: (sessionId: string, sequence: number, active: boolean) =>
      nothing(send("PUT", "/api/mobile/calls/receiver", { sessionId, sequence, active })),
    listNotifications: () => send("GET", at("notifications")),
    markNotificationRead: (notificationId: string) =>
      nothing(send("POST", at("notificationRead", { notificationId }))),

    getCallOffer: (offerId: string, delegatedProducerId?: string) =>
      delegatedProducerId
        ? requestDelegatedCall(delegatedProducerId, { method: "GET", path: delegatedCallOfferPath(offerId) })
        : send("GET", at("callOffer", { offerId })),
    getCallRuntime: (offerId: string, delegatedProducerId?: string) =>
      delegatedProducerId
        ? requestDelegatedCall(delegatedProducerId, {
            method: "GET",
            path: delegatedCallOfferPath(offerId, "runtime-config"),
          })
        : send("GET", at("callRuntime", { offerId })),
    updateCall: (offerId: string, action: string, delegatedProducerId?: string) =>
      delegatedProducerId
        ? requestDelegatedCall(delegatedProducerId, {
            method: "POST",
            path: delegatedCallOfferPath(offerId, action),
            body: callBody(true),
          })
        : send("POST", at("callAction", { offerId, action }), callBody(false)),

    startCall({ conversation, mode, delegatedProducerId }: StartCallRequest) {
      if (delegatedProducerId) {
        return requestDelegatedCall(delegatedProducerId, {
          method: "POST",
          path: "/api/messenger-calls/offers",
          body: {
            producerId: delegatedProducerId,
            producerPseudo: conversation.producerPseudo ?? delegatedProducerId,
            userId: conversation.counterpartId ?? "",
            userPseudo: conversation.displayName,
            recipientType: "user",
            conversationId: conversation.id,
            initiatorType: "producer",
            mode,
            ...callBody(true),
          },
        });
      }
      return send("POST", at("callOffers"), {
        producerId: conversation.producerId ?? conversation.counterpartId ?? "",
        producerPseudo: conversation.producerPseudo ?? conversation.displayName,
        conversationId: conversation.id,
        initiatorType: "user",
        mode,
        ...callBody(false),
      });
    },

    redeemProducerPairingChallenge: (producerId: string, challengeId: string) =>
      send("POST", at("producerPairingRedeem", { producerId, challengeId }), {}),
    deleteAccountSecurely: () => invoke("quorin_delete_account"),
    getAccountDeletionStatus: () => invoke<AccountDeletionStatusRecord | null>("quorin_account_deletion_status"),
    registerNativePush: () => invoke<Json>("quorin_register_native_push"),
    getNativePushPreferences: () => invoke<Json>("quorin_get_native_push_preferences"),
    updateNativePushPreferences: (enabled: boolean) =>
      invoke<Json>("quorin_update_native_push_preferences", { request: { messagePreviewEnabled: enabled } }),
    takeNativePushEvents: () => invoke<Json[]>("quorin_take_native_push_events"),

    async listChannels(): Promise<ProducerChannel[]> {
      const answer: Json = (await send("GET", at("channels"))) ?? {};
      const channels = [...list(answer.ownedChannels), ...list(answer.sharedChannels)].map((c) => mapChannel(c));
      for (const channel of channels) if (channel.ownerUserId) channelOwners.set(channel.id, channel.ownerUserId);
      return channels;
    },

    async createChannel(name: string, description: string): Promise<ProducerChannel> {
      const channel = mapChannel((await send("POST", at("channels"), { name, description })) ?? {}, false);
      if (channel.ownerUserId) channelOwners.set(channel.id, channel.ownerUserId);
      return channel;
    },

    async updateChannel(channel: ProducerChannel, name: string, description: string): Promise<ProducerChannel> {
      const answer: Json =
        (await send("PATCH", at("channel", { channelId: channel.id }), {
          name,
          description,
          coverAssetId: channel.coverAssetId ?? "",
        })) ?? {};
      return {
        ...channel,
        name: answer.name,
        description: answer.description,
        coverAssetId: answer.coverAssetId,
        imageUrl: answer.coverImageUrl || channel.imageUrl,
      };
    },

    async updateChannelCover(channel: ProducerChannel, coverAssetId: string): Promise<ProducerChannel> {
      const answer: Json =
        (await send("PATCH", at("channel", { channelId: channel.id }), {
          name: channel.name,
          description: channel.description,
          coverAssetId,
        })) ?? {};
      return { ...channel, imageUrl: answer.coverImageUrl, coverAssetId: answer.coverAssetId };
    },

    async deleteChannel(channelId: string): Promise<void> {
      await send("DELETE", at("channel", { channelId }));
      channelOwners.delete(channelId);
    },

    async listChannelContacts(channelId: string): Promise<unknown[]> {
      const answer = await send("GET", at("channelContacts", { channelId }));
      return Array.isArray(answer?.contacts) ? answer.contacts : [];
    },

    updateChannelAccess: (channelId: string, contactUserIds: string[]) =>
      nothing(send("PUT", at("channelAccess", { channelId }), { contactUserIds })),

    async uploadChannelAsset(asset: UploadTokenRecord & { channelId: string }): Promise<Json> {
      const plan: Json =
        (await send("POST", at("channelAssetUploadPlan", { channelId: asset.channelId }), {
          clientAssetId: newCompactUuid(),
          fileName: asset.fileName,
          contentType: asset.contentType,
          sizeBytes: asset.sizeBytes,
          sha256: asset.sha256,
        })) ?? {};
      await invoke("quorin_upload_file", {
        request: { uploadToken: asset.uploadToken, url: plan.url, method: plan.method, headers: plan.headers },
      });
      const assetId = plan.asset?.assetId;
      return confirmLoop(() => send("POST", at("channelAssetConfirm", { channelId: asset.channelId, assetId })));
    },

    configureChannelPublishing: (
      channelId: string,
      producerId: string,
      rivoTimelineEnabled: boolean,
      telegramVipEnabled: boolean,
    ) =>
      nothing(
        send("PUT", at("channelPublishing", { channelId }), { producerId, rivoTimelineEnabled, telegramVipEnabled }),
      ),
    disconnectChannelPublishing: (channelId: string) =>
      nothing(send("DELETE", at("channelPublishing", { channelId }))),

    async listChannelPosts(channelId: string): Promise<ChannelPost[]> {
      const ownerUserId = channelOwners.get(channelId);
      if (!ownerUserId) return [];
      const answer = await send("GET", at("channelPosts", { ownerUserId, channelId }));
      return list(answer?.posts).map(mapChannelPost);
    },

    async publishPost(post: { channelId: string; body: string; mediaId?: string; assetIds?: string[] }) {
      const assetIds: string[] = [];
      if (post.mediaId) {
        const materialized = await send(
          "POST",
          at("materializeLibraryItem", { itemId: post.mediaId, channelId: post.channelId }),
        );
        if (materialized?.assetId) assetIds.push(materialized.assetId);
      }
      for (const id of post.assetIds ?? []) if (!assetIds.includes(id)) assetIds.push(id);
      const answer = await send("POST", at("createChannelPost", { channelId: post.channelId }), {
        clientMessageId: newUuid(),
        text: post.body,
        assetIds,
      });
      return mapChannelPost(answer ?? {});
    },

    async listMedia(): Promise<LibraryItem[]> {
      return (await client.getLibrary()).items;
    },

    async getLibrary(): Promise<LibrarySnapshot> {
      return mapLibrary(await send("GET", at("library")));
    },

    async createLibraryFolder(parentFolderId: string | null, name: string) {
      return mapLibraryFolder((await send("POST", at("libraryFolders"), { parentFolderId, name })) ?? {});
    },

    async updateLibraryFolder(folderId: string, parentFolderId: string | null, name: string) {
      return mapLibraryFolder((await send("PATCH", at("libraryFolder", { folderId }), { parentFolderId, name })) ?? {});
    },

    deleteLibraryFolder: (folderId: string) => nothing(send("DELETE", at("libraryFolder", { folderId }))),

    async updateMedia(itemId: string, folderId: string | null, name: string) {
      return mapLibraryItem((await send("PATCH", at("libraryItem", { itemId }), { folderId, name })) ?? {});
    },

    async syncLibrary(producerId: string): Promise<LibrarySnapshot> {
      await send("POST", at("libraryItemSync", { producerId }));
      return client.getLibrary();
    },

    shareMediaToChat: (itemId: string, conversationId: string, messageText: string) =>
      nothing(
        send("POST", at("libraryShareChat", { itemId }), { conversationId, messageText, clientMessageId: newUuid() }),
      ),

    async uploadMedia(
      upload: Partial<UploadTokenRecord> & { name: string; folderId?: string; file?: File },
    ): Promise<LibraryItem> {
      const record: Partial<UploadTokenRecord> =
        upload.uploadToken && upload.sha256 ? upload : upload.file ? await stageClipboardFile(upload.file) : upload;
      const token = record.uploadToken;
      if (!token || !record.sha256) throw new Error("Die native Datei konnte nicht vorbereitet werden.");
      return discardAfter(token, async () => {
        const plan: Json =
          (await send("POST", at("libraryUploadPlan"), {
            folderId: upload.folderId ?? "",
            clientItemId: newUuid(),
            name: upload.name,
            fileName: record.fileName,
            contentType: record.contentType,
            sizeBytes: record.sizeBytes,
            sha256: record.sha256,
          })) ?? {};
        await invoke("quorin_upload_file", {
          request: { uploadToken: token, url: plan.url, method: plan.method, headers: plan.headers },
        });
        const itemId = plan.item?.itemId;
        const answer = await confirmLoop(() => send("POST", at("libraryConfirm", { itemId })));
        const status = text(answer.status);
        if (status.toLowerCase() !== "approved") throw new Error(status || "Das Medium wurde nicht freigegeben.");
        return mapLibraryItem(answer);
      });
    },

    deleteMedia: (itemId: string) => nothing(send("DELETE", at("libraryItem", { itemId }))),
  };
  return client;
}

export interface AccountDeletionStatusRecord {
  operationId: string;
  status: string;
  message: string;
  completionBlockers?: string[];
}

export type MobileApiClient = ReturnType<typeof createMobileApiClient>;

const pageClient = createMobileApiClient();

/** The one client object of the page. */
export function useMobileApiClient(): MobileApiClient {
  return pageClient;
}
