import { act, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeShell, Rejection, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { signedInAnswer } from "../test/renderApp";
import { DesktopAuthProvider, useDesktopAuth, type DesktopAuthValue } from "../signin/DesktopAuthProvider";
import { isSessionChanged } from "../shell/binding";
import { readWorkspaceContext, workspaceContextKey, workspaceContextKeyPrefix } from "./contextRecord";
import { isAccessFailure, useWorkspaces, WorkspaceProvider, type WorkspaceContextValue } from "./WorkspaceProvider";
import { conversationReadStateEvent } from "./readState";
import { dispatchWorkspaceRealtimeCatchUp } from "./realtime";
import type { WorkspaceSummary } from "./types";
import { deferred } from "../test/deferred";

const summary = (workspaceId: string, name = workspaceId): WorkspaceSummary => ({
  workspaceId,
  name,
  slug: "",
  role: "member",
  createdAtUtc: "2026-01-01T00:00:00Z",
  updatedAtUtc: "2026-01-01T00:00:00Z",
});

const wsA = summary("ws-a", "Alpha");
const wsB = summary("ws-b", "Beta");


type Req = { method: string; path: string; body?: unknown };

/** Answers workspace calls by method and path; unknown paths answer an empty page. */
function workspaceApi(routes: Record<string, (req: Req, workspaceId: string) => unknown> = {}) {
  return (args: Record<string, unknown> | undefined) => {
    const req = args?.request as Req;
    const route = routes[`${req.method} ${req.path.split("?")[0]}`];
    if (route) return route(req, String(args?.workspaceId ?? ""));
    if (req.path.endsWith("/bootstrap")) return { workspace: {}, currentMembership: { membershipId: "m1", userId: "u1" }, members: [] };
    return { items: [] };
  };
}

let shell: FakeShell;
let store: WorkspaceContextValue;
let auth: DesktopAuthValue;

function Probe() {
  store = useWorkspaces();
  auth = useDesktopAuth();
  return null;
}

function mount() {
  return render(
    <DesktopAuthProvider>
      <WorkspaceProvider>
        <Probe />
      </WorkspaceProvider>
    </DesktopAuthProvider>,
  );
}

function nativeOrder() {
  return shell.calls
    .filter((c) => c.command === "quorin_workspace_select" || c.command === "quorin_workspace_clear")
    .map((c) => (c.command === "quorin_workspace_select" ? `select ${c.args?.workspaceId}` : "clear"));
}

beforeEach(() => {
  localStorage.clear();
});
afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

function baseShell(extra: Record<string, unknown> = {}) {
  shell = installFakeShell({
    auth_status: signedInAnswer,
    quorin_workspace_identity_request: { items: [wsA, wsB], canCreate: true },
    quorin_workspace_select: null,
    quorin_workspace_clear: null,
    quorin_workspace_request: workspaceApi(),
    ...extra,
  } as never);
  return shell;
}

async function mounted() {
  mount();
  await waitFor(() => expect(store.workspaces).toHaveLength(2));
}

/** Workspace A selected with its one channel "ch-1" open; `routes` add to or replace its answers. */
async function openChannelOfA(routes: Record<string, (req: Req, workspaceId: string) => unknown> = {}) {
  const channel = { channelId: "ch-1", workspaceId: "ws-a", name: "Allgemein", kind: "channel" };
  baseShell({
    quorin_workspace_request: workspaceApi({
      "GET /api/workspaces/v1/ws-a/channels": () => ({ items: [channel] }),
      "GET /api/workspaces/v1/ws-a/channels/ch-1": () => channel,
      ...routes,
    }),
  });
  await mounted();
  await act(async () => {
    await store.select(wsA);
  });
  await act(async () => {
    await store.openChannel(store.channels[0]);
  });
  return channel;
}

describe("selection", () => {
  test("entries that are no records or lack their id are left out of the lists, the good ones kept", async () => {
    const invitation = { invitationId: "inv-1", workspaceId: "ws-c", workspaceName: "Gamma", teams: [], expiresAtUtc: "" };
    baseShell({
      quorin_workspace_identity_request: { items: [null, wsA, { name: "ohne Id" }, wsB], pendingInvitations: [null, invitation, {}] },
      quorin_workspace_request: workspaceApi({
        "GET /api/workspaces/v1/ws-a/bootstrap": () => ({
          workspace: wsA,
          currentMembership: { membershipId: "m1", userId: "u1" },
          members: [null, { membershipId: "m1", userId: "u1" }, { userId: "u2" }],
        }),
        "GET /api/workspaces/v1/ws-a/teams": () => ({ items: [null, { teamId: "t-1", name: "Kern" }, 7] }),
        "GET /api/workspaces/v1/ws-a/channels": () => ({ items: [{ name: "ohne Id" }, { channelId: "ch-1", name: "Allgemein" }] }),
      }),
    });
    await mounted();
    expect(store.workspaces.map((w) => w.workspaceId)).toEqual(["ws-a", "ws-b"]);
    expect(store.pendingInvitations.map((i) => i.invitationId)).toEqual(["inv-1"]);
    await act(async () => {
      await expect(store.select(wsA)).resolves.toBe(true);
    });
    expect(store.teams.map((t) => t.teamId)).toEqual(["t-1"]);
    expect(store.channels.map((c) => c.channelId)).toEqual(["ch-1"]);
    expect(store.bootstrap?.members.map((m) => m.membershipId)).toEqual(["m1"]);
  });

  test("selecting A then B before A's bootstrap arrives ends in B; A resolves false and applies nothing", async () => {
    const bootA = deferred();
    baseShell({
      quorin_workspace_request: workspaceApi({
        "GET /api/workspaces/v1/ws-a/bootstrap": () => bootA.promise,
      }),
    });
    await mounted();
    let first!: Promise<boolean>;
    await act(async () => {
      first = store.select(wsA);
      await waitFor(() => expect(nativeOrder()).toContain("select ws-a"));
    });
    let second!: Promise<boolean>;
    await act(async () => {
      second = store.select(wsB);
      await expect(second).resolves.toBe(true);
    });
    await act(async () => {
      bootA.resolve({ workspace: wsA });
      await expect(first).resolves.toBe(false);
    });
    expect(store.activeWorkspace?.workspaceId).toBe("ws-b");
    expect(nativeOrder().filter((c) => c !== "clear")).toEqual(["select ws-a", "select ws-b"]);
    expect(store.loading).toBe(false);
  });

  test("select then personal before the native select ran: no native select, cleared, no workspace state", async () => {
    baseShell();
    await mounted();
    const before = nativeOrder().length;
    let pending!: Promise<boolean>;
    act(() => {
      pending = store.select(wsA);
      store.usePersonal();
    });
    await act(async () => {
      await expect(pending).resolves.toBe(false);
    });
    await waitFor(() => expect(nativeOrder().slice(before)).toEqual(["clear"]));
    expect(store.activeWorkspace).toBeNull();
    expect(store.bootstrap).toBeNull();
  });

  test("a select overtaken by personal mode after its native select queues one more clear", async () => {
    const teams = deferred();
    baseShell({
      quorin_workspace_request: workspaceApi({ "GET /api/workspaces/v1/ws-a/teams": () => teams.promise }),
    });
    await mounted();
    const before = nativeOrder().length;
    let pending!: Promise<boolean>;
    await act(async () => {
      pending = store.select(wsA);
      await waitFor(() => expect(nativeOrder().slice(before)).toEqual(["select ws-a"]));
    });
    act(() => store.usePersonal());
    await act(async () => {
      teams.resolve({ items: [] });
      await expect(pending).resolves.toBe(false);
    });
    expect(nativeOrder().slice(before)).toEqual(["select ws-a", "clear", "clear"]);
    expect(store.activeWorkspace).toBeNull();
  });

  test("a failed select clears the native session, sets the error and rejects with the text", async () => {
    const text = "[workspace-http-status:403] [workspace-forbidden] Kein Zugriff.";
    baseShell({
      quorin_workspace_request: workspaceApi({ "GET /api/workspaces/v1/ws-a/bootstrap": () => new Rejection(text) }),
    });
    await mounted();
    await act(async () => {
      await expect(store.select(wsA)).rejects.toBe(text);
    });
    expect(nativeOrder().at(-1)).toBe("clear");
    expect(store.error).toBe("[workspace-forbidden] Kein Zugriff.");
    expect(store.activeWorkspace).toBeNull();
  });

  test("reselecting keeps a listed open channel; another workspace closes it and empties the results", async () => {
    await openChannelOfA();
    expect(store.activeChannel?.channelId).toBe("ch-1");
    await act(async () => {
      await store.select(wsA);
    });
    expect(store.activeChannel?.channelId).toBe("ch-1");
    await act(async () => {
      await store.select(wsB);
    });
    expect(store.activeChannel).toBeNull();
    expect(store.messages).toEqual([]);
  });
});

test("reselecting keeps an open channel from a later page while the channel is there, and closes it once it is gone", async () => {
  const later = { channelId: "ch-2", workspaceId: "ws-a", name: "Später", kind: "channel" };
  let gone = false;
  await openChannelOfA({
    "GET /api/workspaces/v1/ws-a/channels": (req) =>
      req.path.includes("cursor=") ? { items: [later] } : { items: [{ channelId: "ch-1", workspaceId: "ws-a", name: "Allgemein" }], nextCursor: "p2" },
    "GET /api/workspaces/v1/ws-a/channels/ch-2": () => (gone ? new Rejection("[workspace-http-status:404] Nicht gefunden.") : later),
  });
  await act(async () => {
    await store.loadMoreChannels();
  });
  await act(async () => {
    await store.openChannel(store.channels.find((c) => c.channelId === "ch-2")!);
  });
  expect(store.activeChannel?.channelId).toBe("ch-2");
  await act(async () => {
    await store.select(wsA);
  });
  expect(store.activeChannel?.channelId).toBe("ch-2");
  expect(store.channels.map((c) => c.channelId)).toEqual(["ch-1", "ch-2"]);
  gone = true;
  await act(async () => {
    await store.select(wsA);
  });
  expect(store.activeChannel).toBeNull();
  expect(store.channels.map((c) => c.channelId)).toEqual(["ch-1"]);
});

describe("workspace list", () => {
  test("pages follow their cursor and stop at the page that reaches 2500", async () => {
    let pages = 0;
    baseShell({
      quorin_workspace_identity_request: (args: Record<string, unknown> | undefined) => {
        const req = args?.request as Req;
        pages += 1;
        const start = (pages - 1) * 100;
        expect(req.path).toBe(
          pages === 1 ? "/api/workspaces/v1?limit=100" : `/api/workspaces/v1?limit=100&cursor=c%2F${pages - 1}`,
        );
        return {
          items: Array.from({ length: 100 }, (_, i) => summary(`ws-${start + i}`)),
          nextCursor: `c/${pages}`,
          canCreate: true,
          pendingInvitations: [{ invitationId: `inv-${pages}`, workspaceId: "ws-x", workspaceName: "X", teams: [] }],
          capabilityEnabled: pages === 25 ? false : undefined,
        };
      },
    });
    mount();
    await waitFor(() => expect(store.workspaces).toHaveLength(2500));
    expect(pages).toBe(25);
    // The last page had the capability off: its invitations are left out and creation is off.
    expect(store.pendingInvitations).toHaveLength(24);
    expect(store.canCreateWorkspace).toBe(false);
  });

  test("a sign-out while the first page is read: no further page is asked for", async () => {
    const first = deferred<unknown>();
    baseShell({ auth_logout: null, quorin_workspace_identity_request: (args: Record<string, unknown> | undefined) => ((args?.request as Req).path.includes("cursor") ? { items: [wsB] } : first.promise) });
    mount();
    await waitFor(() => expect(shell.callsOf("quorin_workspace_identity_request")).toHaveLength(1));
    await act(async () => {
      await auth.logout();
    });
    await act(async () => first.resolve({ items: [wsA], nextCursor: "c2" }));
    expect(shell.callsOf("quorin_workspace_identity_request")).toHaveLength(1);
    expect(store.error).toBe("");
  });

  test("the stored workspace returns at start without writing; an unlisted one turns into personal", async () => {
    localStorage.setItem(workspaceContextKey("u1"), JSON.stringify({ version: 1, userId: "u1", context: "workspace", workspaceId: "ws-b" }));
    baseShell();
    mount();
    await waitFor(() => expect(store.activeWorkspace?.workspaceId).toBe("ws-b"));
    expect(readWorkspaceContext("u1")).toEqual({ context: "workspace", workspaceId: "ws-b" });
    removeFakeShell();

    localStorage.setItem(workspaceContextKey("u1"), JSON.stringify({ version: 1, userId: "u1", context: "workspace", workspaceId: "ws-gone" }));
    baseShell();
    mount();
    await waitFor(() => expect(readWorkspaceContext("u1")).toEqual({ context: "personal" }));
    expect(store.activeWorkspace).toBeNull();
  });
});

describe("stale lists and the restore", () => {
  test.each([
    ["a create", () => store.create("Neu")],
    ["an accept", () => store.acceptInvitation({ invitationId: "inv-1", workspaceId: "ws-new", workspaceName: "Neu", teams: [], expiresAtUtc: "2099-01-01T00:00:00Z" })],
  ])("a list read begun before %s answers after it and changes nothing; the new workspace stays open", async (_name, change) => {
    const late = deferred();
    let reads = 0;
    baseShell({
      quorin_workspace_identity_request: (args: Record<string, unknown> | undefined) => {
        const req = args?.request as Req;
        if (req.method === "POST") return req.path.endsWith("/accept") ? { workspaceId: "ws-new", role: "member" } : summary("ws-new", "Neu");
        reads += 1;
        return reads === 1 ? { items: [wsA, wsB], canCreate: true } : late.promise;
      },
    });
    await mounted();
    let refreshing!: Promise<void>;
    act(() => {
      refreshing = store.refresh();
    });
    await act(async () => {
      await change();
    });
    await act(async () => {
      late.resolve({ items: [wsA, wsB], canCreate: true });
      await refreshing;
    });
    expect(store.workspaces.map((w) => w.workspaceId)).toEqual(["ws-a", "ws-b", "ws-new"]);
    expect(store.activeWorkspace?.workspaceId).toBe("ws-new");
    expect(store.bootstrap).not.toBeNull();
    expect(nativeOrder().at(-1)).toBe("select ws-new");
  });

  test("the restore starts with the list it waits for: no render shows the list idle before the stored workspace opens", async () => {
    localStorage.setItem(workspaceContextKey("u1"), JSON.stringify({ version: 1, userId: "u1", context: "workspace", workspaceId: "ws-b" }));
    baseShell();
    const idleWithList: string[] = [];
    function Watch() {
      const value = useWorkspaces();
      if (value.workspaces.length > 0 && !value.loading && !value.activeWorkspace) idleWithList.push("idle");
      return null;
    }
    render(
      <DesktopAuthProvider>
        <WorkspaceProvider>
          <Probe />
          <Watch />
        </WorkspaceProvider>
      </DesktopAuthProvider>,
    );
    await waitFor(() => expect(store.activeWorkspace?.workspaceId).toBe("ws-b"));
    expect(idleWithList).toEqual([]);
    expect(store.loading).toBe(false);
  });
});

test("while the realtime channel is down each reconnect attempt reads the open channel's messages again", async () => {
  await openChannelOfA();
  const reads = () =>
    shell.callsOf("quorin_workspace_request").filter((c) => (c.args?.request as Req).path.startsWith("/api/workspaces/v1/ws-a/channels/ch-1/messages")).length;
  const before = reads();
  await act(async () => dispatchWorkspaceRealtimeCatchUp("ws-a"));
  await waitFor(() => expect(reads()).toBe(before + 1));
  await act(async () => dispatchWorkspaceRealtimeCatchUp("ws-b"));
  expect(reads()).toBe(before + 1);
});

describe("request bridge", () => {
  test("passes the workspace root and below; refuses look-alike and foreign paths before any native call", async () => {
    baseShell({ quorin_workspace_request: workspaceApi({ "GET /api/workspaces/v1/ws-a": () => ({ ok: 1 }) }) });
    await mounted();
    await expect(store.workspaceRequest("GET", "/api/workspaces/v1/ws-a")).rejects.toThrow("Kein Workspace ist aktiv.");
    await act(async () => {
      await store.select(wsA);
    });
    const before = shell.callsOf("quorin_workspace_request").length;
    await expect(store.workspaceRequest("GET", "/api/workspaces/v1/ws-a")).resolves.toEqual({ ok: 1 });
    await expect(store.workspaceRequest("GET", "/api/workspaces/v1/ws-a/files?limit=1")).resolves.toEqual({ items: [] });
    for (const path of ["/api/workspaces/v1/ws-ab/files", "/api/workspaces/v1/ws-b/files", "/api/workspaces/v1/ws-a?x", "/api/workspaces/v1"])
      await expect(store.workspaceRequest("GET", path)).rejects.toThrow(
        "Workspace-Pfad stimmt nicht mit dem aktiven Kontext überein.",
      );
    const sent = shell.callsOf("quorin_workspace_request").slice(before);
    expect(sent.map((c) => (c.args?.request as Req).path)).toEqual(["/api/workspaces/v1/ws-a", "/api/workspaces/v1/ws-a/files?limit=1"]);
    expect(sent[0].args).toEqual({ workspaceId: "ws-a", request: { method: "GET", path: "/api/workspaces/v1/ws-a" } });
  });

  // The membership workspace A's bootstrap names; a case may change it.
  let membership = "m1";
  test.each<[string, boolean, () => Promise<unknown>]>([
    ["the same membership read again", true, () => store.reloadActive()],
    ["another workspace", false, () => store.select(wsB)],
    ["personal mode and back", false, async () => {
      store.usePersonal();
      await store.select(wsA);
    }],
    ["another membership in the same workspace", false, async () => {
      membership = "m2";
      await store.reloadActive();
    }],
    ["a sign-out", false, () => auth.logout()],
  ])("a request held from workspace A, then %s: sent %s", async (_name, sent, between) => {
    membership = "m1";
    baseShell({
      auth_logout: null,
      quorin_workspace_request: workspaceApi({
        "GET /api/workspaces/v1/ws-a/bootstrap": () => ({ workspace: {}, currentMembership: { membershipId: membership, userId: "u1" }, members: [] }),
        "GET /api/workspaces/v1/ws-a/files": () => ({ items: ["held"] }),
      }),
    });
    await mounted();
    await act(async () => {
      await store.select(wsA);
    });
    const held = store.workspaceRequest;
    await act(async () => {
      await between();
    });
    const before = shell.callsOf("quorin_workspace_request").length;
    const outcome = held("GET", "/api/workspaces/v1/ws-a/files").then(
      (answer) => ({ answer }),
      (error) => ({ refused: isSessionChanged(error) }),
    );
    expect(await outcome).toEqual(sent ? { answer: { items: ["held"] } } : { refused: true });
    expect(shell.callsOf("quorin_workspace_request").length - before).toBe(sent ? 1 : 0);
  });
});

test.each([
  ["another user", { version: 1, userId: "u2", context: "workspace", workspaceId: "ws-a" }, null],
  ["version 2", { version: 2, userId: "u1", context: "workspace", workspaceId: "ws-a" }, null],
  ["an id of two characters", { version: 1, userId: "u1", context: "workspace", workspaceId: "ab" }, null],
  ["an id with a slash", { version: 1, userId: "u1", context: "workspace", workspaceId: "ws/a" }, null],
  ["an id of 257 characters", { version: 1, userId: "u1", context: "workspace", workspaceId: "a".repeat(257) }, null],
  ["a personal record", { version: 1, userId: "u1", context: "personal" }, { context: "personal" }],
  ["a workspace record", { version: 1, userId: "u1", context: "workspace", workspaceId: "ws-a" }, { context: "workspace", workspaceId: "ws-a" }],
  ["an unknown context", { version: 1, userId: "u1", context: "team" }, null],
])("stored context: %s", (_name, record, expected) => {
  localStorage.setItem(workspaceContextKey("u1"), JSON.stringify(record));
  expect(readWorkspaceContext("u1")).toEqual(expected);
});

test("the stored context falls back to the unsuffixed key and ignores text that is not JSON", () => {
  localStorage.setItem(workspaceContextKeyPrefix, JSON.stringify({ version: 1, userId: "a b", context: "personal" }));
  expect(readWorkspaceContext("a b")).toEqual({ context: "personal" });
  expect(workspaceContextKey("a b")).toBe("quorin.desktop.workspace-context.v1.a%20b");
  localStorage.setItem(workspaceContextKey("a b"), "{not json");
  expect(readWorkspaceContext("a b")).toBeNull();
});

describe("open channel", () => {
  const channel = { channelId: "ch-1", workspaceId: "ws-a", name: "Allgemein", kind: "channel", permissions: { canPost: true, canReply: true, canReact: true, canManage: true } };

  test.each([
    ["[workspace-http-status:403] Kein Zugriff.", true],
    ["[workspace-http-status:401] Abgemeldet.", true],
    ["[workspace-http-status:500] Forbidden by policy", true],
    ["[workspace-http-status:404] Unauthorized-Zugriff", true],
    ["[workspace-http-status:429] Workspace-Anfragen sind vorübergehend pausiert. Erneuter Versuch in 403 Sekunden.", false],
    ["[workspace-http-status:500] Fehler 401", false],
    ["Zeitüberschreitung", false],
    ["forbiddenfruit", false],
  ])("isAccessFailure(%s) = %s", (text, expected) => {
    expect(isAccessFailure(text)).toBe(expected);
  });

  test("a 403 on the refresh turns the open channel read-only at once; a 429 with 403 in its text leaves it writable", async () => {
    let refreshAnswer: unknown = channel;
    baseShell({
      quorin_workspace_request: workspaceApi({
        "GET /api/workspaces/v1/ws-a/channels": () => ({ items: [channel] }),
        "GET /api/workspaces/v1/ws-a/channels/ch-1": () => refreshAnswer,
      }),
    });
    await mounted();
    await act(async () => {
      await store.select(wsA);
    });
    await act(async () => {
      await store.openChannel(store.channels[0]);
    });
    refreshAnswer = new Rejection("[workspace-http-status:429] Pausiert. Erneuter Versuch in 403 Sekunden.");
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(store.error).toMatch("403 Sekunden"));
    expect(store.activeChannel?.permissions?.canPost).toBe(true);
    refreshAnswer = new Rejection("[workspace-http-status:403] Kein Zugriff.");
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(store.error).toBe("Kein Zugriff."));
    expect(store.activeChannel?.permissions).toEqual({ canPost: false, canReply: false, canReact: false, canManage: false });
  });

  test("a failed refresh of the channel's record shows its text until a later refresh succeeds", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      let refreshAnswer: unknown = channel;
      baseShell({
        quorin_workspace_request: workspaceApi({
          "GET /api/workspaces/v1/ws-a/channels": () => ({ items: [channel] }),
          "GET /api/workspaces/v1/ws-a/channels/ch-1": () => refreshAnswer,
        }),
      });
      // waitFor polls on the faked interval: these waits use real timeouts.
      const until = async (condition: () => boolean) => {
        for (let n = 0; n < 500 && !condition(); n += 1) await act(() => new Promise((r) => setTimeout(r, 10)));
        expect(condition()).toBe(true);
      };
      mount();
      await until(() => store.workspaces.length === 2);
      await act(async () => {
        await store.select(wsA);
      });
      await act(async () => {
        await store.openChannel(store.channels[0]);
      });
      // The channel's record is read every 30 s, the workspace list (which clears errors) every 60 s.
      await act(() => vi.advanceTimersByTimeAsync(30_000));
      refreshAnswer = new Rejection("[workspace-http-status:503] Wartung.");
      await act(() => vi.advanceTimersByTimeAsync(30_000));
      await until(() => store.error === "Wartung.");
      refreshAnswer = channel;
      await act(() => vi.advanceTimersByTimeAsync(30_000));
      await until(() => store.error === "");
    } finally {
      vi.useRealTimers();
    }
  });

  test("markRead stores the position and announces the server's record", async () => {
    const state = { workspaceId: "ws-a", channelId: "ch-1", membershipId: "m1", unreadCount: 0, lastReadMessageId: "msg-1", lastReadAtUtc: null };
    const puts: unknown[] = [];
    baseShell({
      quorin_workspace_request: workspaceApi({
        "GET /api/workspaces/v1/ws-a/channels": () => ({ items: [channel] }),
        "GET /api/workspaces/v1/ws-a/channels/ch-1": () => channel,
        "PUT /api/workspaces/v1/ws-a/channels/ch-1/read-state": (req) => {
          puts.push(req.body);
          return null;
        },
        "GET /api/workspaces/v1/ws-a/channels/ch-1/read-state": () => state,
      }),
    });
    await mounted();
    await act(async () => {
      await store.select(wsA);
      await store.openChannel(channel as never);
    });
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(conversationReadStateEvent, listener);
    await act(async () => {
      await store.markRead({ messageId: "msg-1" } as never);
    });
    window.removeEventListener(conversationReadStateEvent, listener);
    expect(puts).toEqual([{ lastReadMessageId: "msg-1", clientRequestId: expect.stringMatching(/^[0-9a-f-]{36}$/) }]);
    expect(seen).toEqual([state]);
  });
});

