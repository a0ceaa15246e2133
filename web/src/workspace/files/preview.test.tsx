import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { installFakeShell } from "../../test/fakeShell";
import { untrustedStorageUrlText } from "../files";
import {
  checkPreviewAuthority,
  decodeTextPreview,
  loadFilePreview,
  previewAuthorityMismatch,
  previewContextChanged,
  previewSizeExceeded,
  previewVersionChanged,
  type PreviewData,
} from "./preview";
import { WorkspaceFilePreview } from "./WorkspaceFilePreview";
import type { WorkspaceRequest } from "../types";

const host = "workspace-files.storage.quorin-cloud.net";
const now = Date.parse("2026-12-16T12:00:00Z");
const address = (query = "versionId=v-2", path = "/workspaces/ws-1/files/f-1/versions/obj-9f-v-2") => `https://${host}${path}?${query}`;
const plan = (change: Record<string, unknown> = {}) => ({
  fileId: "f-1",
  versionId: "v-2",
  downloadUrl: address(),
  sizeBytes: 1024,
  contentType: "image/png",
  expiresAtUtc: "2026-12-16T12:05:00Z",
  ...change,
});

describe("checkPreviewAuthority", () => {
  test("a plan for the file's version on the storage host answers its address", () => {
    expect(checkPreviewAuthority(plan(), "ws-1", "f-1", "image", now)).toBe(address());
    expect(checkPreviewAuthority(plan({ sizeBytes: 20_971_521, contentType: "video/mp4" }), "ws-1", "f-1", "video", now)).toBe(address());
    expect(checkPreviewAuthority(plan({ sizeBytes: 20_971_520 }), "ws-1", "f-1", "image", now)).toBe(address());
  });

  test.each([
    ["another host", { downloadUrl: `https://evil.example/workspaces/ws-1/files/f-1/versions/x-v-2?versionId=v-2` }],
    ["a port", { downloadUrl: `https://${host}:8443/workspaces/ws-1/files/f-1/versions/x-v-2?versionId=v-2` }],
    ["plain http", { downloadUrl: `http://${host}/workspaces/ws-1/files/f-1/versions/x-v-2?versionId=v-2` }],
    ["user information", { downloadUrl: `https://me@${host}/workspaces/ws-1/files/f-1/versions/x-v-2?versionId=v-2` }],
    ["a fragment", { downloadUrl: `${address()}#top` }],
  ])("%s is not trusted", (_name, change) => {
    expect(() => checkPreviewAuthority(plan(change), "ws-1", "f-1", "image", now)).toThrow(untrustedStorageUrlText);
  });

  test.each([
    ["two versionId parameters", { downloadUrl: address("versionId=v-2&versionId=v-3") }],
    ["an empty versionId", { downloadUrl: address("versionId=") }],
    ["a path ending in another version", { downloadUrl: address("versionId=v-2", "/workspaces/ws-1/files/f-1/versions/obj-v-3") }],
    ["a deeper path", { downloadUrl: address("versionId=v-2", "/workspaces/ws-1/files/f-1/versions/a/b-v-2") }],
    ["another file in the path", { downloadUrl: address("versionId=v-2", "/workspaces/ws-1/files/f-9/versions/x-v-2") }],
    ["another file id", { fileId: "f-9" }],
    ["no version", { versionId: "" }],
    ["an image of 20,971,521 bytes", { sizeBytes: 20_971_521 }],
    ["a fractional size", { sizeBytes: 10.5 }],
    ["an expired plan", { expiresAtUtc: "2026-12-16T11:59:59Z" }],
    ["an unreadable expiry", { expiresAtUtc: "bald" }],
    ["another kind", { contentType: "video/mp4" }],
  ])("%s does not match", (_name, change) => {
    expect(() => checkPreviewAuthority(plan(change), "ws-1", "f-1", "image", now)).toThrow(previewAuthorityMismatch);
  });
});

function base64(bytes: Uint8Array): string {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
}

