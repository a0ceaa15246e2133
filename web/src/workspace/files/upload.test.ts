import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { enterWorkspaceMembership, noteSessionUser } from "../../shell/binding";
import { deferred } from "../../test/deferred";
import { installFakeShell, Rejection } from "../../test/fakeShell";
import { workspaceCall } from "../WorkspaceProvider";
import { fileCompletionsKey, pendingFileCompletions, readFileCompletions } from "../completionJournal";
import type { WorkspaceRequest } from "../types";
import {
  documentsSyncFailedPrefix,
  noObjectVersionText,
  refusedTypeText,
  uploadFailureSummary,
  uploadWorkspaceFile,
  uploadWorkspaceFiles,
  type UploadContext,
} from "./upload";

const R = "/api/workspaces/v1/ws-1/files";
const picked = (fileName: string, token = `tok-${fileName}`) => ({
  uploadToken: token,
  fileName,
  contentType: "application/octet-stream",
  sizeBytes: 1234,
  sha256: "ab".repeat(32),
});

let planCount = 0;
function workspaceApi(completion: (attempt: number) => unknown = () => ({ ok: true })) {
  const calls: { method: string; path: string; body?: Record<string, unknown> }[] = [];
  let attempts = 0;
  const request = vi.fn(async (method: string, path: string, body?: unknown) => {
    calls.push({ method, path, body: body as Record<string, unknown> });
    if (path === `${R}/upload-plan`) {
      planCount += 1;
      const b = body as { name: string };
      if (b.name.startsWith("broken")) throw "[workspace-http-status:409] [workspace-file-conflict] Konflikt";
      return {
        uploadUrl: `https://uploads.quorin.app/put/${planCount}`,
        requiredHeaders: { "content-type": "text/markdown", "if-none-match": "*" },
        file: { fileId: `f-${planCount}` },
        version: { versionId: `v-${planCount}`, versionNumber: 3 },
      };
    }
    if (path.endsWith("/complete")) {
      attempts += 1;
      const answer = completion(attempts);
      if (typeof answer === "string") throw answer;
      return answer;
    }
    throw `no route ${method} ${path}`;
  });
  return { calls, request: request as unknown as WorkspaceRequest, attempts: () => attempts };
}

function context(request: UploadContext["request"], change: Partial<UploadContext> = {}): UploadContext {
  return {
    request,
    filesRoot: R,
    workspaceId: "ws-1",
    userId: "u-1",
    folderId: "folder-7",
    restricted: true,
    documentsLibraryKey: null,
    userAgent: "Mozilla/5.0 (X11; Linux x86_64)",
    ...change,
  };
}

beforeEach(() => {
  planCount = 0;
});
afterEach(() => vi.useRealTimers());

