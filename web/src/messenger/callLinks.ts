// In whose name a call is made, and the call offer behind a call link.
import type { CallOffer, ConversationSummary, MobileApiClient } from "../api/client";
import type { ProducerDelegation } from "../signin/DesktopAuthProvider";

/** The messaging profile that calls a user for the signed-in person, or none for the user's own call. */
export function delegatedCallProfile(
  conversation: ConversationSummary,
  delegations: readonly ProducerDelegation[],
): string | undefined {
  if ((conversation.counterpartType ?? "").toLowerCase() !== "user") return undefined;
  const match = delegations.find(
    (d) => !!d.producerId && d.producerId === conversation.producerId && d.permissions.canStartCalls,
  );
  return match?.producerId;
}

/** Profiles that may read and accept calls, in the order of the delegations. */
export function callOfferProfiles(delegations: readonly ProducerDelegation[]): string[] {
  return delegations
    .filter((d) => d.permissions.canReadMessages && d.permissions.canAcceptCalls && !!d.producerId)
    .map((d) => d.producerId as string);
}

export interface FoundCallOffer {
  offer: CallOffer;
  profile?: string;
}

/** Tries each profile, then the user's own lookup; fails with the last profile's failure, else the own one. */
export async function findCallOffer(
  client: Pick<MobileApiClient, "getCallOffer">,
  offerId: string,
  profiles: readonly string[],
): Promise<FoundCallOffer> {
  let lastProfileFailure: unknown;
  for (const profile of profiles) {
    try {
      return { offer: await client.getCallOffer(offerId, profile), profile };
    } catch (error) {
      lastProfileFailure = error;
    }
  }
  try {
    return { offer: await client.getCallOffer(offerId) };
  } catch (error) {
    throw profiles.length > 0 ? lastProfileFailure : error;
  }
}

const inactiveStates = new Set(["ended", "rejected", "declined", "timeout", "failed", "expired"]);

export function isInactiveCallOffer(offer: CallOffer): boolean {
  return inactiveStates.has(String(offer?.state ?? "").toLowerCase());
}

export function callOfferMode(offer: CallOffer): "audio" | "audio-video" {
  return String(offer?.mode ?? "").toLowerCase().includes("video") ? "audio-video" : "audio";
}

type Party = { id?: string; type?: string; displayName?: string; pseudo?: string; avatarUrl?: string } | undefined;

/** A conversation to show a call in when the offer's conversation is not listed. */
export function callOfferConversation(offer: CallOffer, userId: string | undefined): ConversationSummary {
  const initiator = offer?.initiator as Party;
  const recipient = offer?.recipient as Party;
  const peer = initiator?.id !== undefined && initiator.id === userId ? recipient : initiator;
  const conversation: ConversationSummary = {
    id: String(offer?.metadata?.conversationId ?? ""),
    displayName: peer?.displayName || peer?.pseudo || "Quorin Kontakt",
    avatarUrl: peer?.avatarUrl,
    preview: "Anruf",
    timestamp: "Jetzt",
    unread: 0,
    group: "Heute",
    presence: "online",
    producerPseudo: peer?.pseudo,
    supportsAudioCalls: true,
    supportsVideoCalls: String(offer?.mode ?? "").toLowerCase().includes("video"),
  };
  if ((peer?.type ?? "").toLowerCase().includes("producer") && peer?.id) conversation.producerId = peer.id;
  return conversation;
}
