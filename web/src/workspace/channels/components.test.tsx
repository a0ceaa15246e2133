import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { installFakeShell, Rejection } from "../../test/fakeShell";
import { workspaceValue } from "../../test/workspaceValue";
import type { WorkspaceBootstrap, WorkspaceChannel, WorkspaceRequest } from "../types";
import { WorkspaceContextProvider, type WorkspaceContextValue } from "../WorkspaceProvider";
import { WorkspaceMessageTooLongError, type WorkspaceOutboxEntry } from "./offlineStore";
import { channel, member, message, workspace } from "./testFixture";
import { enterWorkspaceMembership, isSessionChanged, noteSessionUser } from "../../shell/binding";
import { uploadWorkspaceMedia, unsupportedMediaText } from "./uploadWorkspaceMedia";
import { WorkspaceAttachmentCard } from "./WorkspaceAttachmentCard";
import { WorkspaceChannelSettings } from "./WorkspaceChannelSettings";
import { linkedMessageUnavailableText, WorkspaceLinkedMessage } from "./WorkspaceLinkedMessage";
import { reactionsChangedEvent, WorkspaceReactions } from "./WorkspaceReactions";
import { WorkspaceThreadPanel } from "./WorkspaceThreadPanel";

afterEach(() => vi.useRealTimers());

interface Call {
  method: string;
  path: string;
  body?: Record<string, unknown>;
}

function requestFrom(answer: (call: Call) => unknown) {
  const calls: Call[] = [];
  const request = (async (method: string, path: string, body?: unknown) => {
    const call = { method, path, body: body as Record<string, unknown> | undefined };
    calls.push(call);
    const value = await answer(call);
    if (value instanceof Rejection) throw value.value;
    return value;
  }) as WorkspaceRequest;
  return { calls, request };
}

function boot(role = "member", members = [member("m-2", { displayName: "Ben" })]): WorkspaceBootstrap {
  const me = member("m-1", { userId: "u1", displayName: "Anna", role });
  return { workspace, currentMembership: me, members: [me, ...members], capabilities: [], serverTimeUtc: "" };
}

function withStore(value: Partial<WorkspaceContextValue>, children: ReactNode) {
  return <WorkspaceContextProvider value={workspaceValue({ activeWorkspace: workspace, bootstrap: boot(), ...value })}>{children}</WorkspaceContextProvider>;
}

