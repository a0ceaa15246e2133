import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { MessageMedia, MessengerMessage } from "../../api/client";
import { LocaleProvider } from "../../i18n/locale";
import { MessageMediaView } from "./MessageMediaView";
import { SharedMediaPanel } from "./SharedMediaPanel";
import { sharedMediaItems } from "./sharedMedia";

const medium = (overrides: Partial<MessageMedia> = {}): MessageMedia => ({
  id: "md1",
  type: "image",
  thumbnailUrl: "https://cdn.example/t.jpg",
  url: "https://cdn.example/full.jpg",
  transcript: "",
  exists: true,
  ...overrides,
});

let sequence = 0;
const message = (overrides: Partial<MessengerMessage> = {}, media: MessageMedia[] = [medium()]): MessengerMessage => ({
  id: `m${++sequence}`,
  conversationId: "c1",
  direction: "incoming",
  timestamp: "",
  sentAtUtc: "2026-12-01T10:00:00Z",
  deliveryStatus: "sent",
  reactions: [],
  media,
  ...overrides,
});

describe("MessageMediaView", () => {
  test.each([
    [0, "Medium öffnen"],
    [250, "Für 2,5 Coins öffnen"],
    [1990, "Für 19,9 Coins öffnen"],
  ])("a locked medium of %d cents offers %s", (priceCoinCents, label) => {
    const onBuy = vi.fn();
    const msg = message();
    render(<MessageMediaView message={msg} media={medium({ locked: true, priceCoinCents, blurredThumbnailUrl: "https://cdn.example/b.jpg" })} onBuy={onBuy} />);
    expect(screen.getByRole("img", { name: "Gesperrte Medienvorschau" })).toHaveAttribute("src", "https://cdn.example/b.jpg");
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(onBuy).toHaveBeenCalledWith(msg, "md1");
  });

  test("the price follows the interface language", () => {
    localStorage.setItem("quorin.desktop.locale", "en");
    render(
      <LocaleProvider>
        <MessageMediaView message={message()} media={medium({ locked: true, priceCoinCents: 1990 })} onBuy={() => undefined} />
      </LocaleProvider>,
    );
    expect(screen.getByRole("button", { name: "Open for 19.9 coins" })).toBeInTheDocument();
  });

  test("a gone medium or deleted message says so", () => {
    const { rerender } = render(<MessageMediaView message={message()} media={medium({ exists: false })} onBuy={() => undefined} />);
    expect(screen.getByText("Medium ist nicht mehr verfügbar.")).toBeInTheDocument();
    rerender(<MessageMediaView message={message({ isDeleted: true })} media={medium()} onBuy={() => undefined} />);
    expect(screen.getByText("Medium ist nicht mehr verfügbar.")).toBeInTheDocument();
  });

  test("a memo with a URL plays; without one it shows its preview or the fallback; pictures go full size only in the viewer", () => {
    const memo = medium({ type: "voice-memo", url: "https://cdn.example/a.m4a", thumbnailUrl: undefined, transcript: "Hallo du" });
    const { container, rerender } = render(<MessageMediaView message={message()} media={memo} onBuy={() => undefined} />);
    expect(container.querySelector("audio")).toHaveAttribute("src", "https://cdn.example/a.m4a");
    expect(screen.getByText("Hallo du")).toBeInTheDocument();
    rerender(<MessageMediaView message={message()} media={{ ...memo, url: undefined }} onBuy={() => undefined} />);
    expect(screen.getByText("Keine Vorschau verfügbar.")).toBeInTheDocument();
    rerender(<MessageMediaView message={message()} media={{ ...memo, url: undefined, thumbnailUrl: "https://cdn.example/w.png" }} onBuy={() => undefined} />);
    expect(screen.getByRole("img", { name: "Nachrichtenbild" })).toHaveAttribute("src", "https://cdn.example/w.png");
    rerender(<MessageMediaView message={message()} media={medium()} onBuy={() => undefined} />);
    expect(screen.getByRole("img")).toHaveAttribute("src", "https://cdn.example/t.jpg");
    rerender(<MessageMediaView message={message()} media={medium()} onBuy={() => undefined} fullSize />);
    expect(screen.getByRole("img")).toHaveAttribute("src", "https://cdn.example/full.jpg");
  });
});

test("shared media: delivered messages of the conversation only, newest first, one item per message and medium", () => {
  const old = message({ sentAtUtc: "2026-01-01T00:00:00Z" }, [medium({ id: "a" }), medium({ id: "b" })]);
  const items = sharedMediaItems(
    [
      old,
      message({ sentAtUtc: "2026-06-01T00:00:00Z" }, [medium({ id: "c" })]),
      message({ id: "local-1" }, [medium({ id: "d" })]),
      message({ deliveryStatus: "failed" }, [medium({ id: "e" })]),
      message({ deliveryStatus: "sending" }, [medium({ id: "f" })]),
      message({ isDeleted: true }, [medium({ id: "g" })]),
      message({ conversationId: "c2" }, [medium({ id: "h" })]),
      message({}, [medium({ id: "i", exists: false }), medium({ id: undefined })]),
      { ...old, media: [medium({ id: "a", title: "again" })] },
    ],
    "c1",
  );
  expect(items.map((i) => i.media.id)).toEqual(["c", "b", "a"]);
  expect(items[2].key).toBe(JSON.stringify([old.id, "a"]));
  expect(items[2].media.title).toBe("again");
});

