import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { LibraryFolder, LibraryItem } from "../api/client";
import { LocaleProvider } from "../i18n/locale";
import { apiShell, seq, type ApiRequest } from "../test/apiShell";
import { Rejection, type Answer } from "../test/fakeShell";
import { MediaLibraryScreen } from "./MediaLibraryScreen";
import { filterMedia, folderTreeRows, isDescendantFolder } from "./libraryModel";

const library = "GET /api/mobile/library";
const rawItem = (itemId: string, extra: Record<string, unknown> = {}) => ({
  itemId,
  name: `${itemId}.jpg`,
  mediaType: "image",
  status: "ready",
  sizeBytes: 2048,
  createdAtUtc: "2026-12-01T10:00:00Z",
  thumbnailUrl: `https://media.quorin.app/${itemId}.jpg`,
  sourceType: "quorin-upload",
  ...extra,
});
const rawFolder = (folderId: string, name: string, parentFolderId = "", extra: Record<string, unknown> = {}) => ({
  folderId,
  name,
  parentFolderId,
  ...extra,
});
const snapshot = {
  items: [rawItem("sunset"), rawItem("clip", { mediaType: "video", durationSeconds: 75, status: "processing", name: "Clip" })],
  folders: [
    rawFolder("f_trips", "Reisen"),
    rawFolder("f_italy", "Italien", "f_trips"),
    rawFolder("f_rome", "Rom", "f_italy"),
    rawFolder("f_art", "Atelier"),
    rawFolder("f_sync", "Profil Mia", "", { connectorManaged: true, producerId: "p_mia" }),
  ],
  connectors: [{ producerId: "p_mia", producerPseudo: "Mia", lastSyncedItemCount: 4 }],
};

const prompts: (string | null)[] = [];
const asked: string[] = [];
const defaults: (string | undefined)[] = [];
function answerPrompts(...answers: (string | null)[]) {
  prompts.splice(0, prompts.length, ...answers);
  asked.length = 0;
  defaults.length = 0;
  vi.spyOn(window, "prompt").mockImplementation((message?: string, value?: string) => {
    asked.push(message ?? "");
    defaults.push(value);
    return prompts.length > 0 ? (prompts.shift() as string | null) : null;
  });
}
afterEach(() => vi.restoreAllMocks());

function renderScreen(routes: Record<string, unknown>, extra: Record<string, Answer> = {}, props = {}) {
  const api = apiShell({ [library]: snapshot, ...routes }, extra);
  const view = render(
    <LocaleProvider>
      <MediaLibraryScreen {...props} />
    </LocaleProvider>,
  );
  return { ...api, view };
}
const loaded = () => screen.findByRole("button", { name: /sunset\.jpg/ });
const notice = () => screen.getAllByRole("status")[0];
const folderNav = () => within(screen.getByRole("navigation", { name: "Medienordner" }));
const requestsTo = (requests: ApiRequest[], method: string, prefix: string) =>
  requests.filter((r) => r.method === method && r.path.startsWith(prefix));

describe("folder tree and filters", () => {
  const f = (id: string, parentId: string, name = id): LibraryFolder => ({ id, parentId, name });

  test("levels sorted by name, depth first; cycles and orphans never appear or hang", () => {
    const folders = [f("b", "", "Beta"), f("a", "", "Alpha"), f("a2", "a", "Zeta"), f("a1", "a", "Eta"), f("x", "y"), f("y", "x"), f("s", "s"), f("o", "missing")];
    expect(folderTreeRows(folders, "de-DE").map((r) => [r.folder.id, r.depth])).toEqual([
      ["a", 0],
      ["a1", 1],
      ["a2", 1],
      ["b", 0],
    ]);
    expect(isDescendantFolder(folders, "a1", "a")).toBe(true);
    expect(isDescendantFolder(folders, "a", "a1")).toBe(false);
    expect(isDescendantFolder(folders, "x", "z")).toBe(false);
    expect(isDescendantFolder(folders, "s", "q")).toBe(false);
  });

  test("query ignores case; kind and folder filters match folderId or the item's folders", () => {
    const item = (id: string, extra: Partial<LibraryItem>): LibraryItem => ({
      id, name: id, kind: "image", size: "", uploadedAt: "", status: "Verfügbar", folders: [], usedInChats: 0, usedInChannels: 0, ...extra,
    });
    const items = [item("beach", { folderId: "f1" }), item("Clip", { kind: "video", folders: ["Nicht veröffentlicht"], status: "Wird verarbeitet" })];
    const ids = (query: string, kind: "all" | "image" | "video", folder: string) => filterMedia(items, { query, kind, folder }).map((i) => i.id);
    expect(ids("  BEA ", "all", "Alle Medien")).toEqual(["beach"]);
    expect(ids("", "video", "Alle Medien")).toEqual(["Clip"]);
    expect(ids("", "all", "f1")).toEqual(["beach"]);
    expect(ids("", "all", "Nicht veröffentlicht")).toEqual(["Clip"]);
    expect(ids("", "all", "Für Chats")).toEqual([]);
  });
});

