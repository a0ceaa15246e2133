// One file attached to a message: name, size and version, an inline preview for images and videos, and a
// download that always asks for a fresh address and opens it in the system browser. Only addresses on the
// workspace storage host are used.
import { Download, Eye, EyeOff, Paperclip } from "lucide-react";
import { useState } from "react";
import { MediaElement } from "../../chat/MediaElement";
import { useResolvedUrl } from "../../chat/useResolvedUrl";
import { useLocale } from "../../i18n/locale";
import { displayText, invoke } from "../../shell/shell";
import { checkWorkspaceStorageUrl } from "../files";
import { useWorkspaces } from "../WorkspaceProvider";
import { attachmentSizeLine } from "./rules";

export interface WorkspaceMessageAttachment {
  fileId: string;
  name: string;
  sizeBytes: number;
  versionNumber: number;
  previewKind?: string;
  [key: string]: unknown;
}

export interface WorkspaceAttachmentCardProps {
  attachment: WorkspaceMessageAttachment;
  loadUrl: (fileId: string) => Promise<string>;
}

export function WorkspaceAttachmentCard({ attachment, loadUrl }: WorkspaceAttachmentCardProps) {
  const { t } = useLocale();
  const workspaceId = useWorkspaces().activeWorkspace?.workspaceId ?? "";
  const scope = [workspaceId, attachment.fileId, attachment.versionNumber].join("\n");
  const resolve = async () => checkWorkspaceStorageUrl(await loadUrl(attachment.fileId));
  const { previewUrl, loading, error, preview, close, resolveFor } = useResolvedUrl(scope, resolve);
  const kind = attachment.previewKind === "image" || attachment.previewKind === "video" ? attachment.previewKind : null;

  // The page's road out: the native opener hands the address to the system browser.
  const [openError, setOpenError] = useState("");
  const download = () => {
    setOpenError("");
    void resolveFor((url) => {
      invoke("quorin_open_external_url", { url }).catch((failure) => setOpenError(displayText(failure)));
    });
  };
  const shownError = error || openError;

  return (
    <div className="workspace-attachment" data-file-id={attachment.fileId}>
      <div className="workspace-attachment-row">
        <Paperclip size={15} aria-hidden="true" />
        <span className="workspace-attachment-name">{attachment.name}</span>
        <span className="workspace-attachment-size">{attachmentSizeLine(attachment.sizeBytes, attachment.versionNumber)}</span>
        {kind && (
          <button type="button" disabled={loading} onClick={() => (previewUrl ? close() : void preview())}>
            {previewUrl ? <EyeOff size={14} aria-hidden="true" /> : <Eye size={14} aria-hidden="true" />}{" "}
            {previewUrl ? t("Vorschau schließen", "Close preview", "Cerrar vista previa") : t("Vorschau", "Preview", "Vista previa")}
          </button>
        )}
        <button type="button" disabled={loading} onClick={download}>
          <Download size={14} aria-hidden="true" /> {t("Herunterladen", "Download", "Descargar")}
        </button>
      </div>
      {kind && previewUrl && (
        <div className="workspace-attachment-preview">
          <MediaElement kind={kind} url={previewUrl} alt={attachment.name} loading="lazy" />
        </div>
      )}
      {shownError && (
        <p className="workspace-inline-error" role="alert">
          {shownError}
        </p>
      )}
    </div>
  );
}
