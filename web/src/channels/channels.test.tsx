import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, test, vi } from "vitest";
import { LocaleProvider, translatorFor } from "../i18n/locale";
import { DesktopAuthProvider } from "../signin/DesktopAuthProvider";
import { deferred } from "../test/deferred";
import { installFakeShell, Rejection, type FakeShell } from "../test/fakeShell";
import { quietShell, renderApp, signedInAnswer } from "../test/renderApp";
import { availableTargets, batchNotice, filesThatFit, keepAvailable, publishingProfiles, selectedProfile } from "./channelRules";
import { ChannelsScreen } from "./ChannelsScreen";
import { channelChoiceQuestion, postMediumToOwnedChannel } from "./postToChannel";

const t = translatorFor("de");

function channelRecord(id: string, name: string, extra: Record<string, unknown> = {}) {
  return { channelId: id, name, description: `${name} info`, viewerCount: 12, isOwner: true, ownerUserId: "u1", ...extra };
}

const libraryItem = { itemId: "m1", name: "Sommer", mediaType: "image", thumbnailUrl: "https://cdn.example/m1.jpg", sizeBytes: 2_097_152, status: "ready" };

function file(name: string, contentType = "image/jpeg") {
  return { uploadToken: `tok-${name}`, fileName: name, contentType, sizeBytes: 10, sha256: "ab".repeat(32) };
}

type Handler = (body: any, path: string) => unknown;

/** The mobile API behind quorin_api_request: "METHOD path" routes, a route pattern may end in "*". */
function fakeApi(routes: Record<string, Handler | object | null>) {
  return (args: Record<string, unknown> | undefined) => {
    const request = args!.request as { method: string; path: string; body?: unknown };
    const key = `${request.method} ${request.path}`;
    const match =
      key in routes ? key : Object.keys(routes).find((k) => k.endsWith("*") && key.startsWith(k.slice(0, -1)));
    if (!match) return new Rejection(`no route ${key}`);
    const route = routes[match];
    return typeof route === "function" ? (route as Handler)(request.body, request.path) : route;
  };
}

/** Plans name the asset after the file; confirmations answer from `verdicts` by asset id (approved by default). */
function assetRoutes(channelId: string, verdicts: Record<string, object> = {}) {
  return {
    [`POST /api/mobile/channels/${channelId}/assets/upload-plan`]: (body: any) => ({
      url: "https://uploads.example/put",
      method: "PUT",
      headers: {},
      asset: { assetId: `a-${body.fileName}` },
    }),
    [`POST /api/mobile/channels/${channelId}/assets/*`]: (_body: any, path: string) => {
      const assetId = decodeURIComponent(path.split("/")[6]);
      const name = assetId.slice(2);
      return verdicts[assetId] ?? { assetId, status: "Approved", fileName: name, mediaType: "image/jpeg", mediaUrl: `https://cdn.example/${name}` };
    },
  };
}

function requests(shell: FakeShell) {
  return shell.callsOf("quorin_api_request").map((c) => {
    const r = c.args!.request as { method: string; path: string; body?: unknown };
    return { key: `${r.method} ${r.path}`, body: r.body as any };
  });
}

const delegation = (producerId: string, producerPseudo: string, permissions: Record<string, boolean>) => ({
  producerId,
  producerPseudo,
  status: "active",
  delegationEnabled: true,
  permissions,
});

function renderChannels(routes: Record<string, Handler | object | null>, { delegations = [] as object[], extra = {} } = {}) {
  const shell = installFakeShell({
    ...quietShell,
    auth_status: { ...signedInAnswer, delegations },
    quorin_upload_file: null,
    quorin_discard_upload_token: null,
    quorin_api_request: fakeApi({
      "GET /api/mobile/library": { items: [libraryItem], folders: [], connectors: [] },
      "GET /api/mobile/channels/u1/*": { posts: [] },
      ...routes,
    }),
    ...extra,
  });
  render(
    <LocaleProvider>
      <DesktopAuthProvider>
        <ChannelsScreen />
      </DesktopAuthProvider>
    </LocaleProvider>,
  );
  return shell;
}

