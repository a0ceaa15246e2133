import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { act, fireEvent, renderHook, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { deferred } from "../../test/deferred";
import { Rejection } from "../../test/fakeShell";
import { fakeWorkspaceApi, member, message, mountPane, setOnline, type FakeApi, type PaneHarnessProps } from "../channels/testFixture";
import type { WorkspaceMembership, WorkspaceRequest } from "../types";
import { createConversationDrafts, type WorkspaceConversation } from "./conversations";
import { dispatchWorkspaceRealtimeCatchUp } from "../realtime";
import { useWorkspaceConversation } from "./useWorkspaceConversation";
import { WorkspaceConversations } from "./WorkspaceConversations";

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});
afterEach(() => setOnline(true));

const direct: WorkspaceConversation = {
  conversationId: "c-1",
  workspaceId: "ws-1",
  kind: "direct",
  name: null,
  participantMembershipIds: ["m-1", "m-other"],
};

function chatsApi(options: { me?: WorkspaceMembership; members?: WorkspaceMembership[]; conversations?: WorkspaceConversation[] } = {}): FakeApi {
  const api = fakeWorkspaceApi({ me: options.me, members: options.members });
  const me = options.me?.membershipId ?? "m-1";
  api.routes.set("GET /conversations", () => ({ items: options.conversations ?? [direct], nextCursor: null }));
  api.routes.set("GET /conversations/c-1/messages", () => ({ items: [], nextCursor: null }));
  api.routes.set("POST /conversations/c-1/messages", (s) =>
    message(`srv-${s.body?.clientRequestId}`, { channelId: "c-1", text: String(s.body?.text), senderMembershipId: me, createdAtUtc: new Date().toISOString() }),
  );
  api.routes.set("GET /activity/channels/c-1/typing", () => ({ items: [] }));
  api.routes.set("PUT /activity/channels/c-1/typing", () => null);
  return api;
}

async function mountChats(props: PaneHarnessProps = {}) {
  return mountPane({ Area: WorkspaceConversations, area: "chats", ...props }, { open: false });
}

function composer() {
  return screen.getByRole("textbox", { name: "Nachricht schreiben" });
}

async function openBen() {
  fireEvent.click(await screen.findByRole("button", { name: /Ben/ }));
  return screen.findByRole("textbox", { name: "Nachricht schreiben" });
}

async function send(text: string) {
  fireEvent.change(composer(), { target: { value: text } });
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Senden" }));
  });
}