describe("thread panel", () => {
  const parent = message("p-1");
  const replies = Array.from({ length: 120 }, (_, i) =>
    // Deleted replies render no reactions: the test is about paging, not about 120 reaction loads.
    message(`r${String(i).padStart(3, "0")}`, { parentMessageId: "p-1", isDeleted: true, createdAtUtc: `2026-01-03T10:${String(Math.floor(i / 60)).padStart(2, "0")}:${String(i % 60).padStart(2, "0")}Z` }),
  );

  test("120 replies show 50 first; two presses of 'Ältere Antworten laden' show all and hide the button", async () => {
    const { calls, request } = requestFrom((call) => {
      if (call.path.endsWith("/reactions")) return [];
      const cursor = new URL(call.path, "https://x").searchParams.get("cursor");
      const start = cursor ? Number(cursor) : 0;
      return { items: replies.slice(start, start + 50), nextCursor: start + 50 < replies.length ? String(start + 50) : null };
    });
    render(withStore({ activeChannel: channel(), workspaceRequest: request }, <WorkspaceThreadPanel parent={parent} onClose={() => undefined} />));
    await waitFor(() => expect(document.querySelectorAll(".workspace-thread-replies article")).toHaveLength(50));
    expect(calls[0].path).toBe("/api/workspaces/v1/ws-1/channels/ch-1/messages/p-1/replies?limit=50");
    fireEvent.click(screen.getByRole("button", { name: "Ältere Antworten laden" }));
    await waitFor(() => expect(document.querySelectorAll(".workspace-thread-replies article")).toHaveLength(100));
    fireEvent.click(screen.getByRole("button", { name: "Ältere Antworten laden" }));
    await waitFor(() => expect(document.querySelectorAll(".workspace-thread-replies article")).toHaveLength(120));
    expect(screen.queryByRole("button", { name: "Ältere Antworten laden" })).not.toBeInTheDocument();
    // Each press asks for the next page alone.
    expect(calls.map((c) => c.path).filter((p) => p.includes("/replies"))).toEqual([
      "/api/workspaces/v1/ws-1/channels/ch-1/messages/p-1/replies?limit=50",
      "/api/workspaces/v1/ws-1/channels/ch-1/messages/p-1/replies?limit=50&cursor=50",
      "/api/workspaces/v1/ws-1/channels/ch-1/messages/p-1/replies?limit=50&cursor=100",
    ]);
  });

  test("a reply goes through the outbox with its parent; a queued reply shows its state and actions", async () => {
    const { request } = requestFrom(() => ({ items: [], nextCursor: null }));
    const sendMessage = vi.fn(async () => undefined);
    const retryMessage = vi.fn(async () => undefined);
    const row: WorkspaceOutboxEntry = {
      clientRequestId: "q-1",
      workspaceId: "ws-1",
      channelId: "ch-1",
      text: "wartet",
      parentMessageId: "p-1",
      senderMembershipId: "m-1",
      attachmentFileIds: [],
      createdAtUtc: "",
      attempts: 1,
      status: "queued",
      lastError: "Couldn't connect",
    };
    render(withStore({ activeChannel: channel(), workspaceRequest: request, sendMessage, retryMessage, outbox: [row] }, <WorkspaceThreadPanel parent={parent} onClose={() => undefined} />));
    expect(screen.getByText("Wartet auf Verbindung")).toBeInTheDocument();
    expect(screen.getByText("Couldn't connect")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Erneut senden" }));
    expect(retryMessage).toHaveBeenCalledWith("q-1");
    fireEvent.change(screen.getByRole("textbox", { name: "Im Thread antworten" }), { target: { value: "  Antwort  " } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Antwort senden" }));
    });
    expect(sendMessage).toHaveBeenCalledWith("Antwort", "p-1");
    expect(screen.getByRole("textbox", { name: "Im Thread antworten" })).toHaveValue("");
  });

  test("a parked reply offers 'Bearbeiten', which takes its text back into the reply field", async () => {
    const { request } = requestFrom(() => ({ items: [], nextCursor: null }));
    const discardMessage = vi.fn(async () => undefined);
    const row = {
      clientRequestId: "q-2", workspaceId: "ws-1", channelId: "ch-1", text: "abgelehnt \ud83d", parentMessageId: "p-1", senderMembershipId: "m-1",
      attachmentFileIds: [], createdAtUtc: "", attempts: 1, status: "conflict" as const, lastError: "invalid call",
    };
    render(withStore({ activeChannel: channel(), workspaceRequest: request, discardMessage, outbox: [row] }, <WorkspaceThreadPanel parent={parent} onClose={() => undefined} />));
    expect(screen.getByText("Nicht gesendet")).toBeInTheDocument();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Bearbeiten" }));
    });
    expect(discardMessage).toHaveBeenCalledWith("q-2");
    expect(screen.getByRole("textbox", { name: "Im Thread antworten" })).toHaveValue("abgelehnt ");
  });

  test("a reply the outbox refuses as too long stays in the field with the reason", async () => {
    const { request } = requestFrom(() => ({ items: [], nextCursor: null }));
    const sendMessage = vi.fn(async () => {
      throw new WorkspaceMessageTooLongError();
    });
    render(withStore({ activeChannel: channel(), workspaceRequest: request, sendMessage }, <WorkspaceThreadPanel parent={parent} onClose={() => undefined} />));
    const field = screen.getByRole("textbox", { name: "Im Thread antworten" });
    fireEvent.change(field, { target: { value: "lang" } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Antwort senden" }));
    });
    expect(screen.getByText(/länger als 8000 Zeichen und wurde nicht gesendet/)).toBeInTheDocument();
    expect(field).toHaveValue("lang");
  });

  test.each<[string, Partial<WorkspaceContextValue>, boolean]>([
    ["a guest", { bootstrap: boot("guest"), activeChannel: channel() }, false],
    ["canReply false", { activeChannel: channel({ permissions: { canPost: true, canReply: false, canReact: true, canManage: false } }) }, false],
    ["replies forbidden", { activeChannel: channel({ postingPolicy: { publisherMembershipIds: [], allowReplies: false, allowReactions: true } }) }, false],
  ])("%s sees 'Antworten sind in diesem Thread nicht erlaubt.'", async (_name, value) => {
    const { request } = requestFrom(() => ({ items: [], nextCursor: null }));
    render(withStore({ workspaceRequest: request, ...value }, <WorkspaceThreadPanel parent={parent} onClose={() => undefined} />));
    expect(await screen.findByText("Antworten sind in diesem Thread nicht erlaubt.")).toBeInTheDocument();
    expect(screen.queryByRole("textbox", { name: "Im Thread antworten" })).not.toBeInTheDocument();
  });
});