const notice = () => screen.getByRole("status");
const ownedChannels = { ownedChannels: [channelRecord("c1", "Neuigkeiten")], sharedChannels: [] };

afterEach(() => vi.restoreAllMocks());

describe("channel rules", () => {
  test("files that fit beside the attached media", () => {
    const cases: [number, number, boolean, number][] = [
      [12, 9, true, 0],
      [12, 3, false, 7],
      [2, 0, true, 2],
      [12, 10, false, 0],
    ];
    for (const [picked, assets, medium, fits] of cases) expect(filesThatFit(picked, assets, medium)).toBe(fits);
  });

  test("profiles, their targets and what a selection keeps", () => {
    const vipless = delegation("p1", "Ohne VIP", { canPublishTimeline: true, canPublishTelegramVip: false }) as any;
    const reader = delegation("p0", "Nur lesen", { canReadMessages: true }) as any;
    const both = delegation("p2", "Beides", { canPublishTimeline: true, canPublishTelegramVip: true }) as any;
    const profiles = publishingProfiles([reader, vipless, both]);
    expect(profiles.map((p) => p.producerId)).toEqual(["p1", "p2"]);
    expect(selectedProfile(profiles, "p2")?.producerId).toBe("p2");
    expect(selectedProfile(profiles, "gone")?.producerId).toBe("p1");
    expect(availableTargets(undefined)).toEqual(["quorin"]);
    expect(availableTargets(both)).toEqual(["quorin", "timeline", "telegram"]);
    expect(keepAvailable(["quorin", "telegram"], ["quorin", "timeline"])).toEqual(["quorin"]);
    expect(keepAvailable(["telegram"], ["quorin", "timeline"])).toEqual(["quorin"]);
    expect(keepAvailable(["timeline", "telegram"], ["quorin", "timeline"])).toEqual(["timeline"]);
  });

  test("the batch notice names the first two failures", () => {
    expect(batchNotice(0, [], t)).toBe("0 Medien wurden geprüft und sind bereit.");
    expect(batchNotice(1, ["a: x", "b: y", "c: z"], t)).toBe("1 Medien bereit, 3 fehlgeschlagen. a: x · b: y");
  });
});

