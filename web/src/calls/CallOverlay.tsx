// The call dialog: obtains or reuses the call offer, loads its runtime configuration and runs the session.
import { PanelBoundary } from "../ui/PanelBoundary";
import { Loader2, PhoneOff, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useMobileApiClient, type CallOffer, type ConversationSummary, type MobileApiClient } from "../api/client";
import { useLocale } from "../i18n/locale";
import { displayText } from "../shell/shell";
import { IconButton } from "../ui/IconButton";
import { normalizeCallRuntimeConfig, type CallRuntimeConfig } from "./config";
import { OneToOneCallSession } from "./OneToOneCallSession";
import { callTexts } from "./texts";
import "./calls.css";

/** The conversation of a call: the dialog reads `id` and `displayName`; the offer creation reads the rest. */
export type CallConversation = Pick<ConversationSummary, "id" | "displayName"> & Partial<ConversationSummary>;

export interface CallOverlayProps {
  conversation: CallConversation;
  mode: "audio" | "audio-video";
  existingOffer?: CallOffer;
  delegatedProducerId?: string;
  onClose: () => void;
}

const finishedOfferStates = new Set(["ended", "rejected", "timeout", "failed"]);

/** Ends an offer that is still open, ignoring a failure. */
function endOffer(client: MobileApiClient, offer: CallOffer | null | undefined, delegatedProducerId: string | undefined) {
  const state = typeof offer?.state === "string" ? offer.state.toLowerCase() : "";
  if (!offer || finishedOfferStates.has(state)) return;
  client.updateCall(String(offer.offerId ?? ""), "end", delegatedProducerId).catch(() => undefined);
}

export function CallOverlay({ conversation, mode, existingOffer, delegatedProducerId, onClose }: CallOverlayProps) {
  const { t } = useLocale();
  const client = useMobileApiClient();
  const [offer, setOffer] = useState<CallOffer | null>(null);
  const [config, setConfig] = useState<CallRuntimeConfig | null>(null);
  const [error, setError] = useState("");
  const offerRef = useRef<CallOffer | null>(null);
  const closed = useRef(false);
  const conversationRef = useRef(conversation);
  conversationRef.current = conversation;
  const existingRef = useRef(existingOffer);
  existingRef.current = existingOffer;
  const existingOfferId = existingOffer ? String(existingOffer.offerId ?? "") : "";

  const keepOffer = (next: CallOffer | null) => {
    offerRef.current = next;
    setOffer(next);
  };

  useEffect(() => {
    let active = true;
    let created: CallOffer | null = null;
    keepOffer(null);
    setConfig(null);
    setError("");
    (async () => {
      const reused = existingRef.current;
      const current =
        reused ??
        (await client.startCall({
          conversation: conversationRef.current as ConversationSummary,
          mode,
          delegatedProducerId,
        }));
      if (!active || closed.current) {
        // The dialog is closed or opens for other inputs: the new offer must not keep the other side ringing.
        if (!reused) endOffer(client, current, delegatedProducerId);
        return;
      }
      if (!reused) created = current;
      keepOffer(current);
      const runtime = await client.getCallRuntime(String(current?.offerId ?? ""), delegatedProducerId);
      if (!active) return;
      setConfig(normalizeCallRuntimeConfig(runtime));
    })().catch((failure) => {
      if (active) setError(displayText(failure, callTexts.callLaunchFailed));
    });
    return () => {
      active = false;
      // Leaving the dialog or opening it for other inputs ends the offer it created, as closing does;
      // an offer it was given belongs to the caller.
      const kept = offerRef.current;
      if (created && kept && kept.offerId === created.offerId) {
        offerRef.current = null;
        endOffer(client, kept, delegatedProducerId);
      }
    };
    // The dialog opens again only when the conversation, profile, reused offer or mode changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, conversation.id, delegatedProducerId, existingOfferId, mode]);

  const onOfferAction = useCallback(
    async (action: "accept" | "decline" | "end") => {
      const current = offerRef.current;
      if (!current) return undefined;
      const next = await client.updateCall(String(current.offerId ?? ""), action, delegatedProducerId);
      keepOffer(next);
      return next;
    },
    [client, delegatedProducerId],
  );

  const close = () => {
    closed.current = true;
    const current = offerRef.current;
    offerRef.current = null;
    endOffer(client, current, delegatedProducerId);
    onClose();
  };

  const modeTitle = mode === "audio-video" ? "Videoanruf" : "Audioanruf";
  let body;
  if (error) {
    body = (
      <div className="call-overlay__state">
        <PhoneOff size={28} aria-hidden="true" />
        <h3>{t("Anruf konnte nicht gestartet werden", "The call could not be started", "No se pudo iniciar la llamada")}</h3>
        <p>{error}</p>
        <button type="button" className="secondary-button" onClick={close}>
          {t("Schließen", "Close", "Cerrar")}
        </button>
      </div>
    );
  } else if (config) {
    body = <OneToOneCallSession config={config} onOfferAction={onOfferAction} />;
  } else {
    body = (
      <div className="call-overlay__state" role="status">
        <Loader2 size={28} className="call-spinner" aria-hidden="true" />
        <h3>{t("Anruf wird vorbereitet …", "Preparing the call …", "Preparando la llamada …")}</h3>
        <p>
          {t(
            "Call-Control und Medienverbindung werden sicher eingerichtet.",
            "Call control and the media connection are being set up securely.",
            "El control de llamada y la conexión de medios se configuran de forma segura.",
          )}
        </p>
      </div>
    );
  }

  return (
    <div className="call-overlay" role="dialog" aria-modal="true" aria-label={`${t("Anruf mit ", "Call with ", "Llamada con ")}${conversation.displayName}`}>
      <div className="call-overlay__panel" data-offer-state={typeof offer?.state === "string" ? offer.state : undefined}>
        {/* The dialog's title bar is no page banner; its title heads the dialog's own headings. */}
        <div className="call-overlay__header">
          <div>
            <h2 className="call-overlay__title">{t(modeTitle, mode === "audio-video" ? "Video call" : "Audio call", mode === "audio-video" ? "Videollamada" : "Llamada de audio")}</h2>
            <span>{conversation.displayName}</span>
          </div>
          <IconButton label={t("Anruf schließen", "Close call", "Cerrar llamada")} onClick={close}>
            <X size={18} />
          </IconButton>
        </div>
        <PanelBoundary panel="call" resetKey={String(offer?.offerId ?? "")} onClose={close}>
          {body}
        </PanelBoundary>
      </div>
    </div>
  );
}
