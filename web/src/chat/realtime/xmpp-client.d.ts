// The part of @xmpp/client (which ships no types) that the realtime transport uses.
declare module "@xmpp/client" {
  export interface XmppElement {
    name: string;
    attrs: Record<string, string | undefined>;
    getChildText(name: string): string | null;
  }
  export interface XmppEntity {
    on(event: "stanza", handler: (element: XmppElement) => void): void;
    on(event: string, handler: (...args: unknown[]) => void): void;
    reconnect: { stop(): void };
    send(element: XmppElement): Promise<void>;
    start(): Promise<unknown>;
    stop(): Promise<void>;
  }
  export function client(options: {
    service: string;
    domain: string;
    resource: string;
    username: string;
    password: string;
  }): XmppEntity;
  export function xml(name: string, attrs?: Record<string, string>, ...children: unknown[]): XmppElement;
}
