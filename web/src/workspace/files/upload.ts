// Uploading picked files into the workspace: plan, bytes to the planned storage address, journalled
// completion, and optionally a copy into a linked team documents library.
import type { UploadTokenRecord } from "../../api/clipboard";
import { uploadToTeamDocuments } from "../../documents/documentsApi";
import { isSessionChanged, runBatch } from "../../shell/binding";
import { invoke } from "../../shell/shell";
import { completeFileVersion } from "../completeFileVersion";
import { recordFileCompletion, type FileCompletionEntry } from "../completionJournal";
import { contentTypeForFileName, isObjectVersionId } from "../files";
import { displayText, randomRequestId } from "../ids";
import type { WorkspaceRequest } from "../types";

export const refusedTypeText = "Dieser Dateityp ist für Workspace-Dateien nicht freigegeben.";
export const noObjectVersionText = "Der Workspace-Speicher hat keine gültige unveränderliche Objektversion bestätigt.";
export const incompleteContextText = "Der aktive Workspace-Kontext ist unvollständig.";
export const incompletePlanText = "Der Upload-Plan des Workspace ist unvollständig.";
export const documentsSyncFailedPrefix =
  "Die Datei ist in Quorin verfügbar, aber die Synchronisierung zu Team-Dokumente ist fehlgeschlagen: ";

export interface UploadedFileRef {
  fileId: string;
  name: string;
  isRestricted: boolean;
  metadataVersion: unknown;
}

export interface WorkspaceUploadPlan {
  uploadUrl: string;
  requiredHeaders?: Record<string, string>;
  file: { fileId: string };
  version: { versionId: string; versionNumber: number };
}

export interface UploadContext {
  request: WorkspaceRequest;
  filesRoot: string;
  workspaceId: string;
  userId: string;
  folderId: string | null;
  /** The toolbar's restricted switch, for new files. */
  restricted: boolean;
  /** The linked team documents library, when uploads also go there. */
  documentsLibraryKey: string | null;
  userAgent?: string;
  now?: () => number;
}

function discard(uploadToken: string) {
  invoke("quorin_discard_upload_token", { uploadToken }).catch(() => undefined);
}

function readPlan(answer: unknown): WorkspaceUploadPlan {
  const plan = answer as Partial<WorkspaceUploadPlan> | null;
  if (
    !plan ||
    typeof plan.uploadUrl !== "string" ||
    typeof plan.file?.fileId !== "string" ||
    !plan.file.fileId ||
    typeof plan.version?.versionId !== "string" ||
    !plan.version.versionId
  )
    throw incompletePlanText;
  return plan as WorkspaceUploadPlan;
}

/** Uploads one picked file, a new version of `existing` when given; rejects with the file's failure. */
export async function uploadWorkspaceFile(
  picked: UploadTokenRecord,
  existing: UploadedFileRef | null,
  context: UploadContext,
): Promise<void> {
  // Two copies of the token serve the documents upload and its one retry; the picked token goes to the workspace.
  let copies: UploadTokenRecord[] = [];
  let documentsError = "";
  if (context.documentsLibraryKey) {
    const settled = await Promise.allSettled([
      invoke<UploadTokenRecord>("quorin_duplicate_upload_token", { uploadToken: picked.uploadToken }, context.request.binding),
      invoke<UploadTokenRecord>("quorin_duplicate_upload_token", { uploadToken: picked.uploadToken }, context.request.binding),
    ]);
    for (const outcome of settled) {
      if (outcome.status === "fulfilled" && outcome.value?.uploadToken) copies.push(outcome.value);
      else if (outcome.status === "rejected" && !documentsError) documentsError = displayText(outcome.reason);
    }
  }
  const unusedCopies = () => {
    for (const copy of copies) discard(copy.uploadToken);
    copies = [];
  };

  let plan: WorkspaceUploadPlan;
  const planRequestId = randomRequestId();
  try {
    const name = existing ? existing.name : picked.fileName;
    const contentType = contentTypeForFileName(name);
    if (!contentType) throw refusedTypeText;
    plan = readPlan(
      await context.request("POST", `${context.filesRoot}/upload-plan`, {
        fileId: existing ? existing.fileId : null,
        folderId: context.folderId,
        name,
        contentType,
        sizeBytes: picked.sizeBytes,
        sha256: picked.sha256,
        isRestricted: existing ? existing.isRestricted : context.restricted,
        expectedMetadataVersion: existing ? existing.metadataVersion : null,
        clientRequestId: planRequestId,
      }),
    );
  } catch (failure) {
    discard(picked.uploadToken);
    unusedCopies();
    throw failure;
  }

  try {
    const stored = await invoke<{ objectVersionId?: unknown } | null>(
      "quorin_upload_file",
      { request: { uploadToken: picked.uploadToken, url: plan.uploadUrl, method: "PUT", headers: plan.requiredHeaders ?? {} } },
      context.request.binding,
    );
    const objectVersionId = stored?.objectVersionId;
    if (!isObjectVersionId(objectVersionId)) throw noObjectVersionText;
    if (!context.userId || !context.workspaceId) throw incompleteContextText;
    const entry: FileCompletionEntry = {
      userId: context.userId,
      workspaceId: context.workspaceId,
      fileId: plan.file.fileId,
      versionId: plan.version.versionId,
      objectVersionId,
      clientRequestId: `${planRequestId}-complete`,
      createdAtUtc: new Date((context.now ?? Date.now)()).toISOString(),
    };
    recordFileCompletion(entry);
    await completeFileVersion(entry, context.request);
  } catch (failure) {
    unusedCopies();
    throw failure;
  }

  if (context.documentsLibraryKey && copies.length) {
    const platform = (context.userAgent ?? navigator.userAgent).includes("Mac") ? "macos" : "windows";
    const sourceId = `${platform}-workspace:${context.workspaceId}:${plan.file.fileId}:${plan.version.versionNumber}`;
    while (copies.length) {
      const copy = copies.shift()!;
      try {
        await uploadToTeamDocuments(picked, context.documentsLibraryKey, "", sourceId, copy.uploadToken, context.request.binding);
        documentsError = "";
        break;
      } catch (failure) {
        documentsError = displayText(failure);
        discard(copy.uploadToken);
      }
    }
    unusedCopies();
  }
  if (documentsError) throw `${documentsSyncFailedPrefix}${documentsError}`;
}

export const uploadFailureSummary = (failures: readonly string[]) =>
  `${failures.length} Uploads sind fehlgeschlagen. Erfolgreiche Uploads bleiben erhalten. ${failures.slice(0, 3).join(" · ")}`;

/**
 * Uploads the picked files one after the other; a failing file does not stop the others. The batch
 * stops when its screen ends (`stopped`) or its user or membership changed; the files it did not
 * reach are let go.
 */
export async function uploadWorkspaceFiles(
  picked: readonly UploadTokenRecord[],
  existing: UploadedFileRef | null,
  context: UploadContext,
  onProgress: (text: string) => void,
  stopped: () => boolean = () => false,
): Promise<string[]> {
  const failures: string[] = [];
  await runBatch(
    picked,
    context.request.binding,
    stopped,
    async (file, index) => {
      onProgress(`${index + 1}/${picked.length} · ${file.fileName}`);
      try {
        await uploadWorkspaceFile(file, existing, context);
      } catch (failure) {
        if (isSessionChanged(failure)) throw failure;
        failures.push(`${file.fileName}: ${displayText(failure)}`);
      }
    },
    (rest) => rest.forEach((file) => discard(file.uploadToken)),
  );
  return failures;
}
