// Pieces every channel message view shares: the time line and the attachment cards with their address.
import { errorText, workspacePath } from "../ids";
import type { WorkspaceMessage, WorkspaceRequest } from "../types";
import { WorkspaceAttachmentCard, type WorkspaceMessageAttachment } from "./WorkspaceAttachmentCard";

export const noWorkspaceText = "Kein Workspace ausgewählt.";

export function formatMessageTime(iso: string, languageTag: string): string {
  const time = Date.parse(iso);
  if (!Number.isFinite(time)) return "";
  return new Date(time).toLocaleString(languageTag, { dateStyle: "short", timeStyle: "short" });
}

/** The current download address of a workspace file, from GET …/files/{fileId}/download. */
export function fileAddressLoader(request: WorkspaceRequest, workspaceId: string | null | undefined) {
  return async (fileId: string): Promise<string> => {
    if (!workspaceId) throw new Error(noWorkspaceText);
    const plan = await request<{ downloadUrl?: unknown }>("GET", `${workspacePath(workspaceId)}/files/${encodeURIComponent(fileId)}/download`);
    if (typeof plan?.downloadUrl !== "string") throw new Error(errorText("Die Workspace-Dateiadresse ist nicht vertrauenswürdig."));
    return plan.downloadUrl;
  };
}

export function MessageAttachments({
  message,
  request,
  workspaceId,
}: {
  message: Pick<WorkspaceMessage, "attachments" | "isDeleted">;
  request: WorkspaceRequest;
  workspaceId: string | null | undefined;
}) {
  const attachments = (Array.isArray(message.attachments) ? message.attachments : []) as WorkspaceMessageAttachment[];
  if (message.isDeleted || attachments.length === 0) return null;
  const loadUrl = fileAddressLoader(request, workspaceId);
  return (
    <div className="workspace-attachments">
      {attachments.map((attachment) => (
        <WorkspaceAttachmentCard key={attachment.fileId} attachment={attachment} loadUrl={loadUrl} />
      ))}
    </div>
  );
}