describe("channel settings", () => {
  const manageable = (extra: Partial<WorkspaceChannel> = {}) =>
    channel({ permissions: { canPost: true, canReply: true, canReact: true, canManage: true }, ...extra });

  test("a repeated save after a failure keeps its id; a changed choice gets a new one", async () => {
    const update = vi.fn(async () => {
      throw "[workspace-http-status:409] Der Kanal wurde geändert.";
    });
    render(withStore({ updateChannelPostingPolicy: update as never }, <WorkspaceChannelSettings channel={manageable()} onClose={() => undefined} />));
    fireEvent.click(screen.getByRole("switch", { name: "Ankündigungskanal" }));
    const save = async () =>
      act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Änderungen speichern" }));
      });
    await save();
    expect(await screen.findByRole("button", { name: "Aktuelle Einstellungen laden" })).toBeInTheDocument();
    await save();
    fireEvent.click(screen.getByRole("checkbox", { name: "Ben" }));
    await save();
    const ids = update.mock.calls.map((call) => (call as unknown[])[2]);
    expect(ids[0]).toBe(ids[1]);
    expect(ids[2]).not.toBe(ids[1]);
    expect((update.mock.calls[2] as unknown[])[1]).toEqual({ publisherMembershipIds: ["m-2"], allowReplies: true, allowReactions: true });
  });

  test("no 21st publisher; a publisher who left is listed as no longer entitled; an admin keeps the right without a box", async () => {
    const members = Array.from({ length: 22 }, (_, i) => member(`p${i}`, { displayName: `P${i}` }));
    members.push(member("m-admin", { role: "admin", displayName: "Admin" }));
    const chosen = [...members.slice(0, 18).map((m) => m.membershipId), "m-left", "m-admin"];
    const policy = { publisherMembershipIds: chosen, allowReplies: true, allowReactions: true };
    render(withStore({ bootstrap: boot("owner", members) }, <WorkspaceChannelSettings channel={manageable({ postingPolicy: policy })} onClose={() => undefined} />));
    expect(screen.getByRole("checkbox", { name: "P20" })).toBeDisabled();
    expect(screen.getByRole("checkbox", { name: "Entferntes Mitglied · nicht mehr berechtigt – Auswahl entfernen" })).toBeChecked();
    expect(screen.queryByRole("checkbox", { name: /Admin/ })).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole("checkbox", { name: /Entferntes Mitglied/ }));
    expect(screen.getByRole("checkbox", { name: "P20" })).toBeEnabled();
  });

  test("switching announcement mode off saves null; on again restores the earlier publishers", async () => {
    const update = vi.fn(async () => undefined);
    const policy = { publisherMembershipIds: ["m-2"], allowReplies: true, allowReactions: true };
    const onClose = vi.fn();
    render(withStore({ updateChannelPostingPolicy: update as never }, <WorkspaceChannelSettings channel={manageable({ postingPolicy: policy })} onClose={onClose} />));
    const toggle = screen.getByRole("switch", { name: "Ankündigungskanal" });
    fireEvent.click(toggle);
    fireEvent.click(toggle);
    expect(screen.getByRole("checkbox", { name: "Ben" })).toBeChecked();
    fireEvent.click(toggle);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Änderungen speichern" }));
    });
    expect((update.mock.calls[0] as unknown[])[1]).toBeNull();
    expect(onClose).toHaveBeenCalled();
  });
});

