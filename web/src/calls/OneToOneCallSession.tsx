// The call session's stage; the session itself lands next.
import type { CallRuntimeConfig } from "./config";

export interface OneToOneCallSessionProps {
  config: CallRuntimeConfig;
  onOfferAction: (action: "accept" | "decline" | "end") => Promise<unknown>;
}

export function OneToOneCallSession({ config }: OneToOneCallSessionProps) {
  return <div className="call-stage" data-quorin-call-offer={config.offerId} data-testid="one-to-one-call-session" />;
}