describe("uploadWorkspaceFile", () => {
  test("report.EXE fails before any plan and its token is discarded; Notes.MD goes as text/markdown", async () => {
    const shell = installFakeShell({ quorin_discard_upload_token: null, quorin_upload_file: { objectVersionId: "obj-1" } });
    const api = workspaceApi();
    await expect(uploadWorkspaceFile(picked("report.EXE"), null, context(api.request))).rejects.toBe(refusedTypeText);
    expect(api.calls).toHaveLength(0);
    expect(shell.callsOf("quorin_discard_upload_token").map((c) => c.args)).toEqual([{ uploadToken: "tok-report.EXE" }]);

    await uploadWorkspaceFile(picked("Notes.MD"), null, context(api.request));
    const plan = api.calls[0];
    expect(plan.body).toMatchObject({
      fileId: null,
      folderId: "folder-7",
      name: "Notes.MD",
      contentType: "text/markdown",
      sizeBytes: 1234,
      isRestricted: true,
      expectedMetadataVersion: null,
    });
    expect(shell.callsOf("quorin_upload_file")[0].args).toEqual({
      request: {
        uploadToken: "tok-Notes.MD",
        url: "https://uploads.quorin.app/put/1",
        method: "PUT",
        headers: { "content-type": "text/markdown", "if-none-match": "*" },
      },
    });
    const complete = api.calls[1];
    expect(complete.path).toBe(`${R}/f-1/versions/v-1/complete`);
    expect(complete.body).toEqual({ objectVersionId: "obj-1", clientRequestId: `${plan.body!.clientRequestId}-complete` });
    expect(readFileCompletions()).toEqual([]);
  });

  test("a new version keeps the file's name, type, restriction and metadata version", async () => {
    installFakeShell({ quorin_upload_file: { objectVersionId: "obj-1" } });
    const api = workspaceApi();
    const existing = { fileId: "f-plan", name: "plan.xlsx", isRestricted: false, metadataVersion: 12 };
    await uploadWorkspaceFile(picked("plan-final.ods"), existing, context(api.request));
    expect(api.calls[0].body).toMatchObject({
      fileId: "f-plan",
      name: "plan.xlsx",
      contentType: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
      isRestricted: false,
      expectedMetadataVersion: 12,
    });
  });

  test("scan pending five times, then done: 1+2+3+4+5 s of waiting with one request id, journal empty", async () => {
    vi.useFakeTimers();
    installFakeShell({ quorin_upload_file: { objectVersionId: "obj-1" } });
    const api = workspaceApi((n) => (n <= 5 ? "[workspace-http-status:409] [workspace-file-scan-pending] Scan läuft" : { done: true }));
    let finished = false;
    const upload = uploadWorkspaceFile(picked("a.txt"), null, context(api.request)).then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(api.attempts()).toBe(1);
    expect(readFileCompletions()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(finished).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await upload;
    expect(api.attempts()).toBe(6);
    const ids = new Set(api.calls.filter((c) => c.path.endsWith("/complete")).map((c) => c.body!.clientRequestId));
    expect(ids.size).toBe(1);
    expect(window.localStorage.getItem(fileCompletionsKey)).toBe("[]");
  });

  test("a quarantined completion leaves the journal and fails with the server's text; another failure keeps it", async () => {
    installFakeShell({ quorin_upload_file: { objectVersionId: "obj-1" } });
    const quarantined = workspaceApi(() => "[workspace-http-status:422] [workspace-file-quarantined] Schadsoftware gefunden");
    await expect(uploadWorkspaceFile(picked("a.txt"), null, context(quarantined.request))).rejects.toMatch("Schadsoftware gefunden");
    expect(readFileCompletions()).toEqual([]);
    const down = workspaceApi(() => "[workspace-http-status:503] Wartung");
    await expect(uploadWorkspaceFile(picked("b.txt"), null, context(down.request))).rejects.toMatch("Wartung");
    expect(readFileCompletions()).toMatchObject([{ fileId: "f-2", versionId: "v-2", objectVersionId: "obj-1", userId: "u-1" }]);
  });

  test.each([
    ["missing", null],
    ["the text null", { objectVersionId: "null" }],
    ["a control character", { objectVersionId: "obj\n1" }],
  ])("an object version that is %s fails and no completion is sent", async (_name, answer) => {
    installFakeShell({ quorin_upload_file: answer });
    const api = workspaceApi();
    await expect(uploadWorkspaceFile(picked("a.txt"), null, context(api.request))).rejects.toBe(noObjectVersionText);
    expect(api.calls.some((c) => c.path.endsWith("/complete"))).toBe(false);
    expect(readFileCompletions()).toEqual([]);
  });
});

describe("team documents copy", () => {
  function documentsShell(prepare: () => unknown) {
    let dup = 0;
    return installFakeShell({
      quorin_upload_file: (args) => {
        const token = (args as { request: { uploadToken: string } }).request.uploadToken;
        return token.startsWith("copy") ? {} : { objectVersionId: "obj-1" };
      },
      quorin_duplicate_upload_token: () => ({ ...picked("a.txt"), uploadToken: `copy-${++dup}` }),
      quorin_discard_upload_token: null,
      documents_request: (args) => {
        const path = (args as { request: { path: string } }).request.path;
        return path.endsWith("/prepare") ? prepare() : {};
      },
    });
  }

  test("two copies up front; a failed first attempt is retried with the second, whose success clears the error", async () => {
    let prepares = 0;
    const shell = documentsShell(() => (++prepares === 1 ? new Rejection("Bibliothek gesperrt") : { uploadUrl: "https://documents-storage.quorin.app/x", intentId: "i-1" }));
    const api = workspaceApi();
    await uploadWorkspaceFile(picked("a.txt"), null, context(api.request, { documentsLibraryKey: "lib-b", userAgent: "Mozilla (Macintosh; Intel Mac OS X)" }));
    expect(shell.callsOf("quorin_duplicate_upload_token")).toHaveLength(2);
    const prepare = shell.callsOf("documents_request")[1].args as { request: { body: Record<string, unknown> } };
    expect(prepare.request.body).toMatchObject({ libraryKey: "lib-b", folderId: null, sourceId: "macos-workspace:ws-1:f-1:3" });
    const uploads = shell.callsOf("quorin_upload_file").map((c) => (c.args as { request: { uploadToken: string } }).request.uploadToken);
    expect(uploads).toEqual(["tok-a.txt", "copy-2"]);
    // the copy of the refused attempt is dropped
    expect(shell.callsOf("quorin_discard_upload_token").map((c) => c.args)).toEqual([{ uploadToken: "copy-1" }]);
  });

  test("the workspace copy stays when team documents fail twice; a failed plan discards both copies", async () => {
    const shell = documentsShell(() => new Rejection("Team-Dokumente nicht erreichbar"));
    const api = workspaceApi();
    await expect(uploadWorkspaceFile(picked("a.txt"), null, context(api.request, { documentsLibraryKey: "lib-b" }))).rejects.toBe(
      `${documentsSyncFailedPrefix}Team-Dokumente nicht erreichbar`,
    );
    expect(api.calls.some((c) => c.path.endsWith("/complete"))).toBe(true);

    shell.calls.length = 0;
    await expect(uploadWorkspaceFile(picked("broken.txt"), null, context(api.request, { documentsLibraryKey: "lib-b" }))).rejects.toMatch("Konflikt");
    expect(shell.callsOf("quorin_discard_upload_token").map((c) => (c.args as { uploadToken: string }).uploadToken).sort()).toEqual([
      "copy-3",
      "copy-4",
      "tok-broken.txt",
    ]);
  });
});

describe("uploadWorkspaceFiles", () => {
  test("three files with the second failing: the others are uploaded, the failure is summarised", async () => {
    installFakeShell({ quorin_upload_file: { objectVersionId: "obj-1" }, quorin_discard_upload_token: null });
    const api = workspaceApi();
    const progress: string[] = [];
    const failures = await uploadWorkspaceFiles([picked("eins.txt"), picked("broken.txt"), picked("drei.txt")], null, context(api.request), (t) => progress.push(t));
    expect(progress).toEqual(["1/3 · eins.txt", "2/3 · broken.txt", "3/3 · drei.txt"]);
    expect(failures).toEqual(["broken.txt: [workspace-file-conflict] Konflikt"]);
    expect(api.calls.filter((c) => c.path.endsWith("/complete"))).toHaveLength(2);
    expect(uploadFailureSummary(failures)).toBe(
      "1 Uploads sind fehlgeschlagen. Erfolgreiche Uploads bleiben erhalten. broken.txt: [workspace-file-conflict] Konflikt",
    );
    expect(uploadFailureSummary(["a", "b", "c", "d"])).toMatch(/^4 Uploads .* a · b · c$/);
  });

  test("a change of user while the first file's bytes go: nothing more is sent, the rest is let go, the journal keeps the file", async () => {
    localStorage.clear();
    const bytes = deferred<unknown>();
    const shell = installFakeShell({
      quorin_discard_upload_token: null,
      quorin_upload_file: () => bytes.promise,
      quorin_workspace_request: (args) => {
        const { path } = args!.request as { path: string };
        return path.endsWith("/upload-plan")
          ? { uploadUrl: "https://uploads.quorin.app/put/1", file: { fileId: "f-1" }, version: { versionId: "v-1", versionNumber: 1 } }
          : { ok: true };
      },
    });
    noteSessionUser("u-1");
    const binding = enterWorkspaceMembership("ws-1", "m-1");
    const request = Object.assign(
      <T,>(method: string, path: string, body?: unknown) => workspaceCall<T>("ws-1", method, path, body, binding),
      { binding },
    ) as WorkspaceRequest;
    const batch = uploadWorkspaceFiles([picked("eins.txt"), picked("zwei.txt"), picked("drei.txt")], null, context(request), () => undefined);
    await vi.waitFor(() => expect(shell.callsOf("quorin_upload_file")).toHaveLength(1));
    noteSessionUser("u-2");
    bytes.resolve({ objectVersionId: "obj-1" });
    expect(await batch).toEqual([]);

    const sent = shell.callsOf("quorin_workspace_request").map((c) => (c.args!.request as { path: string }).path);
    expect(sent).toEqual([`${R}/upload-plan`]);
    expect(shell.callsOf("quorin_upload_file")).toHaveLength(1);
    expect(shell.callsOf("quorin_discard_upload_token").map((c) => c.args?.uploadToken)).toEqual(["tok-zwei.txt", "tok-drei.txt"]);
    // The first user's next session finishes the file.
    expect(pendingFileCompletions("u-1", "ws-1")).toMatchObject([{ fileId: "f-1", versionId: "v-1", objectVersionId: "obj-1" }]);
  });
});
