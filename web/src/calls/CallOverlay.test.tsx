import { render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import userEvent from "@testing-library/user-event";
import { describe, expect, test, vi } from "vitest";
import { LocaleProvider, localeStorageKey } from "../i18n/locale";
import { installFakeShell, Rejection, type FakeShell } from "../test/fakeShell";
import { CallOverlay, type CallOverlayProps } from "./CallOverlay";

vi.mock("./OneToOneCallSession", () => ({
  OneToOneCallSession: ({ config }: { config: { offerId: string; media: { joinCallUrl: string } } }) => {
    if (config.offerId === "of_broken") throw new Error("render fault");
    return <div data-testid="session" data-offer={config.offerId} data-join={config.media.joinCallUrl} />;
  },
}));

const conversation = { id: "c_1", displayName: "Mara", producerId: "p_1" };
const runtime = { offerId: "of_1", callId: "call 1", mediaBaseUrl: "https://media.calls.quorin.app/", callControl: {} };

function apiShell(extra: Record<string, unknown> = {}): FakeShell {
  return installFakeShell({
    quorin_api_request: ({ request }: any = {}) => {
      const { method, path } = request;
      if (method === "POST" && path === "/api/mobile/calls/offers") return { offerId: "of_new", state: "pending" };
      if (path.endsWith("/runtime-config")) return { ...runtime, offerId: path.split("/")[5] };
      if (method === "POST" && path.endsWith("/end")) return { offerId: "x", state: "ended" };
      throw `unexpected ${method} ${path}`;
    },
    ...extra,
  });
}

const requests = (shell: FakeShell) => shell.callsOf("quorin_api_request").map((c: any) => `${c.args.request.method} ${c.args.request.path}`);

function open(props: Partial<CallOverlayProps> = {}) {
  const onClose = vi.fn();
  const view = render(
    <LocaleProvider>
      <CallOverlay conversation={conversation} mode="audio-video" onClose={onClose} {...props} />
    </LocaleProvider>,
  );
  return { onClose, ...view };
}

describe("offer reuse or creation", () => {
  test("without an offer one is created, then its runtime configuration is loaded and normalised", async () => {
    const shell = apiShell();
    open();
    const session = await screen.findByTestId("session");
    expect(session.dataset.offer).toBe("of_new");
    expect(session.dataset.join).toBe("https://media.calls.quorin.app/lb/v2/calls/call%201/join");
    expect(requests(shell)).toEqual(["POST /api/mobile/calls/offers", "GET /api/mobile/calls/offers/of_new/runtime-config"]);
  });

  test("an existing offer starts no call", async () => {
    const shell = apiShell();
    open({ existingOffer: { offerId: "of_old", state: "accepted" } });
    expect((await screen.findByTestId("session")).dataset.offer).toBe("of_old");
    expect(requests(shell)).toEqual(["GET /api/mobile/calls/offers/of_old/runtime-config"]);
  });

  test("a failure shows the command's text and only closing remains", async () => {
    installFakeShell({ quorin_api_request: new Rejection("Quorin API antwortete mit Status 502.") });
    const { onClose } = open();
    expect(await screen.findByText("Quorin API antwortete mit Status 502.")).toBeInTheDocument();
    // The dialog's title heads its state heading, and its title bar is no banner of the page.
    const dialog = screen.getByRole("dialog", { name: "Anruf mit Mara" });
    const levels = [...dialog.querySelectorAll("h1, h2, h3, h4, h5, h6")].map((h) => `${h.tagName} ${h.textContent}`);
    expect(levels).toEqual(["H2 Videoanruf", "H3 Anruf konnte nicht gestartet werden"]);
    expect(dialog.querySelector("header")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Schließen" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test("a render fault in the call shows its text inside the overlay, which can still be closed", async () => {
    apiShell();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { onClose } = open({ existingOffer: { offerId: "of_broken", state: "accepted" } });
    expect(await screen.findByText("Der Anruf konnte nicht angezeigt werden.")).toBeInTheDocument();
    expect(screen.getByRole("dialog", { name: "Anruf mit Mara" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Schließen" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    vi.mocked(console.error).mockRestore();
  });

  test("changing the conversation while loading drops the first results", async () => {
    let release: (value: unknown) => void = () => undefined;
    const shell = installFakeShell({
      quorin_api_request: ({ request }: any = {}) => {
        if (request.path === "/api/mobile/calls/offers")
          return request.body.conversationId === "c_1" ? new Promise((r) => (release = r)) : { offerId: "of_2", state: "pending" };
        return { ...runtime, offerId: request.path.split("/")[5] };
      },
    });
    const view = open();
    await waitFor(() => expect(requests(shell)).toHaveLength(1));
    view.rerender(
      <LocaleProvider>
        <CallOverlay conversation={{ id: "c_2", displayName: "Jo" }} mode="audio" onClose={() => undefined} />
      </LocaleProvider>,
    );
    expect((await screen.findByTestId("session")).dataset.offer).toBe("of_2");
    release({ offerId: "of_1", state: "pending" });
    // The dropped offer is ended at once, so the first conversation's side stops ringing.
    await waitFor(() => expect(requests(shell)).toContain("POST /api/mobile/calls/offers/of_1/end"));
    expect(screen.getByTestId("session").dataset.offer).toBe("of_2");
    expect(requests(shell)).not.toContain("GET /api/mobile/calls/offers/of_1/runtime-config");
    expect(requests(shell)).not.toContain("POST /api/mobile/calls/offers/of_2/end");
  });
});

describe("an offer whose dialog is gone", () => {
  test.each([
    ["closed while the offer is created", "close", true],
    ["left while the offer is created", "unmount", true],
    ["left with the offer kept", "unmount", false],
  ])("%s is ended", async (_name, how, duringCreation) => {
    let release: (value: unknown) => void = () => undefined;
    const shell = installFakeShell({
      quorin_api_request: ({ request }: any = {}) => {
        if (request.path === "/api/mobile/calls/offers")
          return duringCreation ? new Promise((r) => (release = r)) : { offerId: "of_1", state: "pending" };
        if (request.path.endsWith("/end")) return { offerId: "of_1", state: "ended" };
        return new Promise(() => undefined);
      },
    });
    const view = open();
    await waitFor(() => expect(requests(shell)).toContain("POST /api/mobile/calls/offers"));
    if (!duringCreation) await waitFor(() => expect(requests(shell)).toContain("GET /api/mobile/calls/offers/of_1/runtime-config"));
    if (how === "close") await userEvent.click(screen.getByRole("button", { name: "Anruf schließen" }));
    else view.unmount();
    release({ offerId: "of_1", state: "pending" });
    await waitFor(() => expect(requests(shell)).toContain("POST /api/mobile/calls/offers/of_1/end"));
    expect(requests(shell).filter((r) => r.endsWith("/end"))).toHaveLength(1);
  });

  test("an offer it was given is ended only by closing, also when effects run twice", async () => {
    const shell = apiShell();
    const view = render(
      <StrictMode>
        <LocaleProvider>
          <CallOverlay conversation={conversation} mode="audio" existingOffer={{ offerId: "of_in", state: "accepted" }} onClose={() => undefined} />
        </LocaleProvider>
      </StrictMode>,
    );
    await screen.findByTestId("session");
    view.unmount();
    expect(requests(shell).filter((r) => r.endsWith("/end"))).toEqual([]);
  });
});

describe("closing", () => {
  test.each([
    ["pending", true],
    ["busy", true],
    ["accepted", true],
    ["ended", false],
    ["Rejected", false],
    ["timeout", false],
    ["failed", false],
  ])("an offer in state %s is ended first: %s", async (state, ends) => {
    const shell = apiShell();
    const { onClose } = open({ existingOffer: { offerId: "of_9", state } });
    await screen.findByTestId("session");
    await userEvent.click(screen.getByRole("button", { name: "Anruf schließen" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(requests(shell).includes("POST /api/mobile/calls/offers/of_9/end")).toBe(ends);
  });

  test("delegated: the offer goes through the delegated call command", async () => {
    const shell = installFakeShell({
      quorin_delegated_call_request: ({ request }: any = {}) =>
        request.path.endsWith("runtime-config") ? runtime : { offerId: "of_d", state: "pending" },
    });
    open({ delegatedProducerId: "prod_1" });
    await screen.findByTestId("session");
    await userEvent.click(screen.getByRole("button", { name: "Anruf schließen" }));
    const paths = shell.callsOf("quorin_delegated_call_request").map((c: any) => c.args.request.path);
    expect(paths).toEqual(["/api/messenger-calls/offers", "/api/messenger-calls/offers/of_d/runtime-config", "/api/messenger-calls/offers/of_d/end"]);
  });
});

test("in English the frame is translated", async () => {
  localStorage.setItem(localeStorageKey, "en");
  installFakeShell({ quorin_api_request: () => new Promise(() => undefined) });
  open();
  expect(screen.getByRole("dialog", { name: "Call with Mara" })).toBeInTheDocument();
  expect(screen.getByText("Preparing the call …")).toBeInTheDocument();
});
