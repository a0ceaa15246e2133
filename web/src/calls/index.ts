// Entry point of the call screen for other screens; the call screen itself replaces this body.
import type { ReactNode } from "react";
import type { CallOffer, ConversationSummary } from "../api/client";

export interface CallOverlayProps {
  conversation: ConversationSummary;
  mode: "audio" | "audio-video";
  existingOffer?: CallOffer;
  delegatedProducerId?: string;
  onClose: () => void;
}

export function CallOverlay(_props: CallOverlayProps): ReactNode {
  return null;
}
