// The XMPP client behind the realtime channel, loaded on demand as a chunk of its own.
import type { RealtimeSession } from "./session";

/** What the manager reads of a received stanza. */
export interface RealtimeStanza {
  name: string;
  type?: string;
  from?: string;
  body?: string;
}

export type RealtimeClientEvent = "online" | "stanza" | "error" | "offline" | "disconnect";

export interface RealtimeClient {
  /** "stanza" handlers receive the stanza, the others nothing. */
  on(event: RealtimeClientEvent, handler: (stanza?: RealtimeStanza) => void): void;
  /** Switches the library's own reconnection off; the manager reconnects. */
  disableReconnect(): void;
  sendPresence(): Promise<void>;
  start(): Promise<void>;
  stop(): Promise<void>;
}

export interface RealtimeTransport {
  createClient(session: RealtimeSession): RealtimeClient;
}

type XmppModule = typeof import("@xmpp/client");

export function xmppTransport(xmpp: XmppModule): RealtimeTransport {
  return {
    createClient(session) {
      const entity = xmpp.client({
        service: session.service,
        domain: session.domain,
        resource: session.resource,
        username: session.username,
        password: session.password,
      });
      return {
        on(event, handler) {
          if (event !== "stanza") {
            entity.on(event, () => handler());
            return;
          }
          entity.on("stanza", (element) =>
            handler({
              name: element.name,
              type: element.attrs?.type,
              from: element.attrs?.from,
              body: element.getChildText("body") ?? undefined,
            }),
          );
        },
        disableReconnect: () => entity.reconnect.stop(),
        sendPresence: () => entity.send(xmpp.xml("presence")),
        start: async () => {
          await entity.start();
        },
        stop: () => entity.stop(),
      };
    },
  };
}

let loading: Promise<RealtimeTransport> | null = null;

/** The XMPP client, imported once per page; a failed import may be tried again. */
export function loadXmppTransport(): Promise<RealtimeTransport> {
  loading ??= import("@xmpp/client").then(xmppTransport, (error) => {
    loading = null;
    throw error;
  });
  return loading;
}
