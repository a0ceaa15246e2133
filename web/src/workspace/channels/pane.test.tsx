import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { Rejection } from "../../test/fakeShell";
import { WorkspaceOfflineStore } from "./offlineStore";
import { channel, fakeWorkspaceApi, member, message, mountPane, setOnline, store } from "./testFixture";

afterEach(() => {
  setOnline(true);
  sessionStorage.clear();
  vi.useRealTimers();
});

function composer() {
  return screen.getByRole("textbox", { name: "Nachricht an #allgemein" });
}

async function send(text: string) {
  fireEvent.change(composer(), { target: { value: text } });
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Senden" }));
  });
}

describe("sending through the outbox", () => {
  test("an offline send waits as 'Wartet auf Verbindung' and is delivered when the connection returns", async () => {
    const api = fakeWorkspaceApi();
    await mountPane();
    setOnline(false);
    await send("Hallo Team");
    expect(await screen.findByText("Wartet auf Verbindung")).toBeInTheDocument();
    expect(composer()).toHaveValue("");
    expect(api.of("POST", "/channels/ch-1/messages")).toEqual([]);
    const id = store.current!.outbox[0].clientRequestId;
    await act(async () => setOnline(true));
    await waitFor(() => expect(screen.queryByText("Wartet auf Verbindung")).not.toBeInTheDocument());
    expect(api.of("POST", "/channels/ch-1/messages").map((s) => s.body)).toEqual([
      { text: "Hallo Team", parentMessageId: null, clientRequestId: id, attachmentFileIds: [], expectedMembershipId: "m-1" },
    ]);
    expect(document.querySelector(`[data-message-id="srv-${id}"]`)).toHaveTextContent("Hallo Team");
  });

  test("HTTP 409 shows 'Konflikt'; 'Erneut senden' repeats the same id", async () => {
    const api = fakeWorkspaceApi();
    let conflict = true;
    const post = api.routes.get("POST /channels/ch-1/messages")!;
    api.routes.set("POST /channels/ch-1/messages", (s) =>
      conflict ? new Rejection("[workspace-http-status:409] [workspace-channel-changed] Der Kanal wurde geändert.") : post(s),
    );
    await mountPane();
    await send("Konfliktfall");
    const row = await screen.findByText("Konflikt");
    expect(row.closest("li")).toHaveAttribute("data-deleted", "true");
    expect(screen.getByText("[workspace-channel-changed] Der Kanal wurde geändert.")).toBeInTheDocument();
    conflict = false;
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Erneut senden" }));
    });
    await waitFor(() => expect(screen.queryByText("Konflikt")).not.toBeInTheDocument());
    const ids = api.of("POST", "/channels/ch-1/messages").map((s) => s.body?.clientRequestId);
    expect(ids).toHaveLength(2);
    expect(ids[0]).toBe(ids[1]);
  });

  test("a body the shell refuses as an invalid call is parked with its text; 'Bearbeiten' takes it back into the empty composer", async () => {
    const api = fakeWorkspaceApi();
    api.routes.set("POST /channels/ch-1/messages", () => new Rejection("invalid call"));
    await mountPane();
    await send("Fast fertig \ud83d");
    const row = (await screen.findByText("Konflikt")).closest("li") as HTMLElement;
    expect(row).toHaveTextContent("Fast fertig");
    const edit = within(row).getByRole("button", { name: "Bearbeiten" });
    // Not over a draft of its own.
    fireEvent.change(composer(), { target: { value: "Entwurf" } });
    expect(edit).toBeDisabled();
    fireEvent.change(composer(), { target: { value: "" } });
    await act(async () => {
      fireEvent.click(edit);
    });
    await waitFor(() => expect(screen.queryByText("Konflikt")).not.toBeInTheDocument());
    expect(composer()).toHaveValue("Fast fertig ");
    expect(store.current!.outbox).toEqual([]);
    expect(api.of("POST", "/channels/ch-1/messages")).toHaveLength(1);
  });

  test("a full outbox keeps the draft and says so", async () => {
    fakeWorkspaceApi();
    const offline = new WorkspaceOfflineStore("u1");
    for (let i = 0; i < 200; i += 1)
      offline.stage({ clientRequestId: `r${i}`, workspaceId: "ws-other", channelId: "c", text: "t", parentMessageId: null, createdAtUtc: "" });
    await mountPane();
    await send("Noch eine");
    expect(await screen.findByText("Die Offline-Warteschlange ist voll. Dein Entwurf bleibt erhalten.")).toBeInTheDocument();
    expect(composer()).toHaveValue("Noch eine");
  });

  test("a text over 8000 characters is not queued: the draft stays and the composer says why", async () => {
    fakeWorkspaceApi();
    await mountPane();
    const long = "a".repeat(8001);
    await send(long);
    expect(await screen.findByText(/länger als 8000 Zeichen und wurde nicht gesendet/)).toBeInTheDocument();
    expect(composer()).toHaveValue(long);
    expect(store.current?.outbox ?? []).toEqual([]);
  });
});

