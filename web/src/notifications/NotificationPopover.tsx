// Personal notifications: the 5 s poll, the call receiver report, clicked push events and incoming calls.
import { listReaders } from "../api/readers";
import { Bell, Check, Phone, PhoneOff, Video, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useDismissable } from "../ui/useDismissable";
import { useMobileApiClient, type CallOffer } from "../api/client";
import { CallOverlay } from "../calls";
import { useLocale } from "../i18n/locale";
import { hostPlatform } from "../shell/detect";
import { parseNavigationLink, parsePushActivation, type NavigationRequest } from "../links/navigation";
import { IconButton } from "../ui/IconButton";
import "./notifications.css";
import { displayText } from "../shell/shell";

export interface PersonalNotification {
  notificationId: string;
  type?: string;
  title?: string;
  body?: string;
  isRead?: boolean;
  offerId?: string;
  callState?: string;
  callExpiresAtUtc?: string;
  producerPseudo?: string;
  deepLink?: string;
  conversationId?: string;
  messageId?: string;
  eventTimestampUtc?: string;
  insertTimestampUtc?: string;
  [key: string]: unknown;
}

export interface NativePushRegistration {
  status: string;
  provider: string;
  platform: string;
  notificationsAuthorized: boolean;
  message?: string;
  [key: string]: unknown;
}

export interface NotificationPopoverProps {
  open: boolean;
  onClose: () => void;
  onUnreadChange: (count: number) => void;
  nativePush: NativePushRegistration | null;
  onNavigate: (request: NavigationRequest) => void;
  receiverUserId?: string;
  /** The control that toggles the popover: it gets the focus back when the popover closes. */
  opener?: RefObject<HTMLElement | null>;
  /** A change of this value (the section shown) closes the popover. */
  closeOn?: unknown;
}

const pollMs = 5000;
const reportMs = 20_000;
const pushMs = 2000;
const clockMs = 1000;

const str = (value: unknown): string => (typeof value === "string" ? value : "");

/** Whether a notification is a call that still rings at the given moment. */
export function isRinging(n: PersonalNotification, now: number): boolean {
  if (n.isRead !== false || !str(n.offerId)) return false;
  if (!str(n.type).toLowerCase().includes("call")) return false;
  if (str(n.callState).trim().toLowerCase() !== "pending") return false;
  const expires = Date.parse(str(n.callExpiresAtUtc));
  return Number.isFinite(expires) && expires > now;
}

function formatTime(n: PersonalNotification, languageTag: string): string {
  const value = Date.parse(str(n.eventTimestampUtc) || str(n.insertTimestampUtc));
  if (!Number.isFinite(value)) return "";
  return new Intl.DateTimeFormat(languageTag, { dateStyle: "short", timeStyle: "short" }).format(new Date(value));
}

