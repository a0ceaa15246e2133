// The one mobile-API client of the page, assembled from its areas; each area keeps its paths and mappers.
import { useSessionBinding, type RequestBinding } from "../shell/binding";
import { boundInvoke } from "../shell/shell";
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

// Channel owners live as long as the page, whichever session's client listed them.
const pageChannelOwners = new Map<string, string>();

/**
 * Builds a client; `pause` is the wait between upload confirmations (tests pass their own). A client
 * with a binding sends as that session only: once another session began, its requests are refused.
 */
export function createMobileApiClient(pause: (ms: number) => Promise<void> = sleep, binding?: RequestBinding) {
  const send: Send = (method, path, body) =>
    requestMobileApi(body === undefined ? { method, path } : { method, path, body }, binding);
  const context: AreaContext = { send, pause, binding, invoke: boundInvoke(binding), channelOwners: pageChannelOwners };
  return {
    binding,
    ...createAccountApi(context),
    ...createMessengerApi(context),
    ...createCallsApi(context),
    ...createChannelsApi(context),
    ...createLibraryApi(context),
  };
}

export type MobileApiClient = ReturnType<typeof createMobileApiClient>;

/**
 * The client of the current session. Whatever holds it keeps that session: a loop, retry or timer
 * started under one user sends nothing once another session began.
 */
export function useMobileApiClient(): MobileApiClient {
  return sessionClient(useSessionBinding());
}

let current: MobileApiClient | null = null;

/** The one client object of a session. */
function sessionClient(binding: RequestBinding): MobileApiClient {
  if (current?.binding !== binding) current = createMobileApiClient(sleep, binding);
  return current;
}