describe("rights", () => {
  test("a plain member of an announcement channel reads only; a granted canPost shows the composer", async () => {
    const policy = { publisherMembershipIds: ["m-other"], allowReplies: true, allowReactions: false };
    const api = fakeWorkspaceApi({ channels: [channel({ postingPolicy: policy })] });
    await mountPane();
    expect(screen.getByText(/In diesem Kanal veröffentlichen nur die ausgewählten Publisher/)).toBeInTheDocument();
    expect(screen.queryByRole("textbox", { name: "Nachricht an #allgemein" })).not.toBeInTheDocument();
    api.routes.set("GET /channels/ch-1", () => channel({ postingPolicy: policy, permissions: { canPost: true, canReply: true, canReact: true, canManage: false } }));
    await act(async () => {
      await store.current!.refreshChannel();
    });
    expect(composer()).toBeInTheDocument();
  });

  test("a guest can neither create teams or channels nor post", async () => {
    fakeWorkspaceApi({ me: member("m-1", { userId: "u1", role: "guest" }) });
    await mountPane({ area: "teams" });
    expect(screen.queryByRole("button", { name: "Team erstellen" })).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Kanal erstellen/ })).not.toBeInTheDocument();
    expect(screen.queryByRole("textbox", { name: "Nachricht an #allgemein" })).not.toBeInTheDocument();
  });

  test("no 11th attachment can be chosen", async () => {
    const api = fakeWorkspaceApi();
    api.routes.set("GET /files", () => ({ items: Array.from({ length: 12 }, (_, i) => ({ fileId: `f${i}`, name: `Datei ${i}.pdf` })) }));
    await mountPane();
    const boxes = await screen.findAllByRole("checkbox", { name: /Datei \d+\.pdf/ });
    for (const box of boxes.slice(0, 10)) fireEvent.click(box);
    expect(boxes[10]).toBeDisabled();
    expect(boxes[11]).toBeDisabled();
    expect(screen.getByText(/Workspace-Datei anhängen \(10\)/)).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole("button", { name: "Anhang entfernen" })[0]);
    expect(boxes[10]).toBeEnabled();
  });

  test("a paste of 5 media files with 8 attachments chosen uploads only 2, one after another", async () => {
    const api = fakeWorkspaceApi();
    api.routes.set("GET /files", () => ({ items: Array.from({ length: 8 }, (_, i) => ({ fileId: `f${i}`, name: `Datei ${i}.pdf` })) }));
    let plan = 0;
    api.routes.set("POST /files/upload-plan", () => {
      plan += 1;
      return { uploadUrl: "https://storage.test/put", requiredHeaders: {}, file: { fileId: `up-${plan}` }, version: { versionId: "v-1" } };
    });
    for (const n of [1, 2]) api.routes.set(`POST /files/up-${n}/versions/v-1/complete`, () => ({ fileId: `up-${n}`, name: `bild-${n}.png` }));
    api.shell.answers.set("quorin_stage_clipboard_file", (args: Record<string, unknown> | undefined) => ({
      uploadToken: `tok-${(args?.request as { fileName: string }).fileName}`,
      fileName: (args?.request as { fileName: string }).fileName,
      contentType: "image/png",
      sizeBytes: 3,
      sha256: "ab",
    }));
    api.shell.answers.set("quorin_upload_file", { objectVersionId: "obj-1" });
    await mountPane();
    const boxes = await screen.findAllByRole("checkbox", { name: /Datei \d+\.pdf/ });
    for (const box of boxes) fireEvent.click(box);
    const files = Array.from({ length: 5 }, (_, i) => new File(["abc"], `bild-${i + 1}.png`, { type: "image/png" }));
    await act(async () => {
      fireEvent.paste(composer(), { clipboardData: { items: files.map((file) => ({ kind: "file", getAsFile: () => file })) } });
    });
    await waitFor(() => expect(screen.getByText(/Workspace-Datei anhängen \(10\)/)).toBeInTheDocument());
    expect(api.shell.callsOf("quorin_stage_clipboard_file")).toHaveLength(2);
    expect(screen.getAllByRole("button", { name: "Anhang entfernen" })).toHaveLength(10);
    expect(screen.getByText("bild-2.png", { selector: ".workspace-attachment-chips li" })).toBeInTheDocument();
  });
});