describe("SharedMediaPanel", () => {
  const five = Array.from({ length: 5 }, (_, i) =>
    message({ sentAtUtc: `2026-12-0${i + 1}T10:00:00Z`, direction: i % 2 ? "outgoing" : "incoming" }, [medium({ id: `p${i}`, title: `Foto ${i}` })]),
  );
  const props = {
    conversationId: "c1",
    ready: true,
    loading: false,
    error: "",
    actionError: "",
    notice: "",
    hasMore: true,
    onLoadMore: () => undefined,
    onBuy: () => undefined,
  };

  test("four tiles in the inspector, all five in the gallery newest first; the viewer and focus return", () => {
    render(<SharedMediaPanel {...props} messages={five} />);
    const section = screen.getByRole("region", { name: "Geteilte Medien" });
    expect(within(section).getAllByRole("button", { name: /^Foto \d anzeigen$/ })).toHaveLength(4);
    const tile = screen.getByRole("button", { name: "Foto 4 anzeigen" });
    tile.focus();
    fireEvent.click(tile);
    const dialog = screen.getByRole("dialog", { name: "Geteilte Medien" });
    expect(within(dialog).getByRole("img")).toHaveAttribute("src", "https://cdn.example/full.jpg");
    expect(within(dialog).getByText(/^Empfangen · /)).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: /Zur Übersicht/ }));
    expect(within(dialog).getByText("5 Medien in den bisher geladenen Nachrichten")).toBeInTheDocument();
    const gallery = within(dialog).getAllByRole("button", { name: /^Foto \d anzeigen$/ });
    expect(gallery.map((b) => b.getAttribute("aria-label"))).toEqual(
      ["Foto 4", "Foto 3", "Foto 2", "Foto 1", "Foto 0"].map((l) => `${l} anzeigen`),
    );
    expect(within(dialog).getByRole("button", { name: "Weitere Medien laden" })).toBeEnabled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(tile);
  });

  test("a chosen item whose message goes away; status texts; the load button's states", () => {
    const onLoadMore = vi.fn();
    const { rerender } = render(<SharedMediaPanel {...props} messages={five} onLoadMore={onLoadMore} />);
    fireEvent.click(screen.getByRole("button", { name: "Alle anzeigen" }));
    fireEvent.click(screen.getByRole("button", { name: "Foto 0 anzeigen" }));
    rerender(<SharedMediaPanel {...props} messages={five.slice(1)} onLoadMore={onLoadMore} />);
    expect(screen.getByText("Dieses Medium ist nicht mehr verfügbar.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Medienübersicht schließen" }));

    rerender(<SharedMediaPanel {...props} messages={[]} ready={false} error="Netz weg" />);
    expect(screen.getByText("Medien konnten nicht geladen werden.")).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("Netz weg");
    fireEvent.click(screen.getByRole("button", { name: "Alle anzeigen" }));
    fireEvent.click(screen.getByRole("button", { name: "Erneut versuchen" }));
    rerender(<SharedMediaPanel {...props} messages={[]} loading onLoadMore={onLoadMore} />);
    expect(screen.getByRole("button", { name: "Ältere Nachrichten werden durchsucht …" })).toBeDisabled();
    expect(screen.getAllByText("In den bisher geladenen Nachrichten sind keine Medien.").length).toBeGreaterThan(0);
    rerender(<SharedMediaPanel {...props} messages={[]} hasMore={false} />);
    expect(screen.getAllByText("In dieser Unterhaltung wurden noch keine Medien geteilt.").length).toBeGreaterThan(0);
  });

  test("a tile whose picture fails shows its icon; locked tiles say so", () => {
    const locked = message({}, [medium({ id: "x", title: undefined, locked: true, blurredThumbnailUrl: "https://cdn.example/b.jpg" })]);
    const { container } = render(<SharedMediaPanel {...props} messages={[locked]} />);
    const tile = screen.getByRole("button", { name: "Bild (gesperrt) anzeigen" });
    const img = tile.querySelector("img")!;
    expect(img).toHaveAttribute("loading", "lazy");
    expect(img).toHaveAttribute("alt", "");
    fireEvent.error(img);
    expect(tile.querySelector("img")).toBeNull();
    expect(container.querySelectorAll("svg").length).toBeGreaterThan(0);
  });
});