describe("text previews", () => {
  const answer = (bytes: Uint8Array, change: Record<string, unknown> = {}) => ({
    fileId: "f-1",
    versionId: "v-2",
    offset: 0,
    sizeBytes: bytes.length,
    sha256: "ab",
    name: "notes.md",
    contentType: "Text/Markdown; charset=utf-8",
    bytesBase64: base64(bytes),
    ...change,
  });

  test("a 70,000-byte file shows its first 65,536 bytes as an excerpt", () => {
    const first = new TextEncoder().encode("ä".repeat(32_768));
    expect(first.length).toBe(65_536);
    const preview = decodeTextPreview(answer(first, { sizeBytes: 70_000 }), "f-1", false);
    expect(preview.truncated).toBe(true);
    expect(preview.text).toBe("ä".repeat(32_768));
    expect(decodeTextPreview(answer(new TextEncoder().encode("kurz")), "f-1", false)).toEqual({ text: "kurz", truncated: false });
  });

  test("invalid UTF-8 becomes replacement characters", () => {
    expect(decodeTextPreview(answer(new Uint8Array([0x61, 0xff, 0x62])), "f-1", false).text).toBe("a\uFFFDb");
  });

  test.each([
    ["an aborted load", {}, true, previewContextChanged],
    ["another file", { fileId: "f-2" }, false, previewContextChanged],
    ["a type without text kind", { contentType: "application/pdf" }, false, previewContextChanged],
    ["more than 87,384 base64 characters", { bytesBase64: "A".repeat(87_388) }, false, previewContextChanged],
    ["more than 65,536 decoded bytes", { bytesBase64: "A".repeat(87_384) }, false, previewSizeExceeded],
  ])("%s fails", (_name, change, aborted, text) => {
    expect(() => decodeTextPreview(answer(new Uint8Array([0x61]), change), "f-1", aborted)).toThrow(text);
  });

  test("media previews read the shown version's plan and refuse an answer for another version", async () => {
    const request = vi.fn(async () => plan({ versionId: "v-3", downloadUrl: address("versionId=v-3", "/workspaces/ws-1/files/f-1/versions/o-v-3") }));
    const file = { fileId: "f-1", contentType: "image/png", currentVersionNumber: 2 };
    const versions = [
      { versionId: "v-1", versionNumber: 1 },
      { versionId: "v-2", versionNumber: 2 },
    ];
    await expect(loadFilePreview({ workspaceId: "ws-1", request: request as never }, file, versions, new AbortController().signal)).rejects.toBe(previewVersionChanged);
    expect(request).toHaveBeenCalledWith("GET", "/api/workspaces/v1/ws-1/files/f-1/download?versionId=v-2");
  });

  test("text previews go through the native ranged read of the shown version", async () => {
    const shell = installFakeShell({ quorin_workspace_file_preview: answer(new TextEncoder().encode("# Titel")) });
    const file = { fileId: "f-1", contentType: "text/markdown", currentVersionNumber: 2 };
    const data = await loadFilePreview({ workspaceId: "ws-1", request: vi.fn() as WorkspaceRequest }, file, [{ versionId: "v-2", versionNumber: 2 }], new AbortController().signal);
    expect(data).toEqual({ text: "# Titel", truncated: false });
    expect(shell.callsOf("quorin_workspace_file_preview")[0].args).toEqual({ workspaceId: "ws-1", fileId: "f-1", versionId: "v-2" });
  });
});

describe("WorkspaceFilePreview", () => {
  afterEach(() => vi.useRealTimers());

  test("a load that is still running after 30 s shows the error and its late answer is ignored", async () => {
    vi.useFakeTimers();
    let resolve!: (data: PreviewData) => void;
    const signals: AbortSignal[] = [];
    const load = vi.fn((signal: AbortSignal) => {
      signals.push(signal);
      return new Promise<PreviewData>((r) => (resolve = r));
    });
    render(<WorkspaceFilePreview scopeKey="ws-1:m-1:f-1:2" name="notes.txt" contentType="text/plain" locale="de-DE" load={load} />);
    fireEvent.click(screen.getByRole("button", { name: "Vorschau öffnen" }));
    expect(screen.getByText("Vorschau wird geladen …")).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(29_999));
    expect(screen.getByText("Vorschau wird geladen …")).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByText(/Die Vorschau konnte nicht geladen werden/)).toBeInTheDocument();
    expect(signals[0].aborted).toBe(true);
    await act(async () => resolve({ text: "zu spät", truncated: false }));
    expect(screen.queryByText("zu spät")).toBeNull();
    expect(screen.getByRole("button", { name: "Vorschau öffnen" })).toBeInTheDocument();
  });

  test("text shows with the excerpt note; a new scope aborts and starts idle; no kind asks for a download", async () => {
    const signals: AbortSignal[] = [];
    const load = vi.fn(async (signal: AbortSignal) => {
      signals.push(signal);
      return { text: "", truncated: true };
    });
    const view = render(<WorkspaceFilePreview scopeKey="a" name="leer.txt" contentType="text/plain" locale="en-US" load={load} />);
    fireEvent.click(screen.getByRole("button", { name: "Open preview" }));
    expect(await screen.findByText("Empty file")).toBeInTheDocument();
    expect(screen.getByText(/Excerpt/)).toBeInTheDocument();
    expect(screen.getByLabelText("leer.txt")).toHaveAttribute("tabindex", "0");
    view.rerender(<WorkspaceFilePreview scopeKey="b" name="bild.heic" contentType="image/heic" locale="de-DE" load={load} />);
    expect(screen.queryByText("Leere Datei")).toBeNull();
    expect(screen.getByText("Für dieses Format bitte die Datei herunterladen.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Vorschau öffnen" })).toBeNull();
    expect(screen.getByRole("region", { name: "Dateivorschau" })).toBeInTheDocument();
  });
});