describe("the library screen", () => {
  test("load draws rail, grid and inspector; synchronised folders have no edit or delete", async () => {
    renderScreen({});
    await loaded();
    const rows = folderNav().getAllByRole("button").map((b) => b.textContent);
    expect(rows).toEqual([
      "Favoriten", "Für Chats", "Für Channels", "Nicht veröffentlicht",
      "Atelier", "Ordner bearbeiten", "Ordner löschen",
      "Profil Mia",
      "Reisen", "Ordner bearbeiten", "Ordner löschen",
      "Italien", "Ordner bearbeiten", "Ordner löschen",
      "Rom", "Ordner bearbeiten", "Ordner löschen",
    ].map((label) => (label.startsWith("Ordner ") ? "" : label)));
    expect(folderNav().getByRole("button", { name: "Rom" }).parentElement).toHaveStyle({ paddingLeft: "28px" });
    expect(screen.getByRole("button", { name: "Mia (4)" })).toBeInTheDocument();
    expect(screen.getByRole("region", { name: "Upload in Fortschritt" })).toHaveTextContent("Upload in Fortschritt (1)");
    expect(screen.getByRole("button", { name: /Clip/ })).toHaveTextContent("0 %");

    fireEvent.change(screen.getByRole("searchbox", { name: "Bibliothek durchsuchen" }), { target: { value: "SUN" } });
    expect(screen.queryByRole("button", { name: /Clip/ })).toBeNull();
    fireEvent.click(folderNav().getByRole("button", { name: "Für Chats" }));
    expect(screen.getByText("Keine passenden Medien")).toBeInTheDocument();
    expect(screen.getAllByRole("button", { name: "Medien hochladen" })).toHaveLength(2);
  });

  test("image cards badge the type their content type names, not JPG for all", async () => {
    const items = [
      rawItem("harbour", { name: "harbour.png", contentType: "image/png" }),
      rawItem("sunset", { contentType: "image/jpeg" }),
      rawItem("logo", { name: "logo.svg", contentType: "image/svg+xml; charset=utf-8" }),
      rawItem("scan", { name: "scan", contentType: "" }),
    ];
    renderScreen({ [library]: { ...snapshot, items } });
    await loaded();
    const badges = [...document.querySelectorAll(".library-card__badge")].map((badge) => badge.textContent);
    expect(badges).toEqual(["PNG", "JPG", "SVG", "Bild"]);
  });

  test("a failed load shows its text in the notice", async () => {
    renderScreen({ [library]: new Rejection("Die Bibliothek ist nicht erreichbar.") });
    expect(await screen.findByText("Die Bibliothek ist nicht erreichbar.")).toBeInTheDocument();
    expect(screen.getByText("Keine passenden Medien")).toBeInTheDocument();
  });

  test("three uploads, two failing: one after another, no folder, and the failure summary", async () => {
    const picked = ["a.jpg", "b.png", "c.mp4"].map((fileName, i) => ({ uploadToken: `t${i}`, fileName, contentType: "image/jpeg", sizeBytes: 10, sha256: `h${i}` }));
    let release: () => void = () => undefined;
    const { shell, requests } = renderScreen(
      {
        "POST /api/mobile/library/items/upload-plan": (r: ApiRequest) => {
          const name = (r.body as { name: string }).name;
          if (name === "a.jpg") return new Rejection("Kein Speicherplatz.");
          return { url: "https://storage.quorin.app/put", method: "PUT", headers: {}, item: { itemId: `new_${name}` } };
        },
        "POST /api/mobile/library/items/new_b.png/confirm": () =>
          new Promise((resolve) => (release = () => resolve(rawItem("new_b", { status: "approved", name: "b.png" })))),
        "POST /api/mobile/library/items/new_c.mp4/confirm": { status: "rejected" },
      },
      { quorin_pick_media_files: picked, quorin_upload_file: null, quorin_discard_upload_token: null },
    );
    await loaded();
    fireEvent.click(folderNav().getByRole("button", { name: "Für Chats" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Medien hochladen" })[0]);
    expect(await screen.findByText("Upload 2/3 · b.png")).toBeInTheDocument();
    expect(requestsTo(requests, "POST", "/api/mobile/library/items/new_c")).toHaveLength(0);
    await act(async () => release());
    await waitFor(() => expect(screen.queryByText(/^Upload \d/)).toBeNull());
    expect(notice()).toHaveTextContent("2 Uploads sind fehlgeschlagen. a.jpg: Kein Speicherplatz. · c.mp4: rejected");
    expect(notice()).toHaveAttribute("data-tone", "error");
    const plans = requestsTo(requests, "POST", "/api/mobile/library/items/upload-plan");
    expect(plans.map((p) => (p.body as { folderId: string }).folderId)).toEqual(["", "", ""]);
    expect(shell.callsOf("quorin_discard_upload_token").map((c) => c.args?.uploadToken)).toEqual(["t0", "t2"]);
    // The one success leads the list and is selected, though the filter hides it.
    fireEvent.click(screen.getByRole("button", { name: "Alle Medien" }));
    expect(screen.getAllByRole("button", { pressed: true })[0]).toHaveTextContent("b.png");
  });

  test("inside a folder an upload goes into it and a new folder becomes its child", async () => {
    const picked = [{ uploadToken: "t1", fileName: "rom.jpg", contentType: "image/jpeg", sizeBytes: 10, sha256: "h" }];
    const { requests } = renderScreen(
      {
        "POST /api/mobile/library/items/upload-plan": { url: "https://storage.quorin.app/put", method: "PUT", headers: {}, item: { itemId: "n1" } },
        "POST /api/mobile/library/items/n1/confirm": rawItem("n1", { status: "approved", name: "rom.jpg", folderId: "f_italy" }),
        "POST /api/mobile/library/folders": rawFolder("f_new", "Neu", "f_italy"),
      },
      { quorin_pick_media_files: picked, quorin_upload_file: null },
    );
    await loaded();
    fireEvent.click(folderNav().getByRole("button", { name: "Italien" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Medien hochladen" })[0]);
    expect(await screen.findByText("rom.jpg ist verfügbar.")).toHaveAttribute("data-tone", "success");
    expect(requestsTo(requests, "POST", "/api/mobile/library/items/upload-plan")[0].body).toMatchObject({ folderId: "f_italy", name: "rom.jpg" });
    expect(screen.getByRole("complementary", { name: "Details" })).toHaveTextContent("rom.jpg");

    answerPrompts("  Neu  ");
    fireEvent.click(screen.getByRole("button", { name: "Neuer Ordner" }));
    expect(await screen.findByText("Ordner wurde erstellt.")).toBeInTheDocument();
    expect(requestsTo(requests, "POST", "/api/mobile/library/folders")[0].body).toEqual({ parentFolderId: "f_italy", name: "Neu" });
    expect(folderNav().getByRole("button", { name: "Neu" })).toHaveAttribute("aria-current", "true");
  });

  test("editing a folder never offers itself or its descendants; 1 moves it to the top", async () => {
    const { requests } = renderScreen({ "PATCH /api/mobile/library/folders/f_trips": rawFolder("f_trips", "Urlaub") });
    await loaded();
    answerPrompts(" Urlaub ", "1");
    const trips = folderNav().getByRole("button", { name: "Reisen" }).parentElement!;
    fireEvent.click(within(trips).getByRole("button", { name: "Ordner bearbeiten" }));
    expect(await screen.findByText("Ordner wurde aktualisiert.")).toBeInTheDocument();
    expect(asked[1]).toBe("Zielordner auswählen:\n1: Bibliothek\n2: Atelier\n3: Profil Mia");
    expect(defaults).toEqual(["Reisen", "1"]);
    expect(requestsTo(requests, "PATCH", "/api/mobile/library/folders/")[0].body).toEqual({ parentFolderId: "", name: "Urlaub" });
    expect(folderNav().getByRole("button", { name: "Urlaub" })).toBeInTheDocument();

    // The current parent is the default; an answer that names no destination changes nothing.
    answerPrompts("Rom", "9");
    const rome = folderNav().getByRole("button", { name: "Rom" }).parentElement!;
    fireEvent.click(within(rome).getByRole("button", { name: "Ordner bearbeiten" }));
    await waitFor(() => expect(asked).toHaveLength(2));
    expect(defaults).toEqual(["Rom", "3"]);
    expect(requestsTo(requests, "PATCH", "/api/mobile/library/folders/")).toHaveLength(1);
  });

  test("deleting the filtered folder moves the filter to its parent, then to all media", async () => {
    const { requests } = renderScreen({
      "DELETE /api/mobile/library/folders/f_rome": null,
      "DELETE /api/mobile/library/folders/f_italy": null,
      "DELETE /api/mobile/library/folders/f_trips": new Rejection("Der Ordner ist nicht leer."),
    });
    await loaded();
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const remove = (name: string) =>
      fireEvent.click(within(folderNav().getByRole("button", { name }).parentElement!).getByRole("button", { name: "Ordner löschen" }));
    remove("Rom");
    expect(confirm).toHaveBeenCalledWith("Ordner „Rom“ löschen? Der Ordner muss leer sein.");
    expect(requestsTo(requests, "DELETE", "/api/mobile/library/folders")).toHaveLength(0);

    confirm.mockReturnValue(true);
    fireEvent.click(folderNav().getByRole("button", { name: "Rom" }));
    remove("Rom");
    expect(await screen.findByText("Ordner wurde gelöscht.")).toBeInTheDocument();
    expect(folderNav().getByRole("button", { name: "Italien" })).toHaveAttribute("aria-current", "true");
    remove("Italien");
    await waitFor(() => expect(folderNav().queryByRole("button", { name: "Italien" })).toBeNull());
    fireEvent.click(folderNav().getByRole("button", { name: "Reisen" }));
    remove("Reisen");
    expect(await screen.findByText("Der Ordner ist nicht leer.")).toBeInTheDocument();
    expect(folderNav().getByRole("button", { name: "Reisen" })).toHaveAttribute("aria-current", "true");
  });

  test("a top-level folder's deletion returns to all media", async () => {
    renderScreen({ "DELETE /api/mobile/library/folders/f_art": null });
    await loaded();
    vi.spyOn(window, "confirm").mockReturnValue(true);
    fireEvent.click(folderNav().getByRole("button", { name: "Atelier" }));
    fireEvent.click(within(folderNav().getByRole("button", { name: "Atelier" }).parentElement!).getByRole("button", { name: "Ordner löschen" }));
    expect(await screen.findByText("Ordner wurde gelöscht.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Alle Medien" })).toHaveAttribute("aria-current", "true");
    expect(screen.getByRole("button", { name: /sunset\.jpg/ })).toBeInTheDocument();
  });

  test("synchronising a profile replaces the lists", async () => {
    const { requests } = renderScreen({
      [library]: seq(snapshot, { items: [rawItem("synced")], folders: [], connectors: [] }),
      "POST /api/mobile/library/connectors/p_mia/sync": null,
    });
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: "Mia (4)" }));
    expect(await screen.findByText("Mia wurde synchronisiert.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /synced\.jpg/ })).toBeInTheDocument();
    expect(screen.queryByRole("navigation", { name: "Verknüpfte Nachrichtenprofile" })).toBeNull();
    expect(requestsTo(requests, "POST", "/api/mobile/library/connectors/")).toHaveLength(1);
  });
});

describe("medium actions", () => {
  const profileItem = rawItem("mia1", { sourceType: "messenger-profile", producerId: "p_mia" });
  const conversations = [
    { conversationId: "c1", counterpartDisplayName: "Tom", producerId: "p_other" },
    { conversationId: "c2", counterpartDisplayName: "Lea", producerId: "p_mia" },
  ];

  test("a profile's medium goes only to that profile's chats; post is disabled and delete hidden", async () => {
    const { requests } = renderScreen({
      [library]: { ...snapshot, items: [profileItem] },
      "GET /api/mobile/messenger/conversations": conversations,
      "POST /api/mobile/library/items/mia1/chat": null,
    });
    await screen.findByRole("button", { name: /mia1\.jpg/ });
    fireEvent.click(screen.getByRole("button", { name: /mia1\.jpg/ }));
    const inspector = within(screen.getByRole("complementary", { name: "Details" }));
    expect(inspector.getByRole("button", { name: "In Channel posten" })).toBeDisabled();
    expect(inspector.queryByRole("button", { name: "Löschen" })).toBeNull();

    answerPrompts("1", null);
    fireEvent.click(inspector.getByRole("button", { name: "Im Chat senden" }));
    expect(await screen.findByText("mia1.jpg wurde im Chat gesendet.")).toBeInTheDocument();
    expect(asked).toEqual(["Chat auswählen:\n1: Lea", "Begleittext (optional)"]);
    expect(requestsTo(requests, "POST", "/api/mobile/library/items/mia1/chat")[0].body).toMatchObject({ conversationId: "c2", messageText: "" });
  });

  test("without a chat of the medium's profile the notice says so", async () => {
    renderScreen({
      [library]: { ...snapshot, items: [profileItem] },
      "GET /api/mobile/messenger/conversations": [conversations[0]],
    });
    await screen.findByRole("button", { name: /mia1\.jpg/ });
    fireEvent.click(screen.getByRole("button", { name: /mia1\.jpg/ }));
    answerPrompts();
    fireEvent.click(screen.getByRole("button", { name: "Im Chat senden" }));
    expect(await screen.findByText("Kein passender Chat ist verfügbar.")).toBeInTheDocument();
    expect(window.prompt).not.toHaveBeenCalled();
  });

  test("posting to an owned channel materialises the medium and publishes with the text", async () => {
    const { requests } = renderScreen({
      "GET /api/mobile/channels": {
        ownedChannels: [{ channelId: "ch1", name: "Atelier News", isOwner: true }],
        sharedChannels: [{ channelId: "ch2", name: "Fremd", isOwner: false }],
      },
      "POST /api/mobile/library/items/sunset/channels/ch1": { assetId: "as1" },
      "POST /api/mobile/channels/ch1/posts": { postId: "p1", channelId: "ch1" },
    });
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: /sunset\.jpg/ }));
    answerPrompts("1", "Neu im Shop");
    fireEvent.click(screen.getByRole("button", { name: "In Channel posten" }));
    expect(await screen.findByText("sunset.jpg wurde im Channel veröffentlicht.")).toBeInTheDocument();
    expect(asked[0]).toBe("Channel auswählen:\n1: Atelier News");
    expect(requestsTo(requests, "POST", "/api/mobile/channels/ch1/posts")[0].body).toMatchObject({ text: "Neu im Shop", assetIds: ["as1"] });
  });

  test("no owned channel: the notice says so", async () => {
    renderScreen({ "GET /api/mobile/channels": { ownedChannels: [], sharedChannels: [{ channelId: "ch2", isOwner: false }] } });
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: /sunset\.jpg/ }));
    fireEvent.click(screen.getByRole("button", { name: "In Channel posten" }));
    expect(await screen.findByText("Kein eigener Channel ist verfügbar.")).toBeInTheDocument();
  });

  test("rename, download over https only, and delete selecting the next medium", async () => {
    const { requests, shell } = renderScreen(
      {
        [library]: { ...snapshot, items: [rawItem("sunset", { folderId: "f_art" }), rawItem("plain", { thumbnailUrl: "http://media.quorin.app/p.jpg" })] },
        "PATCH /api/mobile/library/items/sunset": rawItem("sunset", { name: "Abendrot.jpg", folderId: "f_art" }),
        "DELETE /api/mobile/library/items/sunset": null,
      },
      { quorin_open_external_url: null },
    );
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: /sunset\.jpg/ }));
    fireEvent.click(screen.getByRole("button", { name: "Herunterladen" }));
    await waitFor(() => expect(shell.callsOf("quorin_open_external_url")).toHaveLength(1));
    expect(shell.callsOf("quorin_open_external_url")[0].args).toEqual({ url: "https://media.quorin.app/sunset.jpg" });

    answerPrompts(" Abendrot.jpg ");
    fireEvent.click(screen.getByRole("button", { name: "Name bearbeiten" }));
    expect(await screen.findByText("Medium wurde aktualisiert und synchronisiert.")).toBeInTheDocument();
    expect(requestsTo(requests, "PATCH", "/api/mobile/library/items/")[0].body).toEqual({ folderId: "f_art", name: "Abendrot.jpg" });

    fireEvent.click(screen.getByRole("button", { name: "Löschen" }));
    expect(await screen.findByText("Abendrot.jpg wurde gelöscht.")).toBeInTheDocument();
    expect(screen.queryByRole("complementary", { name: "Details" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Details einblenden" }));
    const inspector = within(screen.getByRole("complementary", { name: "Details" }));
    expect(inspector.getByText("plain.jpg")).toBeInTheDocument();
    expect(inspector.getByRole("button", { name: "Herunterladen" })).toBeDisabled();
  });
});

