// Sends the user's own typing and presence for an open conversation and tells whether the peer types.
import { useEffect, useRef, useState } from "react";

export type ActivityWord = "typing.started" | "typing.stopped" | "presence.changed";

/** A peer's typing change for one conversation, or null: everything may have changed. */
export type TypingSignal = { conversationId: string; typing: boolean } | null;

export type TypingSubscribe = (listener: (signal: TypingSignal) => void) => () => void;

const conversationIdPattern = /^[A-Za-z0-9_-]{3,256}$/;
const typingWindowMs = 3000;
const presenceEveryMs = 30_000;
const tickMs = 1000;
const peerTypingMs = 5000;

export function useTypingPresence(
  enabled: boolean,
  conversationId: string,
  text: string,
  send: (conversationId: string, activity: ActivityWord) => unknown,
  subscribe?: TypingSubscribe,
): boolean {
  const [peerTyping, setPeerTyping] = useState(false);
  const latest = useRef({ text, changedAt: 0 });

  useEffect(() => {
    latest.current = { text, changedAt: Date.now() };
  }, [text]);

  useEffect(() => {
    setPeerTyping(false);
    latest.current = { ...latest.current, changedAt: 0 };
    if (!enabled || !conversationIdPattern.test(conversationId)) return;

    let lastStarted = 0;
    let announced = false;
    let lastPresence = 0;
    let peerTimer: ReturnType<typeof setTimeout> | null = null;
    const say = (activity: ActivityWord) => {
      try {
        void Promise.resolve(send(conversationId, activity)).catch(() => undefined);
      } catch {
        // activity that cannot be sent is dropped
      }
    };

    const tick = () => {
      const now = Date.now();
      const active = document.visibilityState === "visible" && document.hasFocus() && navigator.onLine;
      const typing =
        active && latest.current.text.trim() !== "" && now - latest.current.changedAt < typingWindowMs;
      if (typing && now - lastStarted >= typingWindowMs) {
        say("typing.started");
        lastStarted = now;
        announced = true;
      } else if (!typing && announced) {
        say("typing.stopped");
        announced = false;
      }
      if (active && now - lastPresence >= presenceEveryMs) {
        say("presence.changed");
        lastPresence = now;
      }
    };

    const unsubscribe = subscribe?.((signal) => {
      if (signal === null) {
        setPeerTyping(false);
        return;
      }
      if (signal.conversationId !== conversationId) return;
      setPeerTyping(signal.typing);
      if (peerTimer !== null) clearTimeout(peerTimer);
      peerTimer = setTimeout(() => setPeerTyping(false), peerTypingMs);
    });

    tick();
    const interval = setInterval(tick, tickMs);
    document.addEventListener("visibilitychange", tick);
    window.addEventListener("blur", tick);
    return () => {
      unsubscribe?.();
      clearInterval(interval);
      if (peerTimer !== null) clearTimeout(peerTimer);
      document.removeEventListener("visibilitychange", tick);
      window.removeEventListener("blur", tick);
      if (announced) say("typing.stopped");
    };
  }, [enabled, conversationId, send, subscribe]);

  return peerTyping;
}