describe("channel view", () => {
  test("'Als gelesen markieren' stores a null read position; pending ids are never marked read", async () => {
    const api = fakeWorkspaceApi({ messages: [message("pending_1"), message("m-2", { createdAtUtc: "2026-01-02T09:00:00Z" })] });
    await mountPane();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Als gelesen markieren" }));
    });
    await waitFor(() => expect(api.of("PUT", "/channels/ch-1/read-state")).toHaveLength(1));
    expect(api.of("PUT", "/channels/ch-1/read-state")[0].body).toMatchObject({ lastReadMessageId: null });
    expect(api.sent.some((s) => JSON.stringify(s.body ?? {}).includes("pending_1"))).toBe(false);
  });

  test("inviting to a team stores the team and switches to the admin area", async () => {
    fakeWorkspaceApi({ capabilities: ["members.invite"] });
    const onAreaChange = vi.fn();
    await mountPane({ area: "teams", onAreaChange });
    fireEvent.click(screen.getByRole("button", { name: "Person zu Team einladen: Team Eins" }));
    expect(sessionStorage.getItem("quorin.workspace.inviteTeamId")).toBe("t-1");
    expect(onAreaChange).toHaveBeenCalledWith("admin");
  });

  test("the create dialog makes an announcement channel with its publishers in the default team", async () => {
    const api = fakeWorkspaceApi({ members: [member("m-3", { displayName: "Cleo" }), member("m-guest", { role: "guest" })] });
    api.routes.set("POST /channels", (s) => channel({ channelId: "ch-new", name: String(s.body?.name) }));
    await mountPane({}, { open: false });
    fireEvent.click(screen.getByRole("button", { name: "Kanal erstellen" }));
    const dialog = screen.getByRole("dialog", { name: "Kanal erstellen" });
    expect(within(dialog).getByRole("combobox", { name: "Team" })).toHaveValue("t-1");
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Kanalname" }), { target: { value: "  News " } });
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Ankündigungskanal" }));
    expect(within(dialog).queryByRole("checkbox", { name: /Workspace-Mitglied/ })).not.toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Cleo" }));
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Reaktionen erlauben" }));
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Erstellen" }));
    });
    expect(api.of("POST", "/channels")[0].body).toMatchObject({
      name: "News",
      visibility: "public",
      teamId: "t-1",
      postingPolicy: { publisherMembershipIds: ["m-3"], allowReplies: true, allowReactions: false },
    });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  test("unread badges: a count, unknown '?' and none for 0", async () => {
    const api = fakeWorkspaceApi({ channels: [channel(), channel({ channelId: "ch-2", name: "zwei" }), channel({ channelId: "ch-3", name: "drei" })] });
    api.routes.set("GET /channels/ch-2/read-state", () => ({ workspaceId: "ws-1", channelId: "ch-2", membershipId: "m-1", unreadCount: 3, lastReadMessageId: null, lastReadAtUtc: null }));
    api.routes.set("GET /channels/ch-3/read-state", () => ({ workspaceId: "ws-1", channelId: "ch-3", membershipId: "someone-else", unreadCount: 3 }));
    await mountPane({}, { open: false });
    expect(await screen.findByLabelText("3 ungelesen")).toHaveTextContent("3");
    expect(await screen.findByLabelText("Lesestand nicht verfügbar")).toHaveTextContent("?");
    expect(screen.getAllByLabelText(/ungelesen|Lesestand nicht verfügbar/)).toHaveLength(2);
  });
});

test("opening a channel sends one typing update 450 ms later", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const api = fakeWorkspaceApi();
  await mountPane();
  const opened = Date.now();
  await act(async () => {
    await vi.advanceTimersByTimeAsync(300);
  });
  expect(api.of("PUT", "/activity/channels/ch-1/typing")).toEqual([]);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(200);
  });
  const puts = api.of("PUT", "/activity/channels/ch-1/typing");
  expect(puts.map((s) => s.body)).toEqual([{ isTyping: false }]);
  expect(Date.now() - opened).toBeGreaterThanOrEqual(450);
});

