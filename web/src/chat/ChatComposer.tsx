// The composer form every chat shares: a text field that sends on Enter and hands pasted media on.
import type { ClipboardEvent, FormEvent, KeyboardEvent, ReactNode, Ref, TextareaHTMLAttributes } from "react";
import { pastedMediaFiles } from "../api/clipboard";
import "../ui/chat.css";

export interface ChatComposerProps {
  value: string;
  onValueChange: (value: string) => void;
  onSend: (event: FormEvent<HTMLFormElement>) => void;
  canSubmit: boolean;
  disabled?: boolean;
  busy?: boolean;
  maxLength?: number;
  inputRef?: Ref<HTMLTextAreaElement>;
  inputProps?: Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, "value" | "onChange" | "disabled" | "readOnly">;
  className?: string;
  beforeInput?: ReactNode;
  children?: ReactNode;
  onPasteMedia?: (files: File[]) => void;
}

export function ChatComposer({
  value,
  onValueChange,
  onSend,
  canSubmit,
  disabled = false,
  busy = false,
  maxLength,
  inputRef,
  inputProps,
  className,
  beforeInput,
  children,
  onPasteMedia,
}: ChatComposerProps) {
  const idle = !disabled && !busy;

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (idle && canSubmit) onSend(event);
  };

  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    inputProps?.onKeyDown?.(event);
    if (event.defaultPrevented) return;
    if (event.key !== "Enter" || event.shiftKey) return;
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    if (idle && canSubmit) event.currentTarget.form?.requestSubmit();
  };

  const paste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    inputProps?.onPaste?.(event);
    if (event.defaultPrevented || !idle || !onPasteMedia) return;
    const files = pastedMediaFiles(event.clipboardData);
    if (files.length === 0) return;
    event.preventDefault();
    onPasteMedia(files);
  };

  return (
    <form data-quorin-chat-composer="v1" className={className} onSubmit={submit}>
      {beforeInput}
      <textarea
        {...inputProps}
        ref={inputRef}
        rows={inputProps?.rows ?? 1}
        maxLength={maxLength}
        value={value}
        disabled={disabled}
        readOnly={busy}
        aria-busy={busy || undefined}
        onChange={(event) => {
          if (idle) onValueChange(event.target.value);
        }}
        onKeyDown={keyDown}
        onPaste={paste}
      />
      {children}
    </form>
  );
}