describe("sending", () => {
  test("a message goes through the outbox with its request id and membership and appears once delivered", async () => {
    const api = chatsApi();
    await mountChats();
    await openBen();
    await send("Hallo Ben");
    await waitFor(() => expect(api.of("POST", "/conversations/c-1/messages")).toHaveLength(1));
    const body = api.of("POST", "/conversations/c-1/messages")[0].body!;
    expect(body).toMatchObject({ text: "Hallo Ben", parentMessageId: null, attachmentFileIds: [], expectedMembershipId: "m-1" });
    expect(body.clientRequestId).toMatch(/^[0-9a-f-]{36}$/);
    const list = screen.getByRole("list", { name: "Nachrichten" });
    expect(await within(list).findByText("Hallo Ben")).toBeInTheDocument();
    expect(composer()).toHaveValue("");
    expect(screen.queryByText(/ausstehende Nachrichten/)).not.toBeInTheDocument();
  });

  test("a 422 parks the message as refused until 'Erneut versuchen' sends it again with the same id", async () => {
    const api = chatsApi();
    let refuse = true;
    const accept = api.routes.get("POST /conversations/c-1/messages")!;
    api.routes.set("POST /conversations/c-1/messages", (s) => (refuse ? new Rejection("[workspace-http-status:422] Ungültig") : accept(s)));
    await mountChats();
    await openBen();
    await send("Bitte prüfen");
    expect(await screen.findByText("Senden abgelehnt. Bitte prüfen.")).toBeInTheDocument();
    const first = api.of("POST", "/conversations/c-1/messages")[0].body!.clientRequestId;
    refuse = false;
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Erneut versuchen" }));
    });
    await waitFor(() => expect(api.of("POST", "/conversations/c-1/messages")).toHaveLength(2));
    expect(api.of("POST", "/conversations/c-1/messages")[1].body!.clientRequestId).toBe(first);
    await waitFor(() => expect(screen.queryByText("Senden abgelehnt. Bitte prüfen.")).not.toBeInTheDocument());

    refuse = true;
    await send("Lieber nicht");
    expect(await screen.findByText("Senden abgelehnt. Bitte prüfen.")).toBeInTheDocument();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Nicht erneut senden" }));
    });
    await waitFor(() => expect(screen.queryByText(/ausstehende Nachrichten/)).not.toBeInTheDocument());
  });

  test("a body the shell refuses as an invalid call is parked with its text and goes back to the draft to edit", async () => {
    const api = chatsApi();
    api.routes.set("POST /conversations/c-1/messages", () => new Rejection("invalid call"));
    await mountChats();
    await openBen();
    await send("Fast fertig \ud83d");
    expect(await screen.findByText("Senden abgelehnt. Bitte prüfen.")).toBeInTheDocument();
    expect(screen.getByText("Fast fertig \ud83d")).toBeInTheDocument();
    expect(composer()).toHaveValue("");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Bearbeiten" }));
    });
    await waitFor(() => expect(screen.queryByText(/ausstehende Nachrichten/)).not.toBeInTheDocument());
    expect(composer()).toHaveValue("Fast fertig ");
    expect(api.of("POST", "/conversations/c-1/messages")).toHaveLength(1);
  });

  test("a read begun before a send is dropped; the next read brings the list up to date", async () => {
    const api = chatsApi();
    const held = deferred();
    let reads = 0;
    api.routes.set("GET /conversations/c-1/messages", () => (++reads === 1 ? held.promise : { items: [message("old", { channelId: "c-1" })], nextCursor: null }));
    await mountChats();
    await openBen();
    await waitFor(() => expect(reads).toBe(1));
    setOnline(false); // nothing is delivered, so the send alone changes the list
    await send("Neu");
    await act(async () => held.resolve({ items: [message("stale", { channelId: "c-1", text: "Veraltet" })], nextCursor: null }));
    expect(await screen.findByText("Schreibe die erste Nachricht.")).toBeInTheDocument();
    expect(screen.queryByText("Veraltet")).not.toBeInTheDocument();
    expect(await screen.findByText("Lokal gespeichert. Wird automatisch gesendet.")).toBeInTheDocument();
    act(() => setOnline(true));
    expect(await screen.findByText("Text old", {}, { timeout: 15_000 })).toBeInTheDocument();
  });
});

describe("the draft while staging", () => {
  test("an edit during staging is kept with a new id next time; a failed stage keeps the id", async () => {
    const drafts = createConversationDrafts({ userId: "u1", workspaceId: "ws-1", membershipId: "m-1" });
    const outbox = drafts.outbox!;
    const staged: string[] = [];
    const gate = { current: deferred<void>() };
    let fail = false;
    const realStage = outbox.stage.bind(outbox);
    outbox.stage = async (conversationId, body, id) => {
      staged.push(id!);
      await gate.current.promise;
      if (fail) throw new Error("workspace_outbox_full");
      return realStage(conversationId, body, id);
    };
    const request = (async () => ({ items: [], nextCursor: null })) as WorkspaceRequest;
    const { result } = renderHook(() =>
      useWorkspaceConversation({ path: "/api/workspaces/v1/ws-1/conversations/c-1", workspaceId: "ws-1", conversationId: "c-1", request, drafts, canSend: true, subscribe: () => () => undefined }),
    );
    act(() => result.current.setDraft((d) => ({ ...d, text: "Erste" })));
    let sending!: Promise<void>;
    act(() => {
      sending = result.current.send();
    });
    expect(result.current.sending).toBe(true);
    act(() => result.current.setDraft((d) => ({ ...d, text: "Erste, geändert" })));
    await act(async () => {
      gate.current.resolve();
      await sending;
    });
    expect(result.current.draft).toMatchObject({ text: "Erste, geändert", sending: false, pendingSend: null });

    fail = true;
    gate.current = deferred();
    gate.current.resolve();
    await act(() => result.current.send());
    await act(() => result.current.send());
    expect(staged).toHaveLength(3);
    expect(staged[1]).not.toBe(staged[0]);
    expect(staged[2]).toBe(staged[1]);
    expect(result.current.draft.text).toBe("Erste, geändert");
    expect(String(result.current.error)).toContain("workspace_outbox_full");
  });
});

