// Pieces every channel message view shares: the time line and the attachment cards with their address.
import { RichMessageText } from "../../chat/RichMessageText";
import type { Translate } from "../../i18n/locale";
import { formatIsoTime } from "../dates";
import { displayText, errorText, workspacePath } from "../ids";
import type { WorkspaceMembership, WorkspaceMessage, WorkspaceRequest } from "../types";
import type { WorkspaceOutboxEntry } from "./offlineStore";
import { WorkspaceAttachmentCard, type WorkspaceMessageAttachment } from "./WorkspaceAttachmentCard";

export const noWorkspaceText = "Kein Workspace ausgewählt.";

export function formatMessageTime(iso: string, languageTag: string): string {
  return formatIsoTime(iso, languageTag, { dateStyle: "short", timeStyle: "short" });
}

/** A member's display name from the bootstrap, else "Teammitglied". */
export function teamMemberName(members: readonly WorkspaceMembership[] | undefined, membershipId: string, t: Translate): string {
  const name = members?.find((m) => m.membershipId === membershipId)?.displayName;
  return typeof name === "string" && name.trim() ? name : t("Teammitglied", "Team member", "Miembro del equipo");
}

/** The unread count of a channel or chat, or "?" while it is unknown. */
export function UnreadBadge({ count, t }: { count: number | null; t: Translate }) {
  return (
    <span
      className="workspace-unread-badge"
      aria-label={count === null ? t("Lesestand nicht verfügbar", "Read status unavailable", "Estado de lectura no disponible") : `${count} ${t("ungelesen", "unread", "sin leer")}`}
    >
      {count === null ? "?" : count}
    </span>
  );
}

/** A message of the outbox, listed under the shown ones with its state and the two row actions. */
export function QueuedMessageRow({
  row,
  conflictLabel,
  t,
  onRetry,
  onDiscard,
  onEdit,
  editDisabled = false,
  showFiles = false,
}: {
  row: WorkspaceOutboxEntry;
  conflictLabel: string;
  t: Translate;
  onRetry: (clientRequestId: string) => unknown;
  onDiscard: (clientRequestId: string) => unknown;
  /** Takes a parked row back into the composer. */
  onEdit?: (clientRequestId: string) => unknown;
  editDisabled?: boolean;
  showFiles?: boolean;
}) {
  const conflict = row.status === "conflict";
  return (
    <li className="workspace-queued" data-status={row.status} data-deleted={conflict ? "true" : undefined}>
      <div className="workspace-message-meta">
        <strong>{t("Du", "You", "Tú")}</strong>{" "}
        <span className="workspace-queued-status">{conflict ? conflictLabel : t("Wartet auf Verbindung", "Waiting for connection", "Esperando conexión")}</span>
      </div>
      <RichMessageText text={row.text} />
      {showFiles && row.attachmentFileIds.length > 0 && (
        <p className="workspace-muted">
          {row.attachmentFileIds.length} {t("Datei(en) angehängt", "file(s) attached", "archivo(s) adjunto(s)")}
        </p>
      )}
      <div className="workspace-queued-actions">
        <button type="button" onClick={() => void onRetry(row.clientRequestId)}>
          {t("Erneut senden", "Send again", "Enviar de nuevo")}
        </button>
        {conflict && onEdit && (
          <button type="button" disabled={editDisabled} onClick={() => void onEdit(row.clientRequestId)}>
            {t("Bearbeiten", "Edit", "Editar")}
          </button>
        )}
        <button type="button" onClick={() => void onDiscard(row.clientRequestId)}>
          {t("Verwerfen", "Discard", "Descartar")}
        </button>
      </div>
      {row.lastError && <p className="workspace-queued-error">{displayText(row.lastError)}</p>}
    </li>
  );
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
