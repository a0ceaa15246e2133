import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, test, vi } from "vitest";
import { LocaleProvider, localeStorageKey } from "../i18n/locale";
import { normalizeCallRuntimeConfig } from "./config";
import { OneToOneCallSession } from "./OneToOneCallSession";
import type { CallSessionEnvironment } from "./session";

/** A socket double: connects at once; the test pushes server events. */
function fakeSocket() {
  const handlers = new Map<string, ((payload?: unknown) => void)[]>();
  const socket = {
    connected: false,
    auth: {},
    emitted: [] as unknown[][],
    on(event: string, handler: (payload?: unknown) => void) {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return socket;
    },
    emit(...args: unknown[]) {
      socket.emitted.push(args);
      return socket;
    },
    connect() {
      socket.connected = true;
      handlers.get("connect")?.forEach((h) => h());
      return socket;
    },
    disconnect() {
      socket.connected = false;
      handlers.get("disconnect")?.forEach((h) => h());
      return socket;
    },
    removeAllListeners() {
      handlers.clear();
      return socket;
    },
    push(event: string, payload: unknown) {
      handlers.get(event)?.forEach((h) => h(payload));
    },
  };
  return socket;
}

function setup(callControl: Record<string, unknown> = {}) {
  const socket = fakeSocket();
  const requests: string[] = [];
  const environment = (): CallSessionEnvironment => ({
    fetchJson: async (address: string) => {
      requests.push(address);
      if (address.endsWith("/calls")) return { callId: "call_1", roomId: "room_1", state: "created" };
      if (address.endsWith("/reject")) return { callId: "call_1", roomId: "room_1", state: "rejected" };
      return {};
    },
    io: (() => {
      queueMicrotask(() => socket.connect());
      return socket;
    }) as never,
    loadKit: async () => class {} as never,
    checkAddress: (address) => new URL(address),
    keepAlive: () => undefined,
    origin: "https://app.local",
    isOnline: () => true,
    watchPage: () => () => undefined,
    wait: async () => undefined,
  });
  const config = normalizeCallRuntimeConfig({
    callId: "call_1",
    roomId: "room_1",
    offerId: "of_7",
    mode: "audio-video",
    role: "user",
    mediaBaseUrl: "https://media.calls.quorin.app",
    capabilities: { audio: true, video: true },
    participant: { id: "u1", type: "user", displayName: "Anna" },
    counterpart: { id: "u2", type: "user", displayName: "", pseudo: "mara" },
    callControl: { baseUrl: "https://calls.quorin.app", token: `h.${btoa(JSON.stringify({ exp: Math.floor(Date.now() / 1000) + 600 }))}.s`, isInitiator: true, autoStart: false, ...callControl },
  });
  const onOfferAction = vi.fn(async () => ({ state: "declined" }));
  render(
    <LocaleProvider>
      <OneToOneCallSession config={config} onOfferAction={onOfferAction} environment={environment} />
    </LocaleProvider>,
  );
  return { socket, requests, onOfferAction };
}

test("the stage follows the call: markup, badges, controls; texts stay German in English", async () => {
  localStorage.setItem(localeStorageKey, "en");
  const { socket } = setup();
  const root = screen.getByTestId("one-to-one-call-session");
  expect(root).toHaveAttribute("data-quorin-call-offer", "of_7");
  expect(screen.getByRole("heading", { name: "mara" })).toBeInTheDocument();
  const ring = await screen.findByTestId("one-to-one-call-ring");
  expect(ring).toHaveTextContent("Jetzt klingeln");
  expect(screen.getByTestId("one-to-one-call-connection-state")).toHaveTextContent("created");
  await waitFor(() => expect(screen.getByTestId("one-to-one-call-socket-state")).toHaveAccessibleName("Call-Control verbunden"));
  expect(screen.getByText("Anruf wird vorbereitet")).toBeInTheDocument();
  expect(screen.getByText("Medienruntime bereit")).toBeInTheDocument();
  expect(screen.getByText("Gegenstelle noch nicht verbunden")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Mikrofon stummschalten" })).toBeDisabled();
  expect(screen.queryByTestId("one-to-one-call-start-media")).toBeNull();

  act(() => socket.push("call:state", { callId: "call_1", roomId: "room_1", state: "ringing" }));
  expect(screen.getByText("Warte auf Gegenstelle")).toBeInTheDocument();
  expect(screen.queryByTestId("one-to-one-call-ring")).toBeNull();
  expect(screen.getByTestId("one-to-one-call-start-media")).toHaveTextContent("Kamera starten");
  expect(screen.getByText("Beim Start fragt das Betriebssystem nach Kamera- und Mikrofonzugriff.")).toBeInTheDocument();
  // jsdom, like Debian's WebKitGTK, has no RTCPeerConnection; the kit's refusal follows the interface's language.
  expect(screen.getByTestId("one-to-one-call-media-unavailable")).toHaveTextContent(
    "Video call media is not available in this desktop build.",
  );

  act(() => socket.push("call:peer-online", { participants: ["u1", "u2"] }));
  expect(screen.getByText("2 Teilnehmer online")).toBeInTheDocument();
  act(() => socket.push("call:error", { detail: "Gegenstelle nicht erreichbar" }));
  expect(screen.getByTestId("one-to-one-call-error")).toHaveTextContent("Gegenstelle nicht erreichbar");
  expect(screen.getByText("Verbindungsproblem")).toBeInTheDocument();

  await userEvent.click(screen.getByRole("button", { name: "Große Ansicht" }));
  expect(screen.getByRole("button", { name: "Kompakte Ansicht" })).toHaveAttribute("aria-pressed", "true");
  expect(root).toHaveClass("call-stage--expanded");
});

test("End on a waiting call declines it; the terminal state disables End", async () => {
  const { requests, onOfferAction } = setup();
  await screen.findByTestId("one-to-one-call-ring");
  await userEvent.click(screen.getByTestId("one-to-one-call-end"));
  await waitFor(() => expect(screen.getByText("Anruf beendet")).toBeInTheDocument());
  expect(onOfferAction).toHaveBeenCalledWith("decline");
  expect(requests.at(-1)).toBe("https://calls.quorin.app/v1/call-control/calls/call_1/reject");
  expect(screen.getByTestId("one-to-one-call-end")).toBeDisabled();
  expect(screen.getByTestId("one-to-one-call-connection-state")).toHaveTextContent("rejected");
});

test("in a German stage the kit's English refusal reads German, in the hint and in the error line", async () => {
  const { socket } = setup();
  await screen.findByTestId("one-to-one-call-ring");
  act(() => socket.push("call:state", { callId: "call_1", roomId: "room_1", state: "ringing" }));
  const german = "Die Medien für Videoanrufe sind in dieser Desktop-Version nicht verfügbar.";
  expect(screen.getByTestId("one-to-one-call-media-unavailable")).toHaveTextContent(german);
  act(() => socket.push("call:error", { detail: "Video call media is not available in this desktop build." }));
  expect(screen.getByTestId("one-to-one-call-error")).toHaveTextContent(german);
});