describe("rights and loading", () => {
  test("a guest sees existing chats only, cannot start or send, and nothing is drained", async () => {
    const guest = member("m-1", { userId: "u1", displayName: "Anna", role: "guest" });
    const api = chatsApi({ me: guest, members: [member("m-3", { displayName: "Cleo" })] });
    // A message the same member queued earlier.
    const drafts = createConversationDrafts({ userId: "u1", workspaceId: "ws-1", membershipId: "m-1" });
    await drafts.outbox!.stage("c-1", { text: "Von früher", parentMessageId: null, attachmentFileIds: [] });
    await mountChats();
    await openBen();
    expect(screen.queryByRole("button", { name: /Cleo/ })).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Neue Unterhaltung/ })).toBeDisabled();
    expect(composer()).toBeDisabled();
    expect(await screen.findByText("Von früher")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Erneut versuchen" })).toBeDisabled();
    expect(screen.getByRole("button", { name: /Senden/ })).toBeDisabled();
    await waitFor(() => expect(api.of("GET", "/conversations/c-1/messages").length).toBeGreaterThan(0));
    expect(api.of("POST", "/conversations/c-1/messages")).toHaveLength(0);
  });

  test("a list whose cursor comes back fails the load and makes the session unusable", async () => {
    const api = chatsApi();
    api.routes.set("GET /conversations", () => ({ items: [direct], nextCursor: "again" }));
    await mountChats();
    expect(await screen.findByText("Workspace chat pagination did not advance.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Neue Unterhaltung/ })).toBeDisabled();
    expect(api.of("GET", "/conversations").length).toBe(2);
  });

  test("a bootstrap whose membership is not active stops sending", async () => {
    const api = chatsApi();
    const me = member("m-1", { userId: "u1", displayName: "Anna" });
    await mountChats();
    await openBen();
    expect(composer()).toBeEnabled();
    api.routes.set("GET /bootstrap", () => ({ workspace: { workspaceId: "ws-1" }, currentMembership: { ...me, status: "suspended" }, members: [me] }));
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(await screen.findByText("Die Workspace-Sitzung ist nicht mehr aktiv.")).toBeInTheDocument();
    expect(composer()).toBeDisabled();
  });

  test("a conversation target naming a channel of kind 'channel' is refused", async () => {
    chatsApi();
    await mountChats({ conversationTarget: { id: "t-1", section: "workspaces", workspaceId: "ws-1", workspaceArea: "conversation", workspaceEntityId: "ch-1" } });
    expect(await screen.findByText("Dieses Gespräch ist nicht verfügbar.")).toBeInTheDocument();
    expect(screen.getByText("Chat auswählen oder starten")).toBeInTheDocument();
  });

  test("a target with a message opens the conversation and the linked message over it", async () => {
    const api = chatsApi();
    api.routes.set("GET /channels/c-1", () => ({ channelId: "c-1", workspaceId: "ws-1", kind: "direct", name: "", participantMembershipIds: ["m-1", "m-other"] }));
    api.routes.set("GET /channels/c-1/messages/msg-9", () => message("msg-9", { channelId: "c-1", text: "Verlinkt" }));
    let closed = 0;
    await mountChats({
      conversationTarget: { id: "t-2", section: "workspaces", workspaceId: "ws-1", workspaceArea: "conversation", workspaceEntityId: "c-1", messageId: "msg-9" },
      onLinkedMessageClosed: () => (closed += 1),
    });
    const dialog = await screen.findByRole("dialog", { name: "Verlinkte Nachricht" });
    expect(await within(dialog).findByText("Verlinkt")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Ben" })).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "Zum Gespräch" }));
    expect(closed).toBe(1);
  });
});

describe("starting chats", () => {
  test("a member without a chat starts a direct chat; the dialog makes a group", async () => {
    const api = chatsApi({ members: [member("m-3", { displayName: "Cleo" })] });
    api.routes.set("POST /conversations", (s) => ({
      conversationId: s.body?.kind === "group" ? "c-g" : "c-cleo",
      workspaceId: "ws-1",
      kind: s.body?.kind,
      name: s.body?.name,
      participantMembershipIds: ["m-1", ...(s.body?.participantMembershipIds as string[])],
    }));
    api.routes.set("GET /conversations/c-cleo/messages", () => ({ items: [], nextCursor: null }));
    api.routes.set("GET /conversations/c-g/messages", () => ({ items: [], nextCursor: null }));
    await mountChats();
    await act(async () => {
      fireEvent.click(await screen.findByRole("button", { name: /Cleo/ }));
    });
    await waitFor(() => expect(api.of("POST", "/conversations")).toHaveLength(1));
    expect(api.of("POST", "/conversations")[0].body).toMatchObject({ kind: "direct", name: null, participantMembershipIds: ["m-3"] });
    expect(await screen.findByRole("heading", { name: "Cleo" })).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: /Neue Unterhaltung/ }));
    const dialog = screen.getByRole("dialog", { name: "Neue Unterhaltung" });
    fireEvent.click(within(dialog).getByLabelText("Gruppenchat"));
    fireEvent.change(within(dialog).getByLabelText("Gruppenname"), { target: { value: " P " } });
    fireEvent.click(within(dialog).getByLabelText("Ben"));
    fireEvent.click(within(dialog).getByLabelText("Cleo"));
    const start = within(dialog).getByRole("button", { name: "Chat starten" });
    expect(start).toBeDisabled();
    fireEvent.change(within(dialog).getByLabelText("Gruppenname"), { target: { value: " Projekt " } });
    await act(async () => {
      fireEvent.click(start);
    });
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(api.of("POST", "/conversations")[1].body).toMatchObject({ kind: "group", name: "Projekt", participantMembershipIds: ["m-other", "m-3"] });
    expect(screen.getByRole("heading", { name: "Projekt" })).toBeInTheDocument();
    expect(screen.getAllByText("3 Teilnehmer").length).toBeGreaterThan(0);
  });
});