test("a documents request opens the team documents at once; back returns to the library as it was", async () => {
  const handled = vi.fn();
  const request = { id: "nav1", section: "library" as const, internalDocuments: true as const };
  renderScreen({}, { documents_status: { linked: false } }, { navigationRequest: request, onNavigationHandled: handled });
  expect(await screen.findByTestId("documents-screen")).toBeInTheDocument();
  expect(handled).toHaveBeenCalledWith("nav1");
  fireEvent.click(screen.getByRole("button", { name: /Private Bibliothek/ }));
  fireEvent.change(await screen.findByRole("searchbox", { name: "Bibliothek durchsuchen" }), { target: { value: "sun" } });
  fireEvent.click(screen.getByRole("button", { name: "Team-Dokumente" }));
  fireEvent.click(await screen.findByRole("button", { name: /Private Bibliothek/ }));
  expect(screen.getByRole("searchbox", { name: "Bibliothek durchsuchen" })).toHaveValue("sun");
  expect(screen.getByRole("button", { name: /sunset\.jpg/ })).toBeInTheDocument();
});

describe("controls without a function", () => {
  test.each([
    ["de", ["Zuletzt hochgeladen", "Rasteransicht", "Upload abbrechen", "Weitere Aktionen"], "Noch nicht verfügbar"],
    ["en", ["Recently uploaded", "Grid view", "Cancel upload", "More actions"], "Not available yet"],
    ["es", ["Subidos recientemente", "Vista de cuadrícula", "Cancelar subida", "Más acciones"], "Aún no disponible"],
  ])("are disabled and titled as such (%s)", async (locale, names, text) => {
    window.localStorage.setItem("quorin.desktop.locale", locale);
    try {
      renderScreen({});
      fireEvent.click(await loaded());
      await screen.findByRole("button", { name: names[3] });
      for (const name of names) {
        const control = screen.getByRole("button", { name });
        expect(control).toBeDisabled();
        expect(control).toHaveAttribute("title", `${name}: ${text}`);
      }
    } finally {
      window.localStorage.removeItem("quorin.desktop.locale");
    }
  });
});
