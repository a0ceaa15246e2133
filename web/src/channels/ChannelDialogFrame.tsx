// The frame of the channel dialogs: backdrop, heading and close button; Escape and the backdrop close unless locked.
import { X } from "lucide-react";
import { useEffect, type ReactNode } from "react";
import { useLocale } from "../i18n/locale";
import { IconButton } from "../ui/IconButton";

export interface ChannelDialogFrameProps {
  titleId: string;
  title: string;
  locked: boolean;
  onClose: () => void;
  children: ReactNode;
}

export function ChannelDialogFrame({ titleId, title, locked, onClose, children }: ChannelDialogFrameProps) {
  const { t } = useLocale();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !locked) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [locked, onClose]);

  return (
    <div
      className="quorin-modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !locked) onClose();
      }}
    >
      <div className="quorin-modal channel-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header className="quorin-modal__header">
          <div>
            <small>{t("Quorin Channel", "Quorin channel", "Canal de Quorin")}</small>
            <h2 id={titleId}>{title}</h2>
          </div>
          <IconButton label={t("Dialog schließen", "Close dialog", "Cerrar diálogo")} disabled={locked} onClick={onClose}>
            <X size={18} />
          </IconButton>
        </header>
        {children}
      </div>
    </div>
  );
}