test("a new chat whose answer was lost is started again with the same request id", async () => {
  const api = chatsApi({ members: [member("m-3", { displayName: "Cleo" })] });
  let lost = true;
  api.routes.set("POST /conversations", () => {
    if (lost) {
      lost = false;
      return new Rejection("[workspace-http-status:503] Antwort verloren.");
    }
    return { conversationId: "c-cleo", workspaceId: "ws-1", kind: "direct", name: null, participantMembershipIds: ["m-1", "m-3"] };
  });
  api.routes.set("GET /conversations/c-cleo/messages", () => ({ items: [], nextCursor: null }));
  await mountChats();
  const cleo = await screen.findByRole("button", { name: /Cleo/ });
  await act(async () => {
    fireEvent.click(cleo);
  });
  expect(await screen.findByText(/Antwort verloren\./)).toBeInTheDocument();
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: /Cleo/ }));
  });
  expect(await screen.findByRole("heading", { name: "Cleo" })).toBeInTheDocument();
  const ids = api.of("POST", "/conversations").map((s) => s.body?.clientRequestId);
  expect(ids).toHaveLength(2);
  expect(ids[1]).toBe(ids[0]);
});

test("a reconnect attempt of a realtime channel that is down reads the open conversation's newest page", async () => {
  const api = chatsApi();
  await mountChats();
  await openBen();
  const reads = () => api.of("GET", "/conversations/c-1/messages").length;
  await waitFor(() => expect(reads()).toBeGreaterThan(0));
  const before = reads();
  await act(async () => dispatchWorkspaceRealtimeCatchUp("ws-1"));
  // Well before the next 3-second poll.
  await waitFor(() => expect(reads()).toBe(before + 1), { timeout: 1000 });
});

