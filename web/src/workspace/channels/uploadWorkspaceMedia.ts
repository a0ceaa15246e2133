// A pasted image or video becomes a workspace file that a message can carry: stage, plan, upload,
// journal, complete. Whatever fails, the upload token is given back.
import { discardUploadToken, stageClipboardFile } from "../../api/clipboard";
import { boundInvoke } from "../../shell/shell";
import { completeFileVersion } from "../completeFileVersion";
import { recordFileCompletion } from "../completionJournal";
import { contentTypeForFileName, isObjectVersionId } from "../files";
import { workspacePath } from "../ids";
import type { WorkspaceRequest } from "../types";
import type { WorkspaceFileRecord } from "./paneMemory";

export const unsupportedMediaText = "Dieses Bild- oder Videoformat ist für Workspace-Nachrichten nicht freigegeben.";
export const noObjectVersionText = "Der Workspace-Speicher hat keine gültige unveränderliche Objektversion bestätigt.";

interface UploadPlan {
  uploadUrl: string;
  requiredHeaders?: Record<string, string>;
  file: { fileId: string };
  version: { versionId: string };
}

export async function uploadWorkspaceMedia(options: {
  file: File;
  index?: number;
  workspaceId: string;
  userId: string;
  request: WorkspaceRequest;
}): Promise<WorkspaceFileRecord> {
  const { file, workspaceId, userId, request } = options;
  // The native steps belong to the same membership as the requests.
  const invoke = boundInvoke(request.binding);
  const staged = await stageClipboardFile(file, options.index ?? 0, invoke);
  try {
    const contentType = contentTypeForFileName(staged.fileName) ?? "";
    if (!contentType.startsWith("image/") && !contentType.startsWith("video/")) throw new Error(unsupportedMediaText);
    const clientRequestId = crypto.randomUUID();
    const plan = await request<UploadPlan>("POST", `${workspacePath(workspaceId)}/files/upload-plan`, {
      fileId: null,
      folderId: null,
      name: staged.fileName,
      contentType,
      sizeBytes: staged.sizeBytes,
      sha256: staged.sha256,
      isRestricted: false,
      expectedMetadataVersion: null,
      clientRequestId,
    });
    const uploaded = await invoke<{ objectVersionId?: unknown }>("quorin_upload_file", {
      request: { uploadToken: staged.uploadToken, url: plan.uploadUrl, method: "PUT", headers: plan.requiredHeaders ?? {} },
    });
    const objectVersionId = uploaded?.objectVersionId;
    if (!isObjectVersionId(objectVersionId)) throw new Error(noObjectVersionText);
    const entry = {
      userId,
      workspaceId,
      fileId: plan.file.fileId,
      versionId: plan.version.versionId,
      objectVersionId,
      clientRequestId: `${clientRequestId}-complete`,
      createdAtUtc: new Date().toISOString(),
    };
    recordFileCompletion(entry);
    return (await completeFileVersion(entry, request)) as WorkspaceFileRecord;
  } catch (failure) {
    await discardUploadToken(staged.uploadToken).catch(() => undefined);
    throw failure;
  }
}

/** Pasted files one after another, each record handed on as it completes; the first failure ends the batch. */
export async function uploadWorkspaceMediaBatch(
  files: readonly File[],
  options: { workspaceId: string; userId: string; request: WorkspaceRequest },
  onUploaded: (record: WorkspaceFileRecord) => void,
): Promise<void> {
  for (const [index, file] of files.entries()) onUploaded(await uploadWorkspaceMedia({ file, index, ...options }));
}
