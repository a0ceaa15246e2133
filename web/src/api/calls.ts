// Calls area of the mobile-API client: call offers (own or in the name of a messaging profile) and the call receiver.
import { messengerApiSourceChannel, mobileApiSourceChannel } from "../config";
import { delegatedCallOfferPath, requestDelegatedCall, sourcePlatform } from "./bridge";
import { nothing, pathsOf, type AreaContext, type Json } from "./common";
import type { ConversationSummary } from "./messenger";

export const callPaths = {
  callOffers: "/api/mobile/calls/offers",
  callOffer: "/api/mobile/calls/offers/{offerId}",
  callRuntime: "/api/mobile/calls/offers/{offerId}/runtime-config",
  callAction: "/api/mobile/calls/offers/{offerId}/{action}*",
} as const;

const at = pathsOf(callPaths);
const callReceiverPath = "/api/mobile/calls/receiver";
const delegatedOffersPath = "/api/messenger-calls/offers";

export interface StartCallRequest {
  conversation: ConversationSummary;
  mode: "audio" | "audio-video";
  delegatedProducerId?: string;
}

/** The offer and runtime records pass through as the services send them; the call screens read them. */
export type CallOffer = Json;
export type CallRuntimeConfig = Json;

/** The offer actions; the action is the one path segment inserted without encoding, so only these pass. */
export const callOfferActions: readonly string[] = ["accept", "decline", "end"];
export type CallOfferAction = "accept" | "decline" | "end";
export const callActionRefusedText = "Die Call-Aktion ist nicht erlaubt.";

function callClientFields(delegated: boolean) {
  return {
    sourcePlatform: sourcePlatform(),
    sourceSurface: "quorin-desktop",
    sourceChannel: delegated ? messengerApiSourceChannel : mobileApiSourceChannel,
    clientReferrer: "quorin-desktop",
  };
}

export function createCallsApi({ send, binding }: AreaContext) {
  return {
    startCall({ conversation, mode, delegatedProducerId }: StartCallRequest): Promise<CallOffer> {
      if (delegatedProducerId) {
        return requestDelegatedCall(delegatedProducerId, {
          method: "POST",
          path: delegatedOffersPath,
          body: {
            producerId: delegatedProducerId,
            producerPseudo: conversation.producerPseudo ?? delegatedProducerId,
            userId: conversation.counterpartId ?? "",
            userPseudo: conversation.displayName,
            recipientType: "user",
            conversationId: conversation.id,
            initiatorType: "producer",
            mode,
            ...callClientFields(true),
          },
        }, binding);
      }
      return send("POST", at("callOffers"), {
        producerId: conversation.producerId ?? conversation.counterpartId ?? "",
        producerPseudo: conversation.producerPseudo ?? conversation.displayName,
        conversationId: conversation.id,
        initiatorType: "user",
        mode,
        ...callClientFields(false),
      });
    },

    getCallOffer: (offerId: string, delegatedProducerId?: string): Promise<CallOffer> =>
      delegatedProducerId
        ? requestDelegatedCall(delegatedProducerId, { method: "GET", path: delegatedCallOfferPath(offerId) }, binding)
        : send("GET", at("callOffer", { offerId })),

    getCallRuntime: (offerId: string, delegatedProducerId?: string): Promise<CallRuntimeConfig> =>
      delegatedProducerId
        ? requestDelegatedCall(delegatedProducerId, {
            method: "GET",
            path: delegatedCallOfferPath(offerId, "runtime-config"),
          }, binding)
        : send("GET", at("callRuntime", { offerId })),

    updateCall: (offerId: string, action: CallOfferAction, delegatedProducerId?: string): Promise<CallOffer> =>
      !callOfferActions.includes(action)
        ? Promise.reject(new Error(callActionRefusedText))
        : delegatedProducerId
        ? requestDelegatedCall(delegatedProducerId, {
            method: "POST",
            path: delegatedCallOfferPath(offerId, action),
            body: callClientFields(true),
          }, binding)
        : send("POST", at("callAction", { offerId, action }), callClientFields(false)),

    reportCallReceiver: (sessionId: string, sequence: number, active: boolean) =>
      nothing(send("PUT", callReceiverPath, { sessionId, sequence, active })),
  };
}