describe("composer limits", () => {
  test("an emoji on 8,000 characters changes nothing", async () => {
    chatsApi();
    await mountChats();
    await openBen();
    const full = "x".repeat(8000);
    fireEvent.change(composer(), { target: { value: full } });
    fireEvent.click(screen.getByRole("button", { name: "Emoji" }));
    fireEvent.click(screen.getByRole("button", { name: "😀" }));
    expect(composer()).toHaveValue(full);
    // One unit short of the limit: the emoji's pair is not split.
    fireEvent.change(composer(), { target: { value: full.slice(1) } });
    fireEvent.click(screen.getByRole("button", { name: "😀" }));
    expect(composer()).toHaveValue(full.slice(1));
    fireEvent.change(composer(), { target: { value: "Hi" } });
    fireEvent.click(screen.getByRole("button", { name: "👍" }));
    expect(composer()).toHaveValue("Hi👍");
  });

  test("the emoji and file menus close on Escape and on a press outside, the focus back on their button", async () => {
    chatsApi();
    await mountChats();
    await openBen();
    const emoji = screen.getByRole("button", { name: "Emoji" });
    fireEvent.click(emoji);
    screen.getByRole("button", { name: "😀" }).focus();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("group", { name: "Emoji" })).toBeNull();
    await waitFor(() => expect(emoji).toHaveFocus());
    fireEvent.click(screen.getByRole("button", { name: "Datei anhängen" }));
    expect(screen.getByRole("group", { name: "Workspace-Dateien" })).toBeInTheDocument();
    fireEvent.pointerDown(composer());
    expect(screen.queryByRole("group", { name: "Workspace-Dateien" })).toBeNull();
  });

  test("a paste while an upload runs is ignored", async () => {
    const api = chatsApi();
    const staging = deferred<unknown>();
    api.shell.answers.set("quorin_stage_clipboard_file", () => staging.promise);
    api.shell.answers.set("quorin_discard_upload_token", null);
    await mountChats();
    await openBen();
    const paste = (name: string) =>
      fireEvent.paste(composer(), { clipboardData: { items: [{ kind: "file", getAsFile: () => new File(["a"], name, { type: "image/png" }) }] } });
    await act(async () => paste("eins.png"));
    await act(async () => paste("zwei.png"));
    expect(api.shell.callsOf("quorin_stage_clipboard_file")).toHaveLength(1);
    await act(async () => staging.resolve({ uploadToken: "tok", fileName: "eins.txt", contentType: "text/plain", sizeBytes: 1, sha256: "ab" }));
    expect(await screen.findByText("Dieses Bild- oder Videoformat ist für Workspace-Nachrichten nicht freigegeben.")).toBeInTheDocument();
  });

  test("a paste of 3 images with 8 attached uploads only the first 2", async () => {
    const api = chatsApi();
    api.routes.set("GET /files", () => ({ items: Array.from({ length: 8 }, (_, i) => ({ fileId: `f${i}`, name: `Datei ${i}.pdf` })) }));
    let plan = 0;
    api.routes.set("POST /files/upload-plan", () => {
      plan += 1;
      return { uploadUrl: "https://storage.test/put", requiredHeaders: {}, file: { fileId: `up-${plan}` }, version: { versionId: "v-1" } };
    });
    for (const n of [1, 2]) api.routes.set(`POST /files/up-${n}/versions/v-1/complete`, () => ({ fileId: `up-${n}`, name: `bild-${n}.png` }));
    api.shell.answers.set("quorin_stage_clipboard_file", (args: Record<string, unknown> | undefined) => ({
      uploadToken: "tok",
      fileName: (args?.request as { fileName: string }).fileName,
      contentType: "image/png",
      sizeBytes: 3,
      sha256: "ab",
    }));
    api.shell.answers.set("quorin_upload_file", { objectVersionId: "obj-1" });
    await mountChats();
    await openBen();
    fireEvent.click(screen.getByRole("button", { name: "Datei anhängen" }));
    for (const box of await screen.findAllByRole("checkbox", { name: /Datei \d\.pdf/ })) fireEvent.click(box);
    const files = Array.from({ length: 3 }, (_, i) => new File(["abc"], `bild-${i + 1}.png`, { type: "image/png" }));
    await act(async () => {
      fireEvent.paste(composer(), { clipboardData: { items: files.map((file) => ({ kind: "file", getAsFile: () => file })) } });
    });
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Anhang entfernen" })).toHaveLength(10));
    expect(api.shell.callsOf("quorin_stage_clipboard_file")).toHaveLength(2);
    expect(screen.getByText("bild-2.png", { selector: ".workspace-attachment-chips li" })).toBeInTheDocument();
    await send("");
    await waitFor(() => expect(api.of("POST", "/conversations/c-1/messages")).toHaveLength(1));
    expect((api.of("POST", "/conversations/c-1/messages")[0].body!.attachmentFileIds as string[]).slice(-2)).toEqual(["up-1", "up-2"]);
  });
});

