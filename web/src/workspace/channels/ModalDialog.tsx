// A modal dialog of the channel screens: it takes the focus, gives it back when it ends, and closes on
// Escape unless the owner says it cannot close now.
import { useEffect, useRef, type ReactNode } from "react";
import "./channels.css";

export interface ModalDialogProps {
  label: string;
  onCancel: () => void;
  canCancel?: boolean;
  className?: string;
  children: ReactNode;
}

export function ModalDialog({ label, onCancel, canCancel = true, className = "", children }: ModalDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const cancel = useRef({ onCancel, canCancel });
  cancel.current = { onCancel, canCancel };

  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const element = box.current;
    const first = element?.querySelector<HTMLElement>("[autofocus], input, select, textarea, button");
    (first ?? element)?.focus();
    return () => {
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);

  return (
    <div className="workspace-modal-backdrop">
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        className={`workspace-modal ${className}`}
        onKeyDown={(event) => {
          if (event.key !== "Escape") return;
          event.stopPropagation();
          if (cancel.current.canCancel) cancel.current.onCancel();
        }}
      >
        {children}
      </div>
    </div>
  );
}
