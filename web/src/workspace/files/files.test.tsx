import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { webAppAddress } from "../../config";
import { DesktopAuthProvider } from "../../signin/DesktopAuthProvider";
import { installFakeShell, type Answer } from "../../test/fakeShell";
import { workspaceValue } from "../../test/workspaceValue";
import { recordFileCompletion } from "../completionJournal";
import type { WorkspaceBootstrap, WorkspaceMembership } from "../types";
import { WorkspaceContextProvider } from "../WorkspaceProvider";
import { WorkspaceFiles } from "./WorkspaceFiles";
import { deferred } from "../../test/deferred";

const R = "/api/workspaces/v1/ws-1/files";
const storage = "https://workspace-files.storage.quorin-cloud.net";
const workspace = { workspaceId: "ws-1", name: "Atelier", slug: "atelier", role: "owner", createdAtUtc: "", updatedAtUtc: "" };
const membership = (role: string): WorkspaceMembership => ({
  membershipId: "m-me",
  workspaceId: "ws-1",
  userId: "u-me",
  displayName: "Ich",
  role,
  status: "active",
  authorizationVersion: 1,
});
const others: WorkspaceMembership[] = [
  { membershipId: "m-ada", workspaceId: "ws-1", userId: "u-ada", displayName: "Ada", role: "member", status: "active", authorizationVersion: 1 },
];
const file = (fileId: string, name: string, change: Record<string, unknown> = {}) => ({
  fileId,
  folderId: null,
  name,
  contentType: "text/plain",
  sizeBytes: 1500,
  sha256: "0123456789abcdef0123456789abcdef",
  isRestricted: false,
  metadataVersion: 3,
  currentVersionNumber: 1,
  ...change,
});