describe("the typing signal", () => {
  test("goes out 450 ms after the view opens and after the last of quick changes, with the flag of the text", async () => {
    const api = chatsApi();
    await mountChats();
    await openBen();
    const flags = () => api.of("PUT", "/activity/channels/c-1/typing").map((s) => s.body!.isTyping);
    await waitFor(() => expect(flags()).toEqual([false]));
    fireEvent.change(composer(), { target: { value: "H" } });
    fireEvent.change(composer(), { target: { value: "Ha" } });
    await waitFor(() => expect(flags()).toEqual([false, true]));
    fireEvent.change(composer(), { target: { value: "  " } });
    await waitFor(() => expect(flags()).toEqual([false, true, false]));
  });
});

describe("the message list", () => {
  test("quotes, pins, deleted messages and one divider per day", async () => {
    const api = chatsApi();
    api.routes.set("GET /conversations/c-1/messages", () => ({
      items: [
        message("a", { channelId: "c-1", createdAtUtc: "2026-05-04T08:00:00Z", text: "Erste" }),
        message("b", { channelId: "c-1", createdAtUtc: "2026-05-04T09:00:00Z", parentMessageId: "a", senderMembershipId: "m-1", isPinned: true, text: "Antwort" }),
        message("c", { channelId: "c-1", createdAtUtc: "2026-05-05T09:00:00Z", parentMessageId: "unbekannt", text: "Ohne Zitat" }),
        message("d", { channelId: "c-1", createdAtUtc: "2026-05-05T10:00:00Z", isDeleted: true }),
      ],
      nextCursor: null,
    }));
    api.routes.set("PUT /conversations/c-1/messages/a/pin", () => message("a", { channelId: "c-1", createdAtUtc: "2026-05-04T08:00:00Z", text: "Erste", isPinned: true, version: 2 }));
    await mountChats();
    await openBen();
    const list = screen.getByRole("list", { name: "Nachrichten" });
    await within(list).findByText("Antwort");
    expect(within(list).getAllByRole("separator")).toHaveLength(2);
    const answer = within(list).getByText("Antwort").closest("li")!;
    expect(within(answer).getByText("Erste", { selector: ".conversation-quote span" })).toBeInTheDocument();
    expect(within(answer).getByText(/^📌 /)).toBeInTheDocument();
    expect(within(answer).getByRole("button", { name: /Anheften/ })).toBeDisabled();
    expect(within(within(list).getByText("Ohne Zitat").closest("li")!).queryByRole("blockquote")).toBeNull();
    expect(list.querySelectorAll(".conversation-quote")).toHaveLength(1);
    const deleted = within(list).getByText("Nachricht gelöscht").closest("li")!;
    expect(within(deleted).queryByRole("button")).toBeNull();
    const first = within(list).getByText("Erste", { selector: ".message-rich-text p" }).closest("li")!;
    await act(async () => {
      fireEvent.click(within(first).getByRole("button", { name: /Anheften/ }));
    });
    await waitFor(() => expect(within(first).getByRole("button", { name: /Anheften/ })).toBeDisabled());
    expect(api.of("PUT", "/conversations/c-1/messages/a/pin")[0].body!.clientRequestId).toMatch(/^[0-9a-f-]{36}$/);
  });

  test("an older page that repeats the cursor ends paging", async () => {
    const api = chatsApi();
    api.routes.set("GET /conversations/c-1/messages", (s) =>
      s.path.includes("cursor=")
        ? { items: [message("older", { channelId: "c-1", createdAtUtc: "2026-01-01T08:00:00Z", text: "Älter" })], nextCursor: "k1" }
        : { items: [message("new", { channelId: "c-1", text: "Neuer" })], nextCursor: "k1" },
    );
    await mountChats();
    await openBen();
    const more = await screen.findByRole("button", { name: "Ältere Nachrichten laden" });
    await act(async () => {
      fireEvent.click(more);
    });
    expect(await screen.findByText("Älter")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Ältere Nachrichten laden" })).not.toBeInTheDocument();
    expect(api.sent.find((s) => s.path.includes("cursor="))!.path).toContain("&cursor=k1");
  });
});
