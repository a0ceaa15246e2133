// Confirms an uploaded file version, waiting while the server still scans it.
import { forgetFileCompletion, type FileCompletionEntry } from "./completionJournal";
import { serverErrorCode } from "./files";
import { workspacePath } from "./ids";
import type { WorkspaceRequest } from "./types";

const maxAttempts = 12;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Up to 12 attempts with the entry's one request id. A confirmed or quarantined version leaves the
 * journal; any other failure leaves the entry there for a later attempt.
 */
export async function completeFileVersion<T = unknown>(entry: FileCompletionEntry, request: WorkspaceRequest): Promise<T> {
  const path = `${workspacePath(entry.workspaceId)}/files/${encodeURIComponent(entry.fileId)}/versions/${encodeURIComponent(entry.versionId)}/complete`;
  for (let attempt = 1; ; attempt += 1) {
    try {
      const answer = await request<T>("POST", path, {
        objectVersionId: entry.objectVersionId,
        clientRequestId: entry.clientRequestId,
      });
      forgetFileCompletion(entry);
      return answer;
    } catch (failure) {
      const code = serverErrorCode(failure);
      if (code === "workspace-file-quarantined") {
        forgetFileCompletion(entry);
        throw failure;
      }
      if (code !== "workspace-file-scan-pending" || attempt >= maxAttempts) throw failure;
      await wait(Math.min(attempt, 5) * 1000);
    }
  }
}