describe("search and creation", () => {
  test("a query of one character (or blanks around one) asks nothing; a longer one is scoped to the active workspace", async () => {
    const paths: string[] = [];
    baseShell({
      quorin_workspace_identity_request: (args: Record<string, unknown> | undefined) => {
        const req = args?.request as Req;
        paths.push(req.path);
        if (req.path.startsWith("/api/workspaces/v1/search/unified"))
          return { items: [{ kind: "message", workspaceId: "ws-a", entityId: "m", title: "Treffer", updatedAtUtc: "2026-01-01T00:00:00Z" }] };
        return { items: [wsA, wsB], canCreate: true };
      },
    });
    await mounted();
    await act(async () => {
      await store.select(wsA);
    });
    const before = paths.length;
    await act(async () => {
      await store.search("  x ");
    });
    expect(paths.length).toBe(before);
    expect(store.searchResults).toEqual([]);
    await act(async () => {
      await store.search("Plan B");
    });
    expect(paths.at(-1)).toBe("/api/workspaces/v1/search/unified?q=Plan%20B&limit=100&workspaceId=ws-a");
    expect(store.searchResults).toHaveLength(1);
  });

  test("a failed creation shows its text as the store's error and rejects; a created workspace is listed and opened", async () => {
    let fail = true;
    const created = summary("ws-new", "Neu");
    baseShell({
      quorin_workspace_identity_request: (args: Record<string, unknown> | undefined) => {
        const req = args?.request as Req;
        if (req.method === "POST") {
          if (fail) return new Rejection("[workspace-http-status:409] [workspace-name-taken] Der Name ist vergeben.");
          expect(req.body).toEqual({ name: "Neu", clientRequestId: expect.stringMatching(/^[0-9a-f-]{36}$/) });
          return created;
        }
        return { items: [wsA, wsB], canCreate: true };
      },
    });
    await mounted();
    await act(async () => {
      await expect(store.create("Neu")).rejects.toMatch("Der Name ist vergeben.");
    });
    expect(store.error).toBe("[workspace-name-taken] Der Name ist vergeben.");
    expect(store.loading).toBe(false);
    fail = false;
    await act(async () => {
      await expect(store.create("Neu")).resolves.toBe(true);
    });
    expect(store.activeWorkspace?.workspaceId).toBe("ws-new");
    expect(store.workspaces.map((w) => w.workspaceId)).toEqual(["ws-a", "ws-b", "ws-new"]);
    expect(readWorkspaceContext("u1")).toEqual({ context: "workspace", workspaceId: "ws-new" });
    // The retry after the failure repeated the first attempt's id.
    const posts = shell.callsOf("quorin_workspace_identity_request").filter((c) => (c.args?.request as Req).method === "POST");
    const ids = posts.map((c) => ((c.args?.request as Req).body as { clientRequestId: string }).clientRequestId);
    expect(ids).toHaveLength(2);
    expect(ids[1]).toBe(ids[0]);
  });

  test("a retried team or channel creation repeats its id; a confirmed one or another input gets a new id", async () => {
    let failNext = true;
    const answerOrFail = (answer: unknown) => () => {
      if (!failNext) return answer;
      failNext = false;
      return new Rejection("[workspace-http-status:503] Antwort verloren.");
    };
    baseShell({
      quorin_workspace_request: workspaceApi({
        "POST /api/workspaces/v1/ws-a/teams": answerOrFail({ teamId: "t-1", name: "Design", isDefault: false }),
        "POST /api/workspaces/v1/ws-a/channels": answerOrFail({ channelId: "ch-9", workspaceId: "ws-a", name: "neu", kind: "channel" }),
      }),
    });
    await mounted();
    await act(async () => {
      await store.select(wsA);
    });
    const ids = (suffix: string) =>
      shell
        .callsOf("quorin_workspace_request")
        .map((c) => c.args?.request as Req)
        .filter((r) => r.method === "POST" && r.path.endsWith(suffix))
        .map((r) => (r.body as { clientRequestId: string }).clientRequestId);
    for (const [suffix, create] of [
      ["/teams", () => store.createTeam("Design", false)],
      ["/channels", () => store.createChannel("neu", "public", null)],
    ] as const) {
      failNext = true;
      await act(async () => {
        await expect(create()).rejects.toMatch("Antwort verloren.");
      });
      await act(async () => {
        await create();
      });
      await act(async () => {
        await create();
      });
      const sent = ids(suffix);
      expect(sent, suffix).toHaveLength(3);
      expect(sent[1], suffix).toBe(sent[0]);
      expect(sent[2], suffix).not.toBe(sent[0]);
    }
    await act(async () => {
      await store.createTeam("Design", true);
    });
    expect(new Set(ids("/teams")).size).toBe(3);
  });

  test("accepting an invitation drops it from the pending list and opens its workspace", async () => {
    const invitation = { invitationId: "inv-1", workspaceId: "ws-c", workspaceName: "Gamma", teams: [], expiresAtUtc: "2099-01-01T00:00:00Z" };
    baseShell({
      quorin_workspace_identity_request: (args: Record<string, unknown> | undefined) => {
        const req = args?.request as Req;
        if (req.method === "POST") return { workspaceId: "ws-c", role: "member" };
        return { items: [wsA], canCreate: false, pendingInvitations: [invitation] };
      },
    });
    mount();
    await waitFor(() => expect(store.pendingInvitations).toHaveLength(1));
    await act(async () => {
      await store.acceptInvitation(invitation, "req-1");
    });
    const accept = shell.callsOf("quorin_workspace_identity_request").find((c) => (c.args?.request as Req).method === "POST");
    expect(accept?.args?.request).toEqual({
      method: "POST",
      path: "/api/workspaces/v1/ws-c/invitations/inv-1/accept",
      body: { clientRequestId: "req-1" },
    });
    expect(store.pendingInvitations).toEqual([]);
    expect(store.activeWorkspace).toMatchObject({ workspaceId: "ws-c", name: "Gamma", role: "member", slug: "" });
  });
});