describe("timeline and further pages", () => {
  const shownIds = () => [...document.querySelectorAll(".workspace-message-list [data-message-id]")].map((e) => e.getAttribute("data-message-id"));

  test("the timeline holds top-level messages oldest first, same-time ones by id, and a reopen keeps that order", async () => {
    const at = "2026-01-02T10:00:00Z";
    const list = [
      message("m-b", { createdAtUtc: at }),
      message("r-1", { parentMessageId: "m-a", createdAtUtc: "2026-01-02T11:00:00Z" }),
      message("m-a", { createdAtUtc: at }),
      message("m-c", { createdAtUtc: "2026-01-02T09:00:00Z" }),
    ];
    const api = fakeWorkspaceApi();
    let answer = list;
    api.routes.set("GET /channels/ch-1/messages", () => ({ items: answer }));
    await mountPane();
    await waitFor(() => expect(shownIds()).toEqual(["m-c", "m-a", "m-b"]));
    answer = [...list].reverse();
    await act(async () => {
      await store.current!.openChannel(store.current!.activeChannel!);
    });
    expect(shownIds()).toEqual(["m-c", "m-a", "m-b"]);
  });

  test("older messages are read by cursor until the last page, and a reopen keeps them", async () => {
    const all = Array.from({ length: 250 }, (_, i) =>
      message(`m-${String(i).padStart(3, "0")}`, { createdAtUtc: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString() }),
    );
    const api = fakeWorkspaceApi();
    api.routes.set("GET /channels/ch-1/messages", (s) => {
      const cursor = new URLSearchParams(s.path.split("?")[1]).get("cursor");
      const end = cursor === null ? all.length : Number(cursor);
      const start = Math.max(0, end - 100);
      return { items: all.slice(start, end).reverse(), nextCursor: start > 0 ? String(start) : null };
    });
    await mountPane();
    await waitFor(() => expect(store.current!.messages).toHaveLength(100));
    for (const expected of [200, 250]) {
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Ältere Nachrichten laden" }));
      });
      await waitFor(() => expect(store.current!.messages).toHaveLength(expected));
    }
    expect(screen.queryByRole("button", { name: "Ältere Nachrichten laden" })).not.toBeInTheDocument();
    // Newest-page reads (the realtime catch-ups) may come between; the older pages follow their cursors.
    const older = api.of("GET", "/channels/ch-1/messages").filter((s) => s.path.includes("cursor="));
    expect(older.map((s) => s.path.split("?")[1])).toEqual(["limit=100&cursor=150", "limit=100&cursor=50"]);
    expect(store.current!.messages.at(-1)?.messageId).toBe("m-000");
    // A new message reopens the channel: the pages read stay.
    await act(async () => {
      await store.current!.openChannel(store.current!.activeChannel!);
    });
    expect(store.current!.messages).toHaveLength(250);
    // 250 rows rendered whole in jsdom, three times: minutes on a loaded machine.
  }, 240_000);

  test("the directory reads further channels on demand until the server has none", async () => {
    const listed = Array.from({ length: 130 }, (_, i) => channel({ channelId: i === 0 ? "ch-1" : `ch-${i + 1}`, name: `kanal-${i + 1}` }));
    const api = fakeWorkspaceApi({ channels: listed });
    api.routes.set("GET /channels", (s) =>
      s.path.includes("cursor=p2") ? { items: listed.slice(100), nextCursor: null } : { items: listed.slice(0, 100), nextCursor: "p2" },
    );
    await mountPane();
    expect(screen.queryByRole("button", { name: /kanal-101$/ })).not.toBeInTheDocument();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Weitere laden" }));
    });
    expect(await screen.findByRole("button", { name: /kanal-130/ })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Weitere laden" })).not.toBeInTheDocument();
    expect(store.current!.channels).toHaveLength(130);
    // Teams had no further page: only channels were read again.
    expect(api.of("GET", "/teams")).toHaveLength(1);
    expect(api.of("GET", "/channels").map((s) => s.path.split("?")[1])).toEqual(["limit=100", "limit=100&cursor=p2"]);
  });
});

describe("the thread panel's boundary", () => {
  test("a render fault in the thread shows its text beside the channel, which stays; closing it works", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const api = fakeWorkspaceApi({ messages: [message("p-1", { text: "Frage" })] });
    api.routes.set("GET /channels/ch-1/messages/p-1/replies", () => ({
      items: [message("r-1", { parentMessageId: "p-1", text: { not: "text" } as never })],
      nextCursor: null,
    }));
    await mountPane();
    fireEvent.click(await screen.findByRole("button", { name: "Thread öffnen" }));
    expect(await screen.findByText("Der Thread konnte nicht angezeigt werden.")).toBeInTheDocument();
    expect(document.querySelector('[data-message-id="p-1"]')).toHaveTextContent("Frage");
    fireEvent.click(screen.getByRole("button", { name: "Schließen" }));
    expect(screen.queryByText("Der Thread konnte nicht angezeigt werden.")).toBeNull();
    expect(screen.getByRole("button", { name: "Thread öffnen" })).toHaveAttribute("aria-expanded", "false");
    vi.mocked(console.error).mockRestore();
  });
});