describe("reactions", () => {
  const target = message("msg-1");
  const path = "/api/workspaces/v1/ws-1/channels/ch-1/messages/msg-1/reactions";

  test("a failed change is retried with its clientRequestId; a quick reaction given already is removed", async () => {
    let fail = true;
    let list: unknown[] = [{ messageId: "msg-1", membershipId: "m-1", emoji: "👍", createdAtUtc: "" }];
    const { calls, request } = requestFrom((call) => {
      if (call.method === "GET") return list;
      if (fail) return new Rejection("[workspace-http-status:503] down");
      list = call.method === "PUT" ? [...list, { membershipId: "m-1", emoji: call.body?.emoji }] : [];
      return null;
    });
    render(withStore({ workspaceRequest: request }, <WorkspaceReactions message={target} allowAdd allowRemove />));
    expect(await screen.findByRole("button", { name: "👍 · 1 · Eigene Reaktion entfernen" })).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(screen.getByRole("button", { name: "Reaktion auswählen" }));
    const picker = screen.getByRole("group", { name: "Reaktionen" });
    await act(async () => {
      fireEvent.click(within(picker).getByRole("button", { name: "Reagieren 🎉" }));
    });
    expect(await screen.findByText(/^down/)).toBeInTheDocument();
    fail = false;
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Erneut versuchen" }));
    });
    const puts = calls.filter((c) => c.method === "PUT");
    expect(puts).toHaveLength(2);
    expect(puts[1].body).toEqual(puts[0].body);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "👍 · 1 · Eigene Reaktion entfernen" }));
    });
    expect(calls.filter((c) => c.method === "DELETE").map((c) => c.body?.emoji)).toEqual(["👍"]);
  });

  test("a guest sees the chips, cannot press them and has no add button", async () => {
    const { request } = requestFrom(() => [{ messageId: "msg-1", membershipId: "m-2", emoji: "🎉" }]);
    render(withStore({ workspaceRequest: request, bootstrap: boot("guest") }, <WorkspaceReactions message={target} allowAdd={false} allowRemove={false} />));
    expect(await screen.findByRole("button", { name: "🎉 · 1 · Reagieren" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "🎉 · 1 · Reagieren" })).toHaveAttribute("title", "Ben");
    expect(screen.queryByRole("button", { name: "Reaktion auswählen" })).not.toBeInTheDocument();
  });

  test("a change in one view loads every other view of the same message", async () => {
    let list: unknown[] = [];
    const { calls, request } = requestFrom((call) => {
      if (call.method === "PUT") list = [{ membershipId: "m-1", emoji: call.body?.emoji }];
      return call.method === "GET" ? list : null;
    });
    const events: unknown[] = [];
    window.addEventListener(reactionsChangedEvent, (e) => events.push((e as CustomEvent).detail));
    render(
      withStore(
        { workspaceRequest: request },
        <>
          <div data-testid="a">
            <WorkspaceReactions message={target} allowAdd allowRemove />
          </div>
          <div data-testid="b">
            <WorkspaceReactions message={target} allowAdd allowRemove />
          </div>
        </>,
      ),
    );
    await waitFor(() => expect(calls.filter((c) => c.method === "GET")).toHaveLength(2));
    fireEvent.click(within(screen.getByTestId("a")).getByRole("button", { name: "Reaktion auswählen" }));
    await act(async () => {
      fireEvent.click(within(screen.getByTestId("a")).getByRole("button", { name: "Reagieren 👀" }));
    });
    expect(events).toContain(path);
    expect(await within(screen.getByTestId("b")).findByRole("button", { name: "👀 · 1 · Eigene Reaktion entfernen" })).toBeInTheDocument();
  });
});