describe("channels screen", () => {
  test("loads channels and media, selects the first channel and lists only its posts", async () => {
    const shell = renderChannels({
      "GET /api/mobile/channels": {
        ownedChannels: [channelRecord("c1", "Neuigkeiten")],
        sharedChannels: [channelRecord("c2", "Geteilt", { isOwner: false, ownerUserId: "u9" })],
      },
      "GET /api/mobile/channels/u1/c1/posts": {
        posts: [
          { postId: "p1", channelId: "c1", text: "Hallo Welt", status: "published", createdAtUtc: "2026-12-16T08:00:00Z" },
          { postId: "p2", channelId: "other", text: "Fremd", status: "published" },
        ],
      },
      "GET /api/mobile/channels/u9/c2/posts": { posts: [] },
    });
    expect(await screen.findByRole("heading", { name: "Neuigkeiten", level: 1 })).toBeInTheDocument();
    expect(await screen.findByText("Hallo Welt")).toBeInTheDocument();
    expect(screen.queryByText("Fremd")).not.toBeInTheDocument();
    expect(screen.getAllByText("12 Mitglieder").length).toBeGreaterThan(0);
    await userEvent.click(screen.getByRole("button", { name: /Geteilt/ }));
    expect(await screen.findByRole("heading", { name: "Geteilt", level: 1 })).toBeInTheDocument();
    await waitFor(() => expect(requests(shell).map((r) => r.key)).toContain("GET /api/mobile/channels/u9/c2/posts"));
    // A channel that is not one's own offers no file upload and no target toggles.
    expect(screen.getByRole("button", { name: "Dateien auswählen" })).toBeDisabled();
    expect(screen.getByRole("button", { name: /Quorin Channel/ })).toBeDisabled();
  });

  test.each([
    ["channels", { "GET /api/mobile/channels": new Rejection("Channels nicht erreichbar.") }, "Channels nicht erreichbar."],
    ["library", { "GET /api/mobile/channels": ownedChannels, "GET /api/mobile/library": new Rejection("Bibliothek nicht erreichbar.") }, "Bibliothek nicht erreichbar."],
  ])("a failed %s load shows its text", async (_name, routes, text) => {
    renderChannels(routes as any);
    await waitFor(() => expect(notice()).toHaveTextContent(text));
  });

  test("12 picked files with 9 assets and a library medium upload none", async () => {
    const picks = [Array.from({ length: 9 }, (_, i) => file(`f${i}.jpg`)), Array.from({ length: 12 }, (_, i) => file(`g${i}.jpg`))];
    const shell = renderChannels(
      { "GET /api/mobile/channels": ownedChannels, ...assetRoutes("c1") },
      { extra: { quorin_pick_media_files: () => picks.shift() } },
    );
    await userEvent.click(await screen.findByRole("button", { name: "Dateien auswählen" }));
    await waitFor(() => expect(notice()).toHaveTextContent("9 Medien wurden geprüft und sind bereit."));
    await userEvent.click(screen.getByRole("button", { name: "Medien hinzufügen" }));
    expect(screen.getByText("Sommer")).toBeInTheDocument();
    const before = shell.callsOf("quorin_upload_file").length;
    await userEvent.click(screen.getByRole("button", { name: "Dateien auswählen" }));
    await waitFor(() => expect(notice()).toHaveTextContent("0 Medien wurden geprüft und sind bereit."));
    expect(shell.callsOf("quorin_upload_file")).toHaveLength(before);
    // The files that did not fit give their tokens back.
    expect(shell.callsOf("quorin_discard_upload_token").map((c) => c.args!.uploadToken)).toEqual(Array.from({ length: 12 }, (_, i) => `tok-g${i}.jpg`));
    expect(screen.getAllByRole("button", { name: "Medium entfernen" })).toHaveLength(10);
  });

  test("a WebP, a refused medium and an approved one without an asset id fail while the others upload", async () => {
    const shell = renderChannels(
      {
        "GET /api/mobile/channels": ownedChannels,
        ...assetRoutes("c1", {
          "a-c.mp4": { assetId: "a-c.mp4", status: "rejected", moderationMessage: "Unzulässiger Inhalt." },
          "a-e.png": { status: "Approved", fileName: "e.png", mediaUrl: "https://cdn.example/e.png" },
        }),
      },
      {
        extra: {
          quorin_pick_media_files: [file("a.jpg"), file("b.webp", "image/webp"), file("c.mp4", "video/mp4"), file("d.mov", "video/quicktime"), file("e.png", "image/png")],
        },
      },
    );
    await userEvent.click(await screen.findByRole("button", { name: "Dateien auswählen" }));
    await waitFor(() =>
      expect(notice()).toHaveTextContent(
        "2 Medien bereit, 3 fehlgeschlagen. b.webp: Für Channels sind JPEG, PNG, MP4 und MOV erlaubt. · c.mp4: Unzulässiger Inhalt.",
      ),
    );
    expect(notice()).toHaveAttribute("data-tone", "error");
    expect(screen.queryByText("e.png")).not.toBeInTheDocument();
    const uploaded = shell.callsOf("quorin_upload_file").map((c) => (c.args!.request as any).uploadToken);
    expect(uploaded).toEqual(["tok-a.jpg", "tok-c.mp4", "tok-d.mov", "tok-e.png"]);
    expect(shell.callsOf("quorin_discard_upload_token").map((c) => c.args!.uploadToken)).toEqual(["tok-b.webp"]);
    expect(screen.getByText("a.jpg")).toBeInTheDocument();
    expect(screen.getByText("d.mov")).toBeInTheDocument();
    expect(screen.queryByText("c.mp4")).not.toBeInTheDocument();
  });

  test("the batch shows its progress and holds the controls while it runs", async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    renderChannels(
      { "GET /api/mobile/channels": ownedChannels, ...assetRoutes("c1") },
      { extra: { quorin_pick_media_files: [file("a.jpg"), file("b.jpg")], quorin_upload_file: () => held.then(() => null) } },
    );
    await userEvent.click(await screen.findByRole("button", { name: "Dateien auswählen" }));
    await waitFor(() => expect(notice()).toHaveTextContent("1/2 · a.jpg wird geprüft …"));
    expect(screen.getByRole("button", { name: "Dateien auswählen" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Jetzt veröffentlichen" })).toBeDisabled();
    await act(async () => release());
    await waitFor(() => expect(notice()).toHaveTextContent("2 Medien wurden geprüft und sind bereit."));
  });

  test("publishing sends text, medium and assets, puts the post first and clears the composer; a failure keeps it", async () => {
    let fail = true;
    const shell = renderChannels(
      {
        "GET /api/mobile/channels": ownedChannels,
        ...assetRoutes("c1"),
        "POST /api/mobile/library/items/m1/channels/c1": { assetId: "lib-asset" },
        "POST /api/mobile/channels/c1/posts": (body: any) =>
          fail ? new Rejection("Beitrag abgelehnt.") : { postId: "new", channelId: "c1", text: body.text, status: "scheduled" },
      },
      { extra: { quorin_pick_media_files: [file("a.jpg")] } },
    );
    const publish = await screen.findByRole("button", { name: "Jetzt veröffentlichen" });
    expect(publish).toBeDisabled();
    await userEvent.click(screen.getByRole("button", { name: "Dateien auswählen" }));
    await screen.findByText("a.jpg");
    await userEvent.click(screen.getByRole("button", { name: "Medien hinzufügen" }));
    const field = screen.getByPlaceholderText("Was möchtest du teilen?");
    await userEvent.type(field, "  Neu im Shop  ");
    expect(screen.getByText("15 / 4000")).toBeInTheDocument();
    await userEvent.click(publish);
    await waitFor(() => expect(notice()).toHaveTextContent("Beitrag abgelehnt."));
    expect(notice()).toHaveAttribute("data-tone", "error");
    expect(field).toHaveValue("  Neu im Shop  ");
    expect(screen.getByText("a.jpg")).toBeInTheDocument();
    fail = false;
    await userEvent.click(publish);
    await waitFor(() => expect(notice()).toHaveTextContent("Beitrag wurde veröffentlicht."));
    // A success is calm, not the danger style of a failure.
    expect(notice()).toHaveAttribute("data-tone", "success");
    const sent = requests(shell).filter((r) => r.key === "POST /api/mobile/channels/c1/posts").at(-1)!.body;
    expect(sent.text).toBe("Neu im Shop");
    expect(sent.assetIds).toEqual(["lib-asset", "a-a.jpg"]);
    expect(field).toHaveValue("");
    expect(screen.queryByText("a.jpg")).not.toBeInTheDocument();
    const row = screen.getByText("Neu im Shop").closest("li")!;
    expect(row.querySelector("img")).toHaveAttribute("src", "https://cdn.example/m1.jpg");
    expect(within(row).getByText("Geplant")).toBeInTheDocument();
  });

  test("a publish's answer empties the composer only of what it sent", async () => {
    const answer = deferred<unknown>();
    renderChannels({
      "GET /api/mobile/channels": ownedChannels,
      "POST /api/mobile/channels/c1/posts": () => answer.promise,
    });
    const publish = await screen.findByRole("button", { name: "Jetzt veröffentlichen" });
    const field = screen.getByPlaceholderText("Was möchtest du teilen?");
    fireEvent.change(field, { target: { value: "Erster Beitrag" } });
    await userEvent.click(publish);
    fireEvent.change(field, { target: { value: "Zweiter Beitrag, noch nicht gesendet" } });
    await act(async () => answer.resolve({ postId: "p1", channelId: "c1", text: "Erster Beitrag", status: "published" }));
    await waitFor(() => expect(notice()).toHaveTextContent("Beitrag wurde veröffentlicht."));
    expect(field).toHaveValue("Zweiter Beitrag, noch nicht gesendet");
  });

  test.each([
    ["without an asset id", {}],
    ["with an empty asset id", { assetId: "" }],
  ])("a library medium whose materialisation answers %s fails the publish and posts nothing", async (_name, answer) => {
    const shell = renderChannels({
      "GET /api/mobile/channels": ownedChannels,
      "POST /api/mobile/library/items/m1/channels/c1": answer,
      "POST /api/mobile/channels/c1/posts": { postId: "new", channelId: "c1", text: "Mit Bild" },
    });
    const publish = await screen.findByRole("button", { name: "Jetzt veröffentlichen" });
    await userEvent.click(screen.getByRole("button", { name: "Medien hinzufügen" }));
    const field = screen.getByPlaceholderText("Was möchtest du teilen?");
    await userEvent.type(field, "Mit Bild");
    await userEvent.click(publish);
    await waitFor(() => expect(notice()).toHaveTextContent("Das Medium wurde nicht freigegeben."));
    expect(requests(shell).some((r) => r.key === "POST /api/mobile/channels/c1/posts")).toBe(false);
    expect(field).toHaveValue("Mit Bild");
    expect(screen.getByRole("button", { name: "Medium entfernen" })).toBeInTheDocument();
    expect(screen.queryByText("Mit Bild", { selector: "li *" })).toBeNull();
  });

  test("a library medium alone may be published; without a target nothing may", async () => {
    renderChannels({ "GET /api/mobile/channels": ownedChannels });
    const publish = await screen.findByRole("button", { name: "Jetzt veröffentlichen" });
    await userEvent.click(screen.getByRole("button", { name: "Medien hinzufügen" }));
    expect(publish).toBeEnabled();
    await userEvent.click(screen.getByRole("button", { name: /Quorin Channel/ }));
    expect(publish).toBeDisabled();
  });

  test("one profile: no choice, and saving targets configures it", async () => {
    const shell = renderChannels(
      { "GET /api/mobile/channels": ownedChannels, "PUT /api/mobile/channels/c1/publishing": null },
      { delegations: [delegation("p1", "Studio Nord", { canPublishTimeline: true, canPublishTelegramVip: true })] },
    );
    await userEvent.click(await screen.findByRole("button", { name: "Timeline" }));
    expect(screen.queryByRole("combobox", { name: "Nachrichtenprofil" })).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Ziele speichern" }));
    await waitFor(() => expect(notice()).toHaveTextContent("Veröffentlichungsziele wurden gespeichert."));
    expect(requests(shell).find((r) => r.key === "PUT /api/mobile/channels/c1/publishing")!.body).toEqual({
      producerId: "p1",
      rivoTimelineEnabled: true,
      telegramVipEnabled: false,
    });
    await userEvent.click(screen.getByRole("button", { name: "Channel-Informationen einblenden" }));
    expect(screen.getByText("Verknüpftes Nachrichtenprofil")).toBeInTheDocument();
    expect(screen.getByText("Studio Nord")).toBeInTheDocument();
  });

  test("no profile: only the channel itself, and saving disconnects", async () => {
    const shell = renderChannels({ "GET /api/mobile/channels": ownedChannels, "DELETE /api/mobile/channels/c1/publishing": null });
    await screen.findByRole("button", { name: "Ziele speichern" });
    const targets = within(screen.getByRole("group", { name: "Veröffentlichungsziele" }));
    expect(targets.getAllByRole("button").map((b) => b.textContent)).toEqual(["Quorin Channel", "Ziele speichern"]);
    await userEvent.click(screen.getByRole("button", { name: "Ziele speichern" }));
    await waitFor(() => expect(requests(shell).map((r) => r.key)).toContain("DELETE /api/mobile/channels/c1/publishing"));
  });

  test("choosing a profile without VIP drops the VIP target at once", async () => {
    renderChannels(
      {
        "GET /api/mobile/channels": {
          ownedChannels: [channelRecord("c1", "Neuigkeiten", { publishing: { producerId: "p2", telegramVipEnabled: true } })],
        },
      },
      {
        delegations: [
          delegation("p1", "Ohne VIP", { canPublishTimeline: true }),
          delegation("p2", "Mit VIP", { canPublishTelegramVip: true }),
        ],
      },
    );
    const vip = await screen.findByRole("button", { name: "VIP-Channel" });
    expect(vip).toHaveAttribute("aria-pressed", "true");
    fireEvent.change(screen.getByRole("combobox", { name: "Nachrichtenprofil" }), { target: { value: "p1" } });
    expect(screen.queryByRole("button", { name: "VIP-Channel" })).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Quorin Channel/ })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "Timeline" })).toHaveAttribute("aria-pressed", "false");
  });

  test("cover: a WebP is refused without upload; an approved JPEG becomes the cover", async () => {
    const shell = renderChannels(
      {
        "GET /api/mobile/channels": ownedChannels,
        ...assetRoutes("c1"),
        "PATCH /api/mobile/channels/c1": (body: any) => ({ coverAssetId: body.coverAssetId, coverImageUrl: "https://cdn.example/cover.jpg" }),
      },
      { extra: { quorin_pick_messenger_image: file("cover.webp", "image/webp") } },
    );
    await userEvent.click(await screen.findByRole("button", { name: "Channel-Informationen einblenden" }));
    await userEvent.click(screen.getByRole("button", { name: "Titelbild ändern" }));
    await waitFor(() => expect(notice()).toHaveTextContent("Titelbilder müssen JPEG oder PNG sein."));
    expect(shell.callsOf("quorin_upload_file")).toHaveLength(0);
    shell.answers.set("quorin_pick_messenger_image", file("cover.png", "image/png"));
    await userEvent.click(screen.getByRole("button", { name: "Titelbild ändern" }));
    await waitFor(() => expect(notice()).toHaveTextContent("Titelbild wurde aktualisiert."));
    expect(requests(shell).find((r) => r.key === "PATCH /api/mobile/channels/c1")!.body).toMatchObject({ coverAssetId: "a-cover.png" });
    expect(document.querySelector('img[src="https://cdn.example/cover.jpg"]')).not.toBeNull();
  });

  test("a refused cover reports the service's moderation text", async () => {
    renderChannels(
      { "GET /api/mobile/channels": ownedChannels, ...assetRoutes("c1", { "a-c.jpg": { status: "rejected", moderationMessage: "Bild abgelehnt." } }) },
      { extra: { quorin_pick_messenger_image: file("c.jpg") } },
    );
    await userEvent.click(await screen.findByRole("button", { name: "Channel-Informationen einblenden" }));
    await userEvent.click(screen.getByRole("button", { name: "Titelbild ändern" }));
    await waitFor(() => expect(notice()).toHaveTextContent("Bild abgelehnt."));
  });

  test("access: contacts with access are ticked, saving sends the selection; a failure keeps the dialog", async () => {
    let fail = true;
    const shell = renderChannels({
      "GET /api/mobile/channels": ownedChannels,
      "GET /api/mobile/channels/c1/contacts": {
        contacts: [
          { userId: "u2", displayName: "Bea", handle: "bea", hasAccess: true },
          { userId: "u3", displayName: "Cem", handle: "cem", hasAccess: false },
        ],
      },
      "PUT /api/mobile/channels/c1/access": () => (fail ? new Rejection("Zugriff nicht gespeichert.") : null),
    });
    await userEvent.click(await screen.findByRole("button", { name: "Channel-Informationen einblenden" }));
    await userEvent.click(screen.getByRole("button", { name: /^Mitglieder/ }));
    const dialog = within(await screen.findByRole("dialog", { name: "Channel-Zugriff" }));
    expect(dialog.getByRole("checkbox", { name: /Bea/ })).toBeChecked();
    expect(dialog.getByText("@cem")).toBeInTheDocument();
    await userEvent.click(dialog.getByRole("checkbox", { name: /Bea/ }));
    await userEvent.click(dialog.getByRole("checkbox", { name: /Cem/ }));
    await userEvent.click(dialog.getByRole("button", { name: "Zugriff speichern" }));
    await waitFor(() => expect(notice()).toHaveTextContent("Zugriff nicht gespeichert."));
    expect(screen.getByRole("dialog", { name: "Channel-Zugriff" })).toBeInTheDocument();
    fail = false;
    await userEvent.click(dialog.getByRole("button", { name: "Zugriff speichern" }));
    await waitFor(() => expect(notice()).toHaveTextContent("Channel-Zugriff wurde gespeichert."));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(requests(shell).filter((r) => r.key === "PUT /api/mobile/channels/c1/access").at(-1)!.body).toEqual({ contactUserIds: ["u3"] });
  });

  test("create: a failure stays in the dialog with the input; success puts the channel first and selects it", async () => {
    let fail = true;
    const shell = renderChannels({
      "GET /api/mobile/channels": ownedChannels,
      "POST /api/mobile/channels": (body: any) =>
        fail ? new Rejection("Name vergeben.") : channelRecord("c9", body.name, { description: body.description, viewerCount: 0 }),
      "GET /api/mobile/channels/u1/c9/posts": { posts: [{ postId: "x", channelId: "c9", text: "Erster", status: "published" }] },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Channel erstellen" }));
    const dialog = within(screen.getByRole("dialog", { name: "Channel erstellen" }));
    const create = dialog.getByRole("button", { name: "Channel erstellen" });
    expect(create).toBeDisabled();
    await userEvent.type(dialog.getByPlaceholderText("Zum Beispiel: Neuigkeiten"), "  Werkstatt ");
    expect(dialog.getByText("12/80 Zeichen")).toBeInTheDocument();
    await userEvent.type(dialog.getByPlaceholderText("Worum geht es in diesem Channel?"), "Holz");
    await userEvent.click(create);
    expect(await dialog.findByRole("alert")).toHaveTextContent("Name vergeben.");
    expect(dialog.getByPlaceholderText("Zum Beispiel: Neuigkeiten")).toHaveValue("  Werkstatt ");
    fail = false;
    await userEvent.click(create);
    expect(await screen.findByRole("heading", { name: "Werkstatt", level: 1 })).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(notice()).toHaveTextContent("Channel wurde erstellt.");
    expect(requests(shell).filter((r) => r.key === "POST /api/mobile/channels").at(-1)!.body).toEqual({ name: "Werkstatt", description: "Holz" });
    expect(screen.getAllByRole("button", { name: /Mitglieder/ })[0]).toHaveTextContent("Werkstatt");
    expect(await screen.findByText("Erster")).toBeInTheDocument();
  });

  test("the create dialog closes by Escape and backdrop, but not while creating", async () => {
    let finish!: (value: unknown) => void;
    renderChannels({
      "GET /api/mobile/channels": ownedChannels,
      "POST /api/mobile/channels": () => new Promise((resolve) => (finish = resolve)),
    });
    const open = await screen.findByRole("button", { name: "Channel erstellen" });
    await userEvent.click(open);
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    await userEvent.click(open);
    fireEvent.mouseDown(document.querySelector(".quorin-modal-backdrop")!);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    await userEvent.click(open);
    const dialog = within(screen.getByRole("dialog", { name: "Channel erstellen" }));
    await userEvent.type(dialog.getByPlaceholderText("Zum Beispiel: Neuigkeiten"), "Werkstatt");
    await userEvent.click(dialog.getByRole("button", { name: "Channel erstellen" }));
    expect(dialog.getByRole("button", { name: "Wird erstellt …" })).toBeDisabled();
    expect(dialog.getByRole("button", { name: "Abbrechen" })).toBeDisabled();
    await userEvent.keyboard("{Escape}");
    fireEvent.mouseDown(document.querySelector(".quorin-modal-backdrop")!);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await act(async () => finish(channelRecord("c9", "Werkstatt")));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
  });

  test("edit asks name and description; deleting the last channel shows the empty page", async () => {
    const shell = renderChannels({
      "GET /api/mobile/channels": ownedChannels,
      "PATCH /api/mobile/channels/c1": (body: any) => ({ name: body.name, description: body.description, coverAssetId: "" }),
      "DELETE /api/mobile/channels/c1": null,
    });
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce(" Aktuelles ").mockReturnValueOnce(null);
    await userEvent.click(await screen.findByRole("button", { name: "Channel-Informationen einblenden" }));
    await userEvent.click(screen.getByRole("button", { name: "Channel-Einstellungen" }));
    expect(await screen.findByRole("heading", { name: "Aktuelles", level: 1 })).toBeInTheDocument();
    expect(prompt).toHaveBeenNthCalledWith(1, "Name des Channels", "Neuigkeiten");
    expect(requests(shell).find((r) => r.key === "PATCH /api/mobile/channels/c1")!.body).toEqual({
      name: "Aktuelles",
      description: "Neuigkeiten info",
      coverAssetId: "",
    });
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    await userEvent.click(screen.getByRole("button", { name: "Channel löschen" }));
    expect(confirm).toHaveBeenCalledWith("Channel „Aktuelles“ wirklich löschen?");
    expect(requests(shell).map((r) => r.key)).not.toContain("DELETE /api/mobile/channels/c1");
    await userEvent.click(screen.getByRole("button", { name: "Channel löschen" }));
    expect(await screen.findByRole("heading", { name: "Noch keine Channels" })).toBeInTheDocument();
    expect(notice()).toHaveTextContent("Channel wurde gelöscht.");
  });
});

