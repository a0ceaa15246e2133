import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, expect, test, vi } from "vitest";
import { LocaleProvider } from "../i18n/locale";
import { installFakeShell } from "../test/fakeShell";
import { fakeMessenger, type FakeMessenger } from "../test/fakeMessenger";
import { NewConversationDialog } from "./NewConversationDialog";

const scanner = vi.hoisted(() => ({
  stop: vi.fn(),
  onText: null as ((text: string) => void) | null,
}));
vi.mock("./qrScanner", () => ({
  startQrScanner: vi.fn(async (_video: HTMLVideoElement, onText: (text: string) => void) => {
    scanner.onText = onText;
    return { stop: scanner.stop };
  }),
}));

afterEach(() => {
  scanner.stop.mockClear();
  scanner.onText = null;
});

function mount(service: FakeMessenger, initialQrValue = "") {
  installFakeShell(service.shell);
  const started = vi.fn();
  function Host() {
    const [open, setOpen] = useState(true);
    return open ? (
      <NewConversationDialog initialQrValue={initialQrValue} onClose={() => setOpen(false)} onConversationStarted={started} />
    ) : null;
  }
  render(
    <LocaleProvider>
      <Host />
    </LocaleProvider>,
  );
  return { started };
}

test("the search needs the kind's minimum; a match without target offers only the invitation with the normal form", async () => {
  const service = fakeMessenger();
  service.overrides.set("POST /api/mobile/directory/resolve", () => ({
    message: "Niemand gefunden.",
    canInvite: true,
    normalizedValue: "bea@example.org",
  }));
  service.overrides.set("POST /api/mobile/directory/invites", () => ({}));
  mount(service);
  const input = screen.getByRole("textbox", { name: "Kontakt suchen" });
  const search = screen.getByRole("button", { name: "Suchen" });
  await userEvent.type(input, "ab");
  expect(search).toBeDisabled();
  await userEvent.type(input, "c");
  expect(search).toBeEnabled();
  await userEvent.click(screen.getByRole("button", { name: "E-Mail" }));
  await userEvent.clear(input);
  await userEvent.type(input, " a@b. ");
  expect(search).toBeDisabled();
  await userEvent.clear(input);
  await userEvent.type(input, " Bea@Example.org {Enter}");
  expect(await screen.findByText("Niemand gefunden.")).toBeInTheDocument();
  expect(service.callsTo("POST /api/mobile/directory/resolve")[0].body).toEqual({ kind: "email", value: "Bea@Example.org" });
  expect(screen.queryByRole("button", { name: "Unterhaltung starten" })).toBeNull();
  await userEvent.click(screen.getByRole("button", { name: "Einladung per E-Mail senden" }));
  expect(await screen.findByText("Einladung wurde gesendet.")).toBeInTheDocument();
  expect(service.callsTo("POST /api/mobile/directory/invites")[0].body).toMatchObject({ kind: "email", value: "bea@example.org" });
});

test("opened with a link token, the QR tab checks it at once and accepting starts the conversation", async () => {
  const service = fakeMessenger();
  service.overrides.set("GET /api/mobile/directory/qr-invites/Tok_1", () => ({
    displayName: "Bea",
    canAccept: true,
    message: "Einladung von Bea.",
  }));
  service.overrides.set("POST /api/mobile/directory/qr-invites/Tok_1/accept", () => ({
    success: true,
    conversation: { conversationId: "c7", counterpartDisplayName: "Bea" },
  }));
  const { started } = mount(service, "quorin://qr-invites/Tok_1");
  expect(await screen.findByText("Einladung von Bea.")).toBeInTheDocument();
  expect(screen.getByRole("tab", { name: "QR-Code" })).toHaveAttribute("aria-selected", "true");
  expect(screen.getByRole("textbox", { name: "QR-Link oder Token" })).toHaveValue("quorin://qr-invites/Tok_1");
  await userEvent.click(screen.getByRole("button", { name: "Einladung annehmen" }));
  await waitFor(() => expect(started).toHaveBeenCalledWith(expect.objectContaining({ id: "c7", displayName: "Bea" })));
  expect(screen.queryByRole("dialog")).toBeNull();
});

test.each([["x".repeat(513)], ["abc/def"], ["two words"]])("the token %# is refused without a request", async (value) => {
  const service = fakeMessenger();
  mount(service);
  await userEvent.click(screen.getByRole("tab", { name: "QR-Code" }));
  await userEvent.click(screen.getByRole("textbox", { name: "QR-Link oder Token" }));
  await userEvent.paste(value);
  await userEvent.click(screen.getByRole("button", { name: "Einladung prüfen" }));
  expect(screen.getByRole("status")).toHaveTextContent("Bitte füge einen gültigen Quorin-QR-Link oder Token ein.");
  expect(service.calls).toHaveLength(0);
});

test("the own invitation is drawn as a QR picture; a second one replaces it", async () => {
  const service = fakeMessenger();
  let n = 0;
  service.overrides.set("POST /api/mobile/directory/qr-invites", () => {
    n += 1;
    return { appUrl: `quorin://qr-invites/t${n}`, linkUrl: `https://quorin.app/qr-invites/t${n}`, displayName: "Anna" };
  });
  mount(service);
  await userEvent.click(screen.getByRole("tab", { name: "QR-Code" }));
  await userEvent.click(screen.getByRole("button", { name: "QR-Code erstellen" }));
  const first = await screen.findByRole("img", { name: "Quorin QR-Code" });
  expect(first.getAttribute("src")).toMatch(/^data:image\/png;base64,/);
  expect(service.callsTo("POST /api/mobile/directory/qr-invites")[0].body).toEqual({ message: "Lass uns auf Quorin verbunden bleiben." });
  const src = first.getAttribute("src");
  await userEvent.click(screen.getByRole("button", { name: "Neuen QR-Code erstellen" }));
  expect(await screen.findByText("https://quorin.app/qr-invites/t2")).toBeInTheDocument();
  await waitFor(() => expect(screen.getByRole("img", { name: "Quorin QR-Code" }).getAttribute("src")).not.toBe(src));
});

test("a scanned code without an invitation keeps the camera on; closing the dialog switches it off", async () => {
  const service = fakeMessenger();
  mount(service);
  await userEvent.click(screen.getByRole("tab", { name: "QR-Code" }));
  await userEvent.click(screen.getByRole("button", { name: "QR-Code mit Kamera scannen" }));
  await waitFor(() => expect(scanner.onText).not.toBeNull());
  scanner.onText?.("https://example.org/nothing here");
  expect(await screen.findByText("Dieser QR-Code enthält keine gültige Quorin-Einladung.")).toBeInTheDocument();
  expect(screen.getByLabelText("QR-Kamera-Vorschau")).toBeInTheDocument();
  expect(scanner.stop).not.toHaveBeenCalled();
  await userEvent.keyboard("{Escape}");
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(scanner.stop).toHaveBeenCalled();
});