describe("linked message", () => {
  test("an answer of another channel is refused and can be read again", async () => {
    let channelId = "ch-other";
    const { calls, request } = requestFrom(() => message("msg-9", { channelId }));
    render(withStore({ workspaceRequest: request }, <WorkspaceLinkedMessage workspaceId="ws-1" channelId="ch-1" messageId="msg-9" onClose={() => undefined} />));
    expect(await screen.findByText(linkedMessageUnavailableText)).toBeInTheDocument();
    expect(calls[0].path).toBe("/api/workspaces/v1/ws-1/channels/ch-1/messages/msg-9");
    channelId = "ch-1";
    fireEvent.click(screen.getByRole("button", { name: "Erneut versuchen" }));
    expect(await screen.findByText("Text msg-9")).toBeInTheDocument();
  });

  test("a reply shows the message it answers; 'Zum Gespräch' closes for good", async () => {
    const { request } = requestFrom((call) =>
      call.path.endsWith("/msg-9") ? message("msg-9", { parentMessageId: "msg-1" }) : message("msg-1", { isDeleted: true }),
    );
    const onClose = vi.fn();
    render(withStore({ workspaceRequest: request }, <WorkspaceLinkedMessage workspaceId="ws-1" channelId="ch-1" messageId="msg-9" onClose={onClose} />));
    const group = await screen.findByRole("group", { name: "Antwort auf" });
    expect(within(group).getByText("Diese Nachricht wurde gelöscht.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Zum Gespräch" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });
});

describe("pasted media", () => {
  const staged = (fileName: string) => ({ uploadToken: "tok-1", fileName, contentType: "image/png", sizeBytes: 3, sha256: "ab" });

  test("a pasted .txt is refused and its upload token discarded", async () => {
    const shell = installFakeShell({ quorin_stage_clipboard_file: staged("notes.txt"), quorin_discard_upload_token: null });
    const { calls, request } = requestFrom(() => null);
    const file = new File(["abc"], "notes.txt", { type: "image/png" });
    await expect(uploadWorkspaceMedia({ file, workspaceId: "ws-1", userId: "u1", request })).rejects.toThrow(unsupportedMediaText);
    expect(calls).toEqual([]);
    expect(shell.callsOf("quorin_discard_upload_token").map((c) => c.args)).toEqual([{ uploadToken: "tok-1" }]);
  });

  test("plan, upload and completion; a failed upload discards the token", async () => {
    const shell = installFakeShell({
      quorin_stage_clipboard_file: staged("bild.png"),
      quorin_upload_file: { objectVersionId: "v-obj-1" },
      quorin_discard_upload_token: null,
    });
    const { calls, request } = requestFrom((call) =>
      call.path.endsWith("/upload-plan")
        ? { uploadUrl: "https://storage.test/put", requiredHeaders: { "content-type": "image/png" }, file: { fileId: "f-1" }, version: { versionId: "v-1" } }
        : { fileId: "f-1", name: "bild.png" },
    );
    const file = new File(["abc"], "bild.png", { type: "image/png" });
    await expect(uploadWorkspaceMedia({ file, workspaceId: "ws-1", userId: "u1", request })).resolves.toMatchObject({ fileId: "f-1" });
    expect(calls[0].body).toMatchObject({ fileId: null, folderId: null, name: "bild.png", contentType: "image/png", sizeBytes: 3, sha256: "ab", isRestricted: false, expectedMetadataVersion: null });
    expect(shell.callsOf("quorin_upload_file")[0].args).toEqual({
      request: { uploadToken: "tok-1", url: "https://storage.test/put", method: "PUT", headers: { "content-type": "image/png" } },
    });
    expect(calls[1]).toMatchObject({ method: "POST", path: "/api/workspaces/v1/ws-1/files/f-1/versions/v-1/complete", body: { objectVersionId: "v-obj-1", clientRequestId: `${calls[0].body?.clientRequestId}-complete` } });
    shell.answers.set("quorin_upload_file", new Rejection("Upload fehlgeschlagen."));
    await expect(uploadWorkspaceMedia({ file, workspaceId: "ws-1", userId: "u1", request })).rejects.toBe("Upload fehlgeschlagen.");
    expect(shell.callsOf("quorin_discard_upload_token")).toHaveLength(1);
  });

  test("a plan answered after another user signed in sends no bytes and gives the token back", async () => {
    const shell = installFakeShell({ quorin_stage_clipboard_file: staged("bild.png"), quorin_upload_file: { objectVersionId: "v-obj-1" }, quorin_discard_upload_token: null });
    noteSessionUser("u1");
    const binding = enterWorkspaceMembership("ws-1", "m-1");
    const { request } = requestFrom(() => {
      noteSessionUser("u2");
      return { uploadUrl: "https://storage.test/put", file: { fileId: "f-1" }, version: { versionId: "v-1" } };
    });
    const bound = Object.assign(request, { binding }) as WorkspaceRequest;
    const file = new File(["abc"], "bild.png", { type: "image/png" });
    await expect(uploadWorkspaceMedia({ file, workspaceId: "ws-1", userId: "u1", request: bound })).rejects.toSatisfy(isSessionChanged);
    expect(shell.callsOf("quorin_upload_file")).toHaveLength(0);
    expect(shell.callsOf("quorin_discard_upload_token")).toHaveLength(1);
  });
});

describe("attachment card", () => {
  const attachment = { fileId: "f-1", name: "plan.png", sizeBytes: 400, versionNumber: 2, previewKind: "image" };
  const storage = "https://workspace-files.storage.quorin-cloud.net/f-1?sig=abc";

  test("a download hands the checked address to the native opener; its refusal is shown", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const shell = installFakeShell({ quorin_open_external_url: null });
    const loadUrl = vi.fn(async () => storage);
    render(withStore({}, <WorkspaceAttachmentCard attachment={attachment} loadUrl={loadUrl} />));
    expect(screen.getByText("1 KB · v2")).toBeInTheDocument();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Herunterladen" }));
    });
    expect(shell.callsOf("quorin_open_external_url").map((c) => c.args)).toEqual([{ url: storage }]);
    expect(open).not.toHaveBeenCalled();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Vorschau" }));
    });
    expect(screen.getByRole("img", { name: "plan.png" })).toHaveAttribute("src", storage);
    expect(loadUrl).toHaveBeenCalledTimes(2);
    shell.answers.set("quorin_open_external_url", new Rejection("Adresse kann nicht geöffnet werden."));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Herunterladen" }));
    });
    expect(await screen.findByRole("alert")).toHaveTextContent("Adresse kann nicht geöffnet werden.");
    open.mockRestore();
  });

  test("an address off the storage host is refused and nothing opens", async () => {
    const shell = installFakeShell({ quorin_open_external_url: null });
    render(withStore({}, <WorkspaceAttachmentCard attachment={attachment} loadUrl={async () => "https://evil.example/f-1"} />));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Herunterladen" }));
    });
    expect(await screen.findByText("Die Workspace-Dateiadresse ist nicht vertrauenswürdig.")).toBeInTheDocument();
    expect(shell.callsOf("quorin_open_external_url")).toEqual([]);
  });
});
