// The one mobile-API client of the page, assembled from its areas; each area keeps its paths and mappers.
import { createAccountApi } from "./account";
import { requestMobileApi } from "./bridge";
import { createCallsApi } from "./calls";
import { createChannelsApi } from "./channels";
import type { AreaContext, Send } from "./common";
import { sleep } from "./format";
import { createLibraryApi } from "./library";
import { createMessengerApi } from "./messenger";

export type { Page } from "./common";
export type { AccountDeletionStatusRecord, AccountProfile } from "./account";
export type { CallOffer, CallRuntimeConfig, StartCallRequest } from "./calls";
export type { ChannelPost, DeliveryLabel, ProducerChannel, PublishPostDraft } from "./channels";
export type { LibraryConnector, LibraryFolder, LibraryItem, LibrarySnapshot, LibraryUploadSource } from "./library";
export type {
  ConversationSummary,
  MemoContentUploadRequest,
  MessageMedia,
  MessengerMessage,
  SendMessageDraft,
  UploadedMessageMedia,
} from "./messenger";
export { mapChannel, mapChannelPost, mapPostDelivery } from "./channels";
export { mapLibrary, mapLibraryFolder, mapLibraryItem } from "./library";
export { mapConversation, mapMedia, mapMessage } from "./messenger";

/** Builds a client; `pause` is the wait between upload confirmations (tests pass their own). */
export function createMobileApiClient(pause: (ms: number) => Promise<void> = sleep) {
  const send: Send = (method, path, body) =>
    requestMobileApi(body === undefined ? { method, path } : { method, path, body });
  const context: AreaContext = { send, pause };
  return {
    ...createAccountApi(context),
    ...createMessengerApi(context),
    ...createCallsApi(context),
    ...createChannelsApi(context),
    ...createLibraryApi(context),
  };
}

export type MobileApiClient = ReturnType<typeof createMobileApiClient>;

const pageClient = createMobileApiClient();

/** The one client object of the page. */
export function useMobileApiClient(): MobileApiClient {
  return pageClient;
}
