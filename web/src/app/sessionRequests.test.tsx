import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { afterEach, describe, expect, test } from "vitest";
import { ChannelsScreen } from "../channels/ChannelsScreen";
import { LocaleProvider } from "../i18n/locale";
import { MediaLibraryScreen } from "../library/MediaLibraryScreen";
import { DesktopAuthProvider, useDesktopAuth } from "../signin/DesktopAuthProvider";
import { deferred } from "../test/deferred";
import { installFakeShell, Rejection, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { quietShell } from "../test/renderApp";

const anna = { authenticated: true, session: { userId: "u1", pseudo: "anna" }, delegations: [] };
const bruno = { authenticated: true, session: { userId: "u2", pseudo: "bruno" }, delegations: [] };
const file = (name: string) => ({ uploadToken: `tok-${name}`, fileName: name, contentType: "image/jpeg", sizeBytes: 10, sha256: "ab".repeat(32) });
const plan = (id: string) => ({ url: "https://uploads.example/put", method: "PUT", headers: {}, item: { itemId: id }, asset: { assetId: id } });

type Route = (body: any, path: string) => unknown;

/** The mobile API by "METHOD path"; a key ending in "*" matches the paths it starts. */
function api(routes: Record<string, Route | object>) {
  return (args: Record<string, unknown> | undefined) => {
    const request = args!.request as { method: string; path: string; body?: unknown };
    const key = `${request.method} ${request.path}`;
    const match = key in routes ? key : Object.keys(routes).find((k) => k.endsWith("*") && key.startsWith(k.slice(0, -1)));
    if (!match) return new Rejection(`no route ${key}`);
    const route = routes[match];
    return typeof route === "function" ? (route as Route)(request.body, request.path) : route;
  };
}

// Signs out and in again from beside the screen, which stays mounted: only the bridge can stop its work.
function SwitchUser() {
  const { logout, login } = useDesktopAuth();
  return (
    <>
      <button type="button" onClick={() => void logout()}>out</button>
      <button type="button" onClick={() => void login()}>in</button>
    </>
  );
}

function mount(shell: FakeShell, screenUnderTest: ReactNode) {
  render(
    <LocaleProvider>
      <DesktopAuthProvider>
        <SwitchUser />
        {screenUnderTest}
      </DesktopAuthProvider>
    </LocaleProvider>,
  );
  return shell;
}

/** What went out after index `from`: native commands, mobile-API requests as "METHOD path". */
function sentAfter(shell: FakeShell, from: number) {
  return shell.calls.slice(from).map((c) =>
    c.command === "quorin_api_request"
      ? `${(c.args!.request as { method: string }).method} ${(c.args!.request as { path: string }).path}`
      : c.command,
  );
}

afterEach(() => removeFakeShell());

const channels = { ownedChannels: [{ channelId: "c1", name: "Neuigkeiten", isOwner: true, ownerUserId: "u1" }], sharedChannels: [] };
const approvedAsset = (_body: unknown, path: string) => ({ assetId: path.split("/")[6], status: "approved", mediaUrl: "https://cdn.example/x.jpg" });
// An owned channel whose assets are planned and approved.
const channelRoutes = {
  "GET /api/mobile/channels": channels,
  "GET /api/mobile/library": { items: [], folders: [], connectors: [] },
  "GET /api/mobile/channels/u1/*": { posts: [] },
  "POST /api/mobile/channels/c1/assets/upload-plan": (body: { fileName: string }) => plan(`a-${body.fileName}`),
  "POST /api/mobile/channels/c1/assets/*": approvedAsset,
};

const cases: {
  name: string;
  screen: ReactNode;
  routes: Record<string, Route | object>;
  picker: Record<string, unknown>;
  start: () => Promise<void>;
  /** Requests of the first user's work that must not go out after the switch. */
  batch: RegExp;
  /** Tokens of files the batch never reached, let go. */
  letGo: string[];
}[] = [
  {
    name: "the media library's upload loop",
    screen: <MediaLibraryScreen />,
    routes: {
      "GET /api/mobile/library": { items: [], folders: [], connectors: [] },
      "POST /api/mobile/library/items/upload-plan": (body: { name: string }) => plan(`n-${body.name}`),
      "POST /api/mobile/library/items/*": (_b: unknown, path: string) => ({ itemId: path.split("/")[5], name: "x", status: "approved" }),
    },
    picker: { quorin_pick_media_files: [file("a.jpg"), file("b.jpg")] },
    start: async () => {
      await screen.findByText("Keine passenden Medien");
      await userEvent.click(screen.getAllByRole("button", { name: "Medien hochladen" })[0]);
    },
    batch: /^(quorin_upload_file|POST \/api\/mobile\/library\/items\/)/,
    letGo: ["tok-b.jpg"],
  },
  {
    name: "the personal channels' asset upload loop",
    screen: <ChannelsScreen />,
    routes: channelRoutes,
    picker: { quorin_pick_media_files: [file("a.jpg"), file("b.jpg")] },
    start: async () => {
      await userEvent.click(await screen.findByRole("button", { name: "Dateien auswählen" }));
    },
    batch: /^(quorin_upload_file|POST \/api\/mobile\/channels\/c1\/assets\/)/,
    letGo: ["tok-b.jpg"],
  },
  {
    name: "the channel cover update after its confirm loop",
    screen: <ChannelsScreen />,
    routes: {
      ...channelRoutes,
      "PATCH /api/mobile/channels/c1": { coverAssetId: "a-cover.jpg", coverImageUrl: "https://cdn.example/cover.jpg" },
    },
    picker: { quorin_pick_messenger_image: file("cover.jpg") },
    start: async () => {
      await userEvent.click(await screen.findByRole("button", { name: "Channel-Informationen einblenden" }));
      await userEvent.click(screen.getByRole("button", { name: "Titelbild ändern" }));
    },
    batch: /^(quorin_upload_file|POST \/api\/mobile\/channels\/c1\/assets\/|PATCH \/api\/mobile\/channels\/c1$)/,
    letGo: [],
  },
];

describe("a batch started by one user sends nothing once another session began", () => {
  test.each(cases)("$name", async ({ screen: screenUnderTest, routes, picker, start, batch, letGo }) => {
    const bytes = deferred<unknown>();
    let user: object = anna;
    const shell = installFakeShell({
      ...quietShell,
      ...picker,
      auth_status: () => user,
      auth_logout: () => {
        user = { authenticated: false };
        return null;
      },
      auth_login: () => (user = bruno),
      quorin_discard_upload_token: null,
      // The first file's bytes are under way while the user changes.
      quorin_upload_file: () => bytes.promise,
      quorin_api_request: api(routes),
    });
    mount(shell, screenUnderTest);
    await start();
    await waitFor(() => expect(shell.callsOf("quorin_upload_file")).toHaveLength(1));

    await userEvent.click(screen.getByRole("button", { name: "out" }));
    await waitFor(() => expect(shell.callsOf("auth_logout")).toHaveLength(1));
    const switched = shell.calls.length;
    await userEvent.click(screen.getByRole("button", { name: "in" }));
    await waitFor(() => expect(shell.callsOf("auth_login")).toHaveLength(1));
    await act(async () => bytes.resolve(null));
    // Let the batch run out whatever it still would send.
    for (let round = 0; round < 5; round += 1) await act(() => new Promise((resolve) => setTimeout(resolve, 20)));

    expect(sentAfter(shell, switched).filter((sent) => batch.test(sent))).toEqual([]);
    expect(shell.callsOf("quorin_discard_upload_token").map((c) => c.args?.uploadToken)).toEqual(expect.arrayContaining(letGo));
  });
});