test("the frame's channels section shows the channels screen", async () => {
  installFakeShell({
    ...quietShell,
    auth_status: signedInAnswer,
    quorin_api_request: fakeApi({
      "GET /api/mobile/channels": ownedChannels,
      "GET /api/mobile/library": { items: [] },
      "GET /api/mobile/channels/u1/*": { posts: [] },
      "GET *": new Rejection("offline"),
    }),
  });
  renderApp();
  await userEvent.click((await screen.findAllByRole("button", { name: /Channels/ }))[0]);
  const section = await screen.findByTestId("screen-channels");
  expect(await within(section).findByRole("heading", { name: "Neuigkeiten", level: 1 })).toBeInTheDocument();
  expect(within(section).getByRole("heading", { name: "Neuer Beitrag" })).toBeInTheDocument();
});

describe("posting a library medium to a channel", () => {
  const client = (channels: any[], publishPost = vi.fn().mockResolvedValue({})) => ({
    listChannels: vi.fn().mockResolvedValue(channels),
    publishPost,
  });
  const own = [
    { id: "c1", name: "Eins", members: "1", owned: true },
    { id: "s1", name: "Fremd", members: "1", owned: false },
    { id: "c2", name: "Zwei", members: "1", owned: true },
  ];

  test("asks for a channel among the own ones and a text, then publishes the medium", async () => {
    const api = client(own);
    const prompt = vi.fn().mockReturnValueOnce(" 2 ").mockReturnValueOnce(null);
    const channel = await postMediumToOwnedChannel(api as any, "m1", t, { prompt });
    expect(channel?.id).toBe("c2");
    expect(prompt).toHaveBeenNthCalledWith(1, "Channel auswählen:\n1: Eins\n2: Zwei", "1");
    expect(prompt).toHaveBeenNthCalledWith(2, "Begleittext (optional)", "");
    expect(api.publishPost).toHaveBeenCalledWith({ channelId: "c2", body: "", mediaId: "m1" });
  });

  test.each([[null], [""], ["3"], ["0"], ["eins"]])("the answer %j names no channel and nothing is posted", async (answer) => {
    const api = client(own);
    expect(await postMediumToOwnedChannel(api as any, "m1", t, { prompt: () => answer })).toBeNull();
    expect(api.publishPost).not.toHaveBeenCalled();
  });

  test("without an own channel it fails with its text", async () => {
    await expect(postMediumToOwnedChannel(client([own[1]]) as any, "m1", t, { prompt: vi.fn() })).rejects.toThrow(
      "Kein eigener Channel ist verfügbar.",
    );
    expect(channelChoiceQuestion([], t)).toBe("Channel auswählen:\n");
  });
});