type Route = unknown | ((body: unknown) => unknown);
function renderFiles(role: string, routes: Record<string, Route>, shellTable: Record<string, Answer> = {}) {
  const calls: { method: string; path: string; body?: Record<string, unknown> }[] = [];
  const table: Record<string, Route> = {
    [`GET ${R}/folders?limit=100`]: { items: [] },
    [`GET ${R}?limit=100`]: { items: [] },
    [`GET ${R}/quarantine`]: { items: [] },
    ...routes,
  };
  const request = vi.fn(async (method: string, path: string, body?: unknown) => {
    calls.push({ method, path, body: body as Record<string, unknown> });
    const key = `${method} ${path}`;
    if (!(key in table)) throw `[workspace-http-status:404] no route ${key}`;
    const value = table[key];
    const answer = typeof value === "function" ? await (value as (b: unknown) => unknown)(body) : value;
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
  const shell = installFakeShell({
    auth_status: { authenticated: true, session: { userId: "u-me" }, delegations: [] },
    documents_status: { linked: false },
    quorin_discard_upload_token: null,
    quorin_open_external_url: null,
    ...shellTable,
  });
  const me = membership(role);
  const bootstrap: WorkspaceBootstrap = { workspace, currentMembership: me, members: [me, ...others], capabilities: [], serverTimeUtc: "" };
  const value = workspaceValue({ activeWorkspace: workspace, bootstrap, workspaceRequest: request as never });
  const view = render(
    <DesktopAuthProvider>
      <WorkspaceContextProvider value={value}>
        <WorkspaceFiles />
      </WorkspaceContextProvider>
    </DesktopAuthProvider>,
  );
  return { calls, request, shell, table, view };
}
const settle = () => act(async () => undefined);
const details = (fileId: string, shares: Route = { items: [] }) => ({
  [`GET ${R}/${fileId}/versions?limit=100`]: { items: [{ versionId: `${fileId}-v1`, versionNumber: 1, sizeBytes: 1500 }] },
  [`GET ${R}/${fileId}/comments?limit=100`]: { items: [{ commentId: "c-1", membershipId: "m-ada", text: "Sieht gut aus" }] },
  [`GET ${R}/${fileId}/external-shares`]: shares,
});

afterEach(() => vi.useRealTimers());

describe("listing and uploads", () => {
  test("an empty root, then three picked files with the second failing: the others are listed and the failure shown", async () => {
    let listed: unknown[] = [];
    let plans = 0;
    const { calls, shell } = renderFiles(
      "owner",
      {
        [`GET ${R}?limit=100`]: () => ({ items: listed }),
        [`POST ${R}/upload-plan`]: (body: unknown) => {
          const name = (body as { name: string }).name;
          if (name === "zwei.txt") return new Error("[workspace-http-status:413] [workspace-file-too-large] Datei zu groß");
          plans += 1;
          return { uploadUrl: `${storage}/u/${plans}`, requiredHeaders: {}, file: { fileId: `f-${plans}` }, version: { versionId: `v-${plans}`, versionNumber: 1 } };
        },
        [`POST ${R}/f-1/versions/v-1/complete`]: () => {
          listed = [file("f-1", "eins.txt")];
          return {};
        },
        [`POST ${R}/f-2/versions/v-2/complete`]: () => {
          listed = [file("f-1", "eins.txt"), file("f-2", "drei.txt")];
          return {};
        },
      },
      {
        quorin_pick_document_files: [
          { uploadToken: "t1", fileName: "eins.txt", contentType: "text/plain", sizeBytes: 3, sha256: "aa" },
          { uploadToken: "t2", fileName: "zwei.txt", contentType: "text/plain", sizeBytes: 3, sha256: "bb" },
          { uploadToken: "t3", fileName: "drei.txt", contentType: "text/plain", sizeBytes: 3, sha256: "cc" },
        ],
        quorin_upload_file: { objectVersionId: "obj" },
      },
    );
    expect(await screen.findByText("Dieser Ordner ist leer")).toBeInTheDocument();
    expect(screen.getByTestId("ws-files-path")).toHaveTextContent("/");
    expect(screen.getByRole("button", { name: "Zurück" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Dateien hinzufügen" }));
    expect(await screen.findByText(/1 Uploads sind fehlgeschlagen\. Erfolgreiche Uploads bleiben erhalten\. zwei\.txt: .*Datei zu groß/)).toBeInTheDocument();
    expect(screen.getByText("eins.txt")).toBeInTheDocument();
    expect(screen.getByText("drei.txt")).toBeInTheDocument();
    expect(screen.getAllByText("1.5 KB")).toHaveLength(2);
    expect(shell.callsOf("quorin_discard_upload_token").map((c) => c.args)).toEqual([{ uploadToken: "t2" }]);
    expect(calls.filter((c) => c.path === `${R}/quarantine`)).toHaveLength(2);
    expect(screen.queryByText(/Dateiverwaltung wird aktualisiert/)).toBeNull();
  });

  test("folder and file entries that are no records or lack their id are left out of the listing", async () => {
    renderFiles("owner", {
      [`GET ${R}/folders?limit=100`]: { items: [null, { folderId: "d-1", name: "Entwürfe" }, { name: "ohne Id" }] },
      [`GET ${R}?limit=100`]: [file("f-1", "plan.txt"), null, 5, { name: "ohne-id.txt" }],
    });
    expect(await screen.findByText("plan.txt")).toBeInTheDocument();
    expect(screen.getByText("Entwürfe")).toBeInTheDocument();
    expect(document.querySelectorAll(".ws-entry")).toHaveLength(2);
  });

  test("a member sees no quarantine and causes no quarantine read; an owner's list deletes for good", async () => {
    const member = renderFiles("member", {});
    await screen.findByText("Dieser Ordner ist leer");
    expect(member.calls.some((c) => c.path.includes("quarantine"))).toBe(false);
    member.view.unmount();

    let items = [{ fileId: "f-q", versionId: "v-q", name: "virus.zip", scanStatus: "infected", sizeBytes: 2_345_678 }];
    const owner = renderFiles("admin", {
      [`GET ${R}/quarantine`]: () => ({ items }),
      [`DELETE ${R}/quarantine/f-q/versions/v-q`]: () => {
        items = [];
        return {};
      },
    });
    expect(await screen.findByText("virus.zip · infected · 2.3 MB")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Dauerhaft löschen" }));
    await settle();
    expect(screen.queryByText("Quarantäne")).toBeNull();
    expect(owner.calls.find((c) => c.method === "DELETE")?.body).toEqual({ clientRequestId: expect.any(String) });
  });

  test("completions left by an earlier session finish at opening with their own request id", async () => {
    recordFileCompletion({
      userId: "u-me",
      workspaceId: "ws-1",
      fileId: "f-old",
      versionId: "v-old",
      objectVersionId: "obj-old",
      clientRequestId: "plan-1-complete",
      createdAtUtc: new Date().toISOString(),
    });
    const { calls } = renderFiles("member", {
      [`POST ${R}/f-old/versions/v-old/complete`]: new Error("[workspace-http-status:422] [workspace-file-quarantined] Abgelehnt"),
    });
    expect(await screen.findByText("[workspace-file-quarantined] Abgelehnt")).toBeInTheDocument();
    expect(calls.find((c) => c.path.endsWith("/complete"))?.body).toEqual({ objectVersionId: "obj-old", clientRequestId: "plan-1-complete" });
    expect(window.localStorage.getItem("quorin.workspace.file-completions.v1")).toBe("[]");
    expect(calls.filter((c) => c.path === `${R}?limit=100`).length).toBeGreaterThanOrEqual(2);
  });
});

describe("the inspector", () => {
  test("403 on the links request: no permissions panel and no external link section", async () => {
    renderFiles("member", {
      [`GET ${R}?limit=100`]: { items: [file("f-1", "notiz.txt")] },
      ...details("f-1", new Error("[workspace-http-status:403] Keine Berechtigung")),
    });
    fireEvent.click(await screen.findByText("notiz.txt"));
    expect(await screen.findByText("Sieht gut aus")).toBeInTheDocument();
    expect(screen.getByText("Ada")).toBeInTheDocument();
    expect(screen.getByText("SHA-256 0123456789abcdef0123…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "v1 · 1.5 KB" })).toBeInTheDocument();
    expect(screen.queryByText("Dateifreigaben")).toBeNull();
    expect(screen.queryByText("Externer Dateilink")).toBeNull();
  });

  test("an external link carries its token in the fragment, is copied, stored nowhere and dropped on deselection", async () => {
    const write = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText: write }, configurable: true });
    const { calls } = renderFiles("owner", {
      [`GET ${R}?limit=100`]: { items: [file("f-1", "notiz.txt"), file("f-2", "andere.txt")] },
      ...details("f-1"),
      ...details("f-2"),
      [`GET ${R}/permissions/file/f-1?limit=100`]: { items: [], nextCursor: null },
      [`POST ${R}/f-1/external-shares`]: { share: { shareId: "s-1", expiresAtUtc: "2026-12-23T12:00:00Z" }, accessToken: "tok-geheim" },
      [`DELETE ${R}/f-1/external-shares/s-1`]: { shareId: "s-1", expiresAtUtc: "2026-12-23T12:00:00Z", revokedAtUtc: "2026-12-16T13:00:00Z" },
    });
    fireEvent.click(await screen.findByText("notiz.txt"));
    expect(await screen.findByText("Dateifreigaben")).toBeInTheDocument();
    const before = Date.now();
    fireEvent.click(screen.getByRole("button", { name: "Link erstellen und kopieren" }));
    const field = await screen.findByRole("textbox", { name: "Externer Dateilink" });
    const link = `${webAppAddress}/messenger?workspaceFileShare=resolve#tok-geheim`;
    expect(field).toHaveValue(link);
    expect(write).toHaveBeenCalledWith(link);
    const expires = Date.parse(calls.find((c) => c.path.endsWith("/external-shares") && c.method === "POST")!.body!.expiresAtUtc as string);
    expect(expires - before).toBeGreaterThanOrEqual(604_800_000 - 1000);
    expect(expires - before).toBeLessThanOrEqual(604_800_000 + 5000);
    expect(screen.getByText(/Gültig bis/)).toBeInTheDocument();
    expect([...Object.values(window.localStorage), ...Object.values(window.sessionStorage)].join(" ")).not.toContain("tok-geheim");

    fireEvent.click(screen.getByRole("button", { name: "Widerrufen" }));
    await settle();
    expect(screen.queryByText(/Gültig bis/)).toBeNull();

    fireEvent.click(screen.getByText("andere.txt"));
    await settle();
    expect(screen.queryByDisplayValue(link)).toBeNull();
  });

  test("a rename with a stale metadata version shows the server's text and leaves the list", async () => {
    const { calls } = renderFiles("member", {
      [`GET ${R}?limit=100`]: { items: [file("f-1", "notiz.txt")] },
      ...details("f-1", { items: [] }),
      [`GET ${R}/permissions/file/f-1?limit=100`]: { items: [] },
      [`PATCH ${R}/f-1`]: new Error("[workspace-http-status:409] [workspace-file-metadata-conflict] Die Datei wurde inzwischen geändert."),
    });
    fireEvent.click(await screen.findByText("notiz.txt"));
    await screen.findByText("Sieht gut aus");
    vi.spyOn(window, "prompt").mockReturnValueOnce("notiz.txt").mockReturnValueOnce(" neu.txt ");
    fireEvent.click(screen.getByRole("button", { name: "Datei umbenennen" }));
    expect(calls.some((c) => c.method === "PATCH")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Datei umbenennen" }));
    expect(await screen.findByText(/Die Datei wurde inzwischen geändert\./)).toBeInTheDocument();
    expect(calls.find((c) => c.method === "PATCH")?.body).toMatchObject({ name: "neu.txt", folderId: null, isRestricted: false, expectedMetadataVersion: 3 });
    expect(screen.getAllByText("notiz.txt").length).toBeGreaterThan(0);
    expect(screen.queryByText("neu.txt")).toBeNull();
  });
});

describe("request ids", () => {
  test("a failed folder, comment, rename or link is retried with its first id (and the link's expiry); a new change gets a new id", async () => {
    const failedOnce = new Set<string>();
    const flaky = (key: string, answer: unknown) => () => {
      if (failedOnce.has(key)) return answer;
      failedOnce.add(key);
      return new Error("[workspace-http-status:503] Antwort verloren.");
    };
    const { calls } = renderFiles("owner", {
      [`GET ${R}?limit=100`]: { items: [file("f-1", "notiz.txt")] },
      ...details("f-1"),
      [`GET ${R}/permissions/file/f-1?limit=100`]: { items: [], nextCursor: null },
      [`POST ${R}/folders`]: flaky("folder", { folderId: "d-1", name: "Neu" }),
      [`POST ${R}/f-1/comments`]: flaky("comment", { commentId: "c-2", membershipId: "m-me", text: "Passt" }),
      [`PATCH ${R}/f-1`]: flaky("rename", file("f-1", "neu.txt", { metadataVersion: 4 })),
      [`POST ${R}/f-1/external-shares`]: flaky("link", { share: { shareId: "s-1", expiresAtUtc: "2099-01-01T00:00:00Z" }, accessToken: "tok" }),
    });
    const ids = (method: string, suffix: string) => calls.filter((c) => c.method === method && c.path === `${R}${suffix}`).map((c) => c.body!.clientRequestId);
    const twice = async (press: () => void) => {
      press();
      expect((await screen.findAllByText(/Antwort verloren\./)).length).toBeGreaterThan(0);
      press();
      await settle();
    };

    await screen.findByText("notiz.txt");
    const folder = screen.getByRole("textbox", { name: "Neuer Ordner" });
    const createFolder = () => {
      fireEvent.change(folder, { target: { value: "Neu" } });
      fireEvent.click(screen.getByRole("button", { name: /Erstellen/ }));
    };
    await twice(createFolder);
    await settle();
    createFolder();
    await settle();
    const folderIds = ids("POST", "/folders");
    expect(folderIds).toHaveLength(3);
    expect(folderIds[1]).toBe(folderIds[0]);
    expect(folderIds[2]).not.toBe(folderIds[0]);

    fireEvent.click(await screen.findByText("notiz.txt"));
    await screen.findByText("Sieht gut aus");
    await twice(() => {
      fireEvent.change(screen.getByRole("textbox", { name: "Kommentar" }), { target: { value: "Passt" } });
      fireEvent.click(screen.getByRole("button", { name: "Kommentar senden" }));
    });
    await twice(() => fireEvent.click(screen.getByRole("button", { name: "Link erstellen und kopieren" })));
    vi.spyOn(window, "prompt").mockReturnValue("neu.txt");
    await twice(() => fireEvent.click(screen.getByRole("button", { name: "Datei umbenennen" })));
    for (const [method, suffix] of [["POST", "/f-1/comments"], ["POST", "/f-1/external-shares"], ["PATCH", "/f-1"]]) {
      const sent = ids(method, suffix);
      expect(sent, suffix).toHaveLength(2);
      expect(sent[1], suffix).toBe(sent[0]);
    }
    const expiries = calls.filter((c) => c.method === "POST" && c.path.endsWith("/external-shares")).map((c) => c.body!.expiresAtUtc);
    expect(expiries[1]).toBe(expiries[0]);
  });
});

describe("comments", () => {
  test("a slow comment post sends once, and its answer leaves another file's typed comment alone", async () => {
    const answer = deferred<unknown>();
    const { calls } = renderFiles("owner", {
      [`GET ${R}?limit=100`]: { items: [file("f-a", "a.txt"), file("f-b", "b.txt")] },
      ...details("f-a"),
      ...details("f-b"),
      [`POST ${R}/f-a/comments`]: () => answer.promise,
    });
    fireEvent.click(await screen.findByText("a.txt"));
    const field = await screen.findByRole("textbox", { name: "Kommentar" });
    fireEvent.change(field, { target: { value: "Für a" } });
    const send = screen.getByRole("button", { name: "Kommentar senden" });
    fireEvent.click(send);
    fireEvent.click(send);
    await settle();
    expect(send).toBeDisabled();
    expect(calls.filter((c) => c.method === "POST")).toHaveLength(1);

    fireEvent.click(screen.getByText("b.txt"));
    const other = await screen.findByRole("textbox", { name: "Kommentar" });
    fireEvent.change(other, { target: { value: "Für b, noch nicht gesendet" } });
    expect(screen.getByRole("button", { name: "Kommentar senden" })).toBeEnabled();
    await act(async () => answer.resolve({ commentId: "c-a", membershipId: "m-me", text: "Für a" }));
    expect(screen.getByRole("textbox", { name: "Kommentar" })).toHaveValue("Für b, noch nicht gesendet");
    expect(screen.queryByText("Für a")).toBeNull();
  });

  test("the answer clears the field and shows the comment while its file is still shown", async () => {
    renderFiles("owner", {
      [`GET ${R}?limit=100`]: { items: [file("f-a", "a.txt")] },
      ...details("f-a"),
      [`POST ${R}/f-a/comments`]: { commentId: "c-a", membershipId: "m-me", text: "Für a" },
    });
    fireEvent.click(await screen.findByText("a.txt"));
    fireEvent.change(await screen.findByRole("textbox", { name: "Kommentar" }), { target: { value: " Für a " } });
    fireEvent.click(screen.getByRole("button", { name: "Kommentar senden" }));
    // The field's own text matches too, so look in the comment list.
    expect(await screen.findByText("Für a", { selector: ".ws-comments li p" })).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Kommentar" })).toHaveValue("");
  });
});

describe("downloads", () => {
  const plan = (url: string, versionId = "f-1-v1") => ({ fileId: "f-1", versionId, downloadUrl: url, sizeBytes: 3, sha256: "a", name: "n", contentType: "text/plain" });

  test.each([
    ["another host", plan("https://evil.example/f"), "Die Workspace-Dateiadresse ist nicht vertrauenswürdig."],
    ["plain http", plan(`http://workspace-files.storage.quorin-cloud.net/f`), "Die Workspace-Dateiadresse ist nicht vertrauenswürdig."],
    ["another version", plan(`${storage}/f?versionId=v9`, "v9"), "The displayed file version changed."],
  ])("%s opens nothing and says why", async (_name, answer, text) => {
    const { shell } = renderFiles("member", {
      [`GET ${R}?limit=100`]: { items: [file("f-1", "notiz.txt")] },
      ...details("f-1"),
      [`GET ${R}/permissions/file/f-1?limit=100`]: { items: [] },
      [`GET ${R}/f-1/download?versionId=f-1-v1`]: answer,
    });
    fireEvent.click(await screen.findByText("notiz.txt"));
    fireEvent.click(await screen.findByRole("button", { name: "v1 · 1.5 KB" }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(shell.callsOf("quorin_open_external_url")).toHaveLength(0);
  });

  test("a plan on the storage host for the asked file goes to the system browser", async () => {
    const { shell } = renderFiles("member", {
      [`GET ${R}?limit=100`]: { items: [file("f-1", "notiz.txt")] },
      [`GET ${R}/f-1/download`]: plan(`${storage}/workspaces/ws-1/files/f-1/versions/x-f-1-v1?versionId=f-1-v1&sig=a%2Fb`),
    });
    const row = (await screen.findByText("notiz.txt")).closest("li")!;
    fireEvent.click(within(row).getByRole("button", { name: "Herunterladen" }));
    await settle();
    expect(shell.callsOf("quorin_open_external_url").map((c) => c.args)).toEqual([
      { url: `${storage}/workspaces/ws-1/files/f-1/versions/x-f-1-v1?versionId=f-1-v1&sig=a%2Fb` },
    ]);
  });
});

describe("team documents", () => {
  test("a linked library that accepts contributions turns the copy switch on; the screen replaces the area", async () => {
    renderFiles("member", {}, {
      documents_status: { linked: true, bootstrap: { libraries: [{ key: "l-a", name: "Handbuch", canContribute: false }, { key: "l-b", name: "Projekte", canContribute: true }] } },
    });
    expect(await screen.findByText("Verknüpft: Projekte")).toBeInTheDocument();
    expect(screen.getByRole("switch", { name: "Uploads zusätzlich dort speichern" })).toBeChecked();
    fireEvent.click(screen.getByRole("button", { name: "Öffnen oder verknüpfen" }));
    expect(screen.queryByText("Dateien hinzufügen")).toBeNull();
  });
});

describe("further pages", () => {
  test("a folder of 250 files reads its further pages on demand, each once, until the last", async () => {
    const files = Array.from({ length: 250 }, (_, i) => file(`f-${i + 1}`, `datei-${i + 1}.txt`));
    const page = (n: number) => ({ items: files.slice((n - 1) * 100, n * 100), nextCursor: n < 3 ? `p${n + 1}` : null });
    const routes: Record<string, Route> = {
      [`GET ${R}?limit=100`]: page(1),
      [`GET ${R}/folders?limit=100`]: { items: [{ folderId: "d-1", name: "Archiv", isRestricted: false }], nextCursor: null },
    };
    for (let n = 2; n <= 3; n += 1) routes[`GET ${R}?limit=100&cursor=p${n}`] = page(n);
    const { calls } = renderFiles("member", routes);
    await screen.findByText("datei-1.txt");
    for (let n = 2; n <= 3; n += 1) {
      await act(async () => {
        // By text: a role query over hundreds of rows costs seconds in jsdom.
        fireEvent.click(screen.getByText("Weitere laden"));
      });
      await settle();
    }
    expect(screen.queryByText("Weitere laden")).not.toBeInTheDocument();
    // Folders had one page: only files were read again, each page once.
    expect(calls.filter((c) => c.path.startsWith(`${R}/folders`))).toHaveLength(1);
    expect(calls.filter((c) => c.path.startsWith(`${R}?limit=100&cursor=`)).map((c) => c.path.split("cursor=")[1])).toEqual(
      ["p2", "p3"],
    );
    expect(screen.getByText("Archiv")).toBeInTheDocument();
  });
});
