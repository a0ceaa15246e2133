// The runtime configuration of one call as the call screens read it, and its normalisation.
import { callHosts } from "../config";
import type { Json } from "../api/common";

export interface CallPerson {
  id: string;
  type: string;
  displayName: string;
  pseudo: string;
  [key: string]: unknown;
}

export interface CallRuntimeConfig {
  callId: string;
  roomId: string;
  offerId: string;
  mode: string;
  role: string;
  mediaBaseUrl: string;
  capabilities: { audio: boolean; video: boolean };
  participant: CallPerson;
  counterpart: CallPerson;
  callControl: {
    baseUrl: string;
    token: string;
    socketPath: string;
    isInitiator: boolean;
    autoStart: boolean;
    autoAcceptOnBoot: boolean;
    conversationId: string;
    sourcePlatform: string;
    sourceSurface: string;
    sourceChannel: string;
    clientReferrer: string;
  };
  media: { publishRole?: string; createCallUrl: string; joinCallUrl: string };
  [key: string]: unknown;
}

const str = (value: unknown): string => (typeof value === "string" ? value : "");
const obj = (value: unknown): Json => (value && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {});

function person(value: unknown): CallPerson {
  const raw = obj(value);
  return { ...raw, id: str(raw.id), type: str(raw.type), displayName: str(raw.displayName), pseudo: str(raw.pseudo) };
}

/** Fills the media addresses that the configuration leaves empty; everything else stays as received. */
export function normalizeCallRuntimeConfig(value: unknown): CallRuntimeConfig {
  const raw = obj(value);
  const callControl = obj(raw.callControl);
  const media = obj(raw.media);
  const capabilities = obj(raw.capabilities);
  const callId = str(raw.callId);
  const mediaBaseUrl = str(raw.mediaBaseUrl);
  const base = mediaBaseUrl.replace(/\/+$/, "");
  return {
    ...raw,
    callId,
    roomId: str(raw.roomId),
    offerId: str(raw.offerId),
    mode: str(raw.mode),
    role: str(raw.role),
    mediaBaseUrl,
    capabilities: { ...capabilities, audio: capabilities.audio === true, video: capabilities.video === true },
    participant: person(raw.participant),
    counterpart: person(raw.counterpart),
    callControl: {
      ...callControl,
      baseUrl: str(callControl.baseUrl),
      token: str(callControl.token),
      socketPath: str(callControl.socketPath),
      isInitiator: callControl.isInitiator === true,
      autoStart: callControl.autoStart === true,
      autoAcceptOnBoot: callControl.autoAcceptOnBoot === true,
      conversationId: str(callControl.conversationId),
      sourcePlatform: str(callControl.sourcePlatform),
      sourceSurface: str(callControl.sourceSurface),
      sourceChannel: str(callControl.sourceChannel),
      clientReferrer: str(callControl.clientReferrer),
    },
    media: {
      ...media,
      ...(typeof media.publishRole === "string" ? { publishRole: media.publishRole } : {}),
      createCallUrl: str(media.createCallUrl) || `${base}/lb/calls`,
      joinCallUrl: str(media.joinCallUrl) || `${base}/lb/v2/calls/${encodeURIComponent(callId)}/join`,
    },
  };
}

export const callHostRefusedText = "Die Anrufadresse ist nicht erlaubt.";

/**
 * Checks an address before a call token is sent to it: https (wss for the socket, https also allowed
 * there as the socket client upgrades it) on one of the configured call hosts, without credentials.
 */
export function checkCallAddress(address: string, kind: "https" | "socket" = "https", hosts: readonly string[] = callHosts): URL {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new Error(callHostRefusedText);
  }
  const schemes = kind === "socket" ? ["https:", "wss:"] : ["https:"];
  if (!schemes.includes(url.protocol) || url.username || url.password || !hosts.includes(url.hostname.toLowerCase())) {
    throw new Error(callHostRefusedText);
  }
  return url;
}
