// Mobile-API paths. {name} placeholders are filled URL-component encoded, {action}* as it is.
export const MobileApiPaths = {
  conversations: "/api/mobile/messenger/conversations",
  directoryResolve: "/api/mobile/directory/resolve",
  directoryInvites: "/api/mobile/directory/invites",
  directoryQrInvites: "/api/mobile/directory/qr-invites",
  directoryQrInvite: "/api/mobile/directory/qr-invites/{token}",
  directoryQrAccept: "/api/mobile/directory/qr-invites/{token}/accept",
  startConversation: "/api/mobile/messenger/conversations/start",
  conversationMessages: "/api/mobile/messenger/conversations/{conversationId}",
  sendMessage: "/api/mobile/messenger/conversations/{conversationId}/messages",
  markMessageRead: "/api/mobile/messenger/messages/{messageId}/read",
  message: "/api/mobile/messenger/messages/{messageId}",
  messageForEveryone: "/api/mobile/messenger/messages/{messageId}/everyone",
  messageReactions: "/api/mobile/messenger/messages/{messageId}/reactions?action={reaction}",
  buyMessageMedia: "/api/mobile/messenger/messages/{messageId}/buy-media",
  conversationArchive: "/api/mobile/messenger/conversations/{conversationId}/archive",
  producerMute: "/api/mobile/messenger/mutes/{producerId}",
  producerBlock: "/api/mobile/messenger/blacklist/{producerId}",
  messengerReports: "/api/mobile/messenger/reports",
  messengerImage: "/api/mobile/messenger/uploads/images/{imageId}",
  messengerMemos: "/api/mobile/messenger/memos",
  messengerMemo: "/api/mobile/messenger/memos/{memoId}",
  account: "/api/mobile/account",
  accountPseudo: "/api/mobile/account/pseudo",
  accountAvatar: "/api/mobile/account/avatar",
  accountEmail: "/api/mobile/account/email",
  accountPassword: "/api/mobile/account/password",
  accountPreferences: "/api/mobile/account/preferences",
  accountNotificationPhone: "/api/mobile/account/notification-phone",
  accountMethods: "/api/mobile/account/methods",
  accountEmailStart: "/api/mobile/account/methods/email/start",
  accountEmailVerify: "/api/mobile/account/methods/email/verify",
  accountPhoneStart: "/api/mobile/account/methods/phone/start",
  accountPhoneVerify: "/api/mobile/account/methods/phone/verify",
  notifications: "/api/mobile/notifications",
  notificationRead: "/api/mobile/notifications/{notificationId}/read",
  channels: "/api/mobile/channels",
  channel: "/api/mobile/channels/{channelId}",
  channelPublishing: "/api/mobile/channels/{channelId}/publishing",
  channelContacts: "/api/mobile/channels/{channelId}/contacts",
  channelAccess: "/api/mobile/channels/{channelId}/access",
  channelAssetUploadPlan: "/api/mobile/channels/{channelId}/assets/upload-plan",
  channelAssetConfirm: "/api/mobile/channels/{channelId}/assets/{assetId}/confirm",
  channelPosts: "/api/mobile/channels/{ownerUserId}/{channelId}/posts",
  createChannelPost: "/api/mobile/channels/{channelId}/posts",
  library: "/api/mobile/library",
  libraryFolders: "/api/mobile/library/folders",
  libraryFolder: "/api/mobile/library/folders/{folderId}",
  libraryItemSync: "/api/mobile/library/connectors/{producerId}/sync",
  libraryShareChat: "/api/mobile/library/items/{itemId}/chat",
  libraryUploadPlan: "/api/mobile/library/items/upload-plan",
  libraryConfirm: "/api/mobile/library/items/{itemId}/confirm",
  libraryItem: "/api/mobile/library/items/{itemId}",
  materializeLibraryItem: "/api/mobile/library/items/{itemId}/channels/{channelId}",
  callOffers: "/api/mobile/calls/offers",
  producerPairingRedeem: "/api/mobile/producer-delegations/pairing-challenges/{producerId}/{challengeId}/redeem",
  callOffer: "/api/mobile/calls/offers/{offerId}",
  callRuntime: "/api/mobile/calls/offers/{offerId}/runtime-config",
  callAction: "/api/mobile/calls/offers/{offerId}/{action}*",
} as const;

export type MobileApiPathKey = keyof typeof MobileApiPaths;

/** Fills a path template; a missing value is refused rather than sent as "undefined". */
export function mobileApiPath(key: MobileApiPathKey, values: Record<string, string | number> = {}): string {
  return MobileApiPaths[key].replace(/\{(\w+)\}(\*?)/g, (_match, name: string, raw: string) => {
    const value = values[name];
    if (value === undefined || value === null) throw new Error(`Pfadwert fehlt: ${name}`);
    return raw ? String(value) : encodeURIComponent(String(value));
  });
}

/** Appends a form-encoded query in the given order. */
export function withQuery(path: string, query: Record<string, string | number | boolean>): string {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) search.append(key, String(value));
  const text = search.toString();
  return text ? `${path}${path.includes("?") ? "&" : "?"}${text}` : path;
}