export function NotificationPopover({
  open,
  onClose,
  onUnreadChange,
  nativePush,
  onNavigate,
  receiverUserId,
  opener,
  closeOn,
}: NotificationPopoverProps) {
  const client = useMobileApiClient();
  const { t, locale, languageTag } = useLocale();
  const [items, setItems] = useState<PersonalNotification[]>([]);
  const [error, setError] = useState("");
  const [acceptedOffer, setAcceptedOffer] = useState<CallOffer | null>(null);
  const [answering, setAnswering] = useState<string | null>(null);
  const [clock, setClock] = useState(() => Date.now());
  const [putOff, setPutOff] = useState<ReadonlySet<string>>(() => new Set());
  const seen = useRef(new Set<string>());
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const firstLoadDone = useRef(false);
  const translate = useRef(t);
  translate.current = t;
  const navigate = useRef(onNavigate);
  navigate.current = onNavigate;

  const load = useCallback(
    async (wanted: () => boolean = () => true) => {
      const answer = await client.listNotifications();
      if (!wanted()) return;
      const list = listReaders.personalNotifications<PersonalNotification>(answer);
      const notify =
        firstLoadDone.current &&
        document.visibilityState !== "visible" &&
        typeof Notification !== "undefined" &&
        Notification.permission === "granted";
      if (notify) {
        for (const n of list) {
          if (n.isRead !== false || seen.current.has(n.notificationId)) continue;
          const tr = translate.current;
          new Notification(str(n.title) || "Quorin", {
            body: str(n.body) || tr("Du hast eine neue Benachrichtigung.", "You have a new notification.", "Tienes una nueva notificación."),
          });
        }
      }
      for (const n of list) seen.current.add(n.notificationId);
      firstLoadDone.current = true;
      setItems(list);
      setError("");
    },
    [client],
  );

  // Polling and the call receiver report; restarted for a new client, language or receiver.
  useEffect(() => {
    let stopped = false;
    let running = false;
    const sessionId = crypto.randomUUID();
    let sequence = 0;
    let lastReport = 0;
    const tick = async () => {
      if (stopped || running) return;
      running = true;
      try {
        try {
          await load(() => !stopped);
        } catch (failure) {
          if (!stopped) setError(displayText(failure));
          return;
        }
        if (stopped || !receiverUserId || Date.now() - lastReport < reportMs) return;
        lastReport = Date.now();
        sequence += 1;
        try {
          await client.reportCallReceiver(sessionId, sequence, true);
        } catch (failure) {
          if (!stopped) setError(displayText(failure));
        }
      } finally {
        running = false;
      }
    };
    void tick();
    const timer = setInterval(() => void tick(), pollMs);
    return () => {
      stopped = true;
      clearInterval(timer);
      if (receiverUserId) {
        sequence += 1;
        client.reportCallReceiver(sessionId, sequence, false).catch(() => undefined);
      }
    };
  }, [client, load, locale, receiverUserId]);

  // The clock of the incoming-call rule.
  useEffect(() => {
    const timer = setInterval(() => setClock(Date.now()), clockMs);
    return () => clearInterval(timer);
  }, []);

  // Clicked native push notifications become navigation.
  useEffect(() => {
    let stopped = false;
    let running = false;
    const timer = setInterval(async () => {
      if (running) return;
      running = true;
      try {
        const events = await client.takeNativePushEvents();
        if (stopped || !Array.isArray(events)) return;
        for (const event of events) {
          const request = parsePushActivation(event);
          if (request) navigate.current(request);
        }
        if (events.length > 0) await load(() => !stopped).catch(() => undefined);
      } catch {
        // the next round tries again
      } finally {
        running = false;
      }
    }, pushMs);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [client, load]);

  const unread = useMemo(() => items.filter((n) => n.isRead === false).length, [items]);
  const lastUnread = useRef<number | null>(null);
  useEffect(() => {
    if (lastUnread.current === unread) return;
    lastUnread.current = unread;
    onUnreadChange(unread);
  }, [unread, onUnreadChange]);

  const markRead = async (n: PersonalNotification) => {
    await client.markNotificationRead(n.notificationId);
    setItems((list) => list.map((entry) => (entry.notificationId === n.notificationId ? { ...entry, isRead: true } : entry)));
  };

  const openNotification = async (n: PersonalNotification) => {
    if (n.isRead === false) {
      try {
        await markRead(n);
      } catch {
        return;
      }
    }
    const request = parseNavigationLink(str(n.deepLink), {
      conversationId: str(n.conversationId) || undefined,
      messageId: str(n.messageId) || undefined,
      offerId: str(n.offerId) || undefined,
    });
    if (request) onNavigate(request);
  };

  const acceptCall = async (n: PersonalNotification) => {
    setAnswering(str(n.offerId));
    setError("");
    try {
      const offer = (await client.getCallOffer(str(n.offerId))) as CallOffer;
      const accepted = (await client.updateCall(str(offer?.offerId), "accept")) as CallOffer;
      if (!mounted.current) {
        // No dialog can open any more: the accepted call is ended instead of left open for the caller.
        client.updateCall(str(offer?.offerId), "end").catch(() => undefined);
        return;
      }
      // The call is accepted: its dialog opens even when marking the entry read fails.
      setAcceptedOffer({ ...offer, ...accepted });
      await markRead(n);
    } catch (failure) {
      setError(displayText(failure));
    } finally {
      setAnswering(null);
    }
  };

  const declineCall = async (n: PersonalNotification) => {
    setAnswering(str(n.offerId));
    try {
      await client.updateCall(str(n.offerId), "decline");
      await markRead(n);
    } catch (failure) {
      setError(displayText(failure));
    } finally {
      setAnswering(null);
    }
  };

  const panel = useRef<HTMLElement>(null);
  useDismissable({ open, onClose, inside: opener ? [panel, opener] : [panel], opener, closeOn });

  const ringing = acceptedOffer ? undefined : items.find((n) => isRinging(n, clock) && !putOff.has(str(n.offerId)));
  const listTitle = t("Benachrichtigungen", "Notifications", "Notificaciones");

  let dialog = null;
  if (acceptedOffer) {
    const initiator = (acceptedOffer.initiator ?? {}) as Record<string, unknown>;
    dialog = (
      <CallOverlay
        conversation={{
          id: str((acceptedOffer.metadata as Record<string, unknown> | undefined)?.conversationId),
          displayName: str(initiator.displayName) || str(initiator.pseudo) || "Quorin Kontakt",
        }}
        mode={str(acceptedOffer.mode).toLowerCase().includes("video") ? "audio-video" : "audio"}
        existingOffer={acceptedOffer}
        onClose={() => setAcceptedOffer(null)}
      />
    );
  }

  return (
    <>
      {open ? (
        <aside ref={panel} className="notification-popover" aria-label={listTitle}>
          <header className="notification-popover__header">
            <strong>{listTitle}</strong>
            <IconButton label={t("Benachrichtigungen schließen", "Close notifications", "Cerrar notificaciones")} onClick={onClose}>
              <X size={18} />
            </IconButton>
          </header>
          {nativePush ? (
            <div className="native-push-status" data-status={nativePush.status}>
              <strong>
                {nativePush.status === "registered"
                  ? t("Hintergrund-Push aktiv", "Background push active", "Push en segundo plano activo")
                  : t("Hintergrund-Push nicht aktiv", "Background push not active", "Push en segundo plano no activo")}
              </strong>
              {nativePush.message ? <span>{nativePush.message}</span> : null}
              {/* The push service is named only when the answer speaks of the system this program runs on. */}
              {nativePush.provider && nativePush.platform === hostPlatform() ? (
                <small>
                  {nativePush.platform} · {nativePush.provider.toUpperCase()}
                </small>
              ) : null}
            </div>
          ) : null}
          {error ? (
            <p className="inline-error" role="alert">
              {error}
            </p>
          ) : null}
          {items.length === 0 ? (
            <p className="notification-empty">{t("Keine neuen Benachrichtigungen.", "No new notifications.", "No hay notificaciones nuevas.")}</p>
          ) : (
            <ul className="notification-list">
              {items.map((n) => {
                const title = str(n.title) || "Quorin";
                const call = str(n.type).toLowerCase().includes("call");
                return (
                  <li key={n.notificationId} data-unread={n.isRead === false ? "true" : "false"}>
                    {call ? <Phone size={16} aria-hidden="true" /> : <Bell size={16} aria-hidden="true" />}
                    <button type="button" className="notification-open-button" onClick={() => void openNotification(n)}>
                      <strong>{title}</strong>
                      {n.body ? <span>{n.body}</span> : null}
                      <time>{formatTime(n, languageTag)}</time>
                    </button>
                    {n.isRead === false ? (
                      <button
                        type="button"
                        className="text-button"
                        aria-label={`${title}${t(" als gelesen markieren", " mark as read", " marcar como leída")}`}
                        onClick={() => void markRead(n).catch((failure) => setError(displayText(failure)))}
                      >
                        <Check size={16} aria-hidden="true" />
                      </button>
                    ) : null}
                  </li>
                );
              })}
            </ul>
          )}
        </aside>
      ) : null}
      {ringing ? (
        <div className="quorin-modal-backdrop">
          <div
            className="incoming-call-prompt"
            role="dialog"
            aria-modal="true"
            aria-label={t("Eingehender Anruf", "Incoming call", "Llamada entrante")}
            data-quorin-call-offer={str(ringing.offerId)}
          >
            <div className="incoming-call-avatar">
              {str(ringing.type).toLowerCase().includes("video") ? (
                <Video size={28} aria-hidden="true" data-testid="incoming-call-video-icon" />
              ) : (
                <Phone size={28} aria-hidden="true" data-testid="incoming-call-audio-icon" />
              )}
            </div>
            <small>{t("Eingehender Anruf", "Incoming call", "Llamada entrante")}</small>
            <strong>{str(ringing.producerPseudo) || str(ringing.title)}</strong>
            {ringing.body ? <p>{ringing.body}</p> : null}
            {error ? (
              <p className="inline-error" role="alert">
                {error}
              </p>
            ) : null}
            <div className="incoming-call-actions">
              <button type="button" className="danger-button" disabled={answering === ringing.offerId} onClick={() => void declineCall(ringing)}>
                <PhoneOff size={16} aria-hidden="true" />
                {t("Ablehnen", "Decline", "Rechazar")}
              </button>
              <button type="button" className="primary-button" disabled={answering === ringing.offerId} onClick={() => void acceptCall(ringing)}>
                <Phone size={16} aria-hidden="true" />
                {t("Annehmen", "Accept", "Aceptar")}
              </button>
              <button
                type="button"
                className="text-button"
                onClick={() => setPutOff((current) => new Set([...current, str(ringing.offerId)]))}
              >
                {t("Später", "Later", "Más tarde")}
              </button>
            </div>
          </div>
        </div>
      ) : null}
      {dialog}
    </>
  );
}
