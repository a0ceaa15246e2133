// The dictation button of a composer; without speech recognition it says so or stays away.
import { Mic, MicOff } from "lucide-react";
import "../ui/chat.css";
import type { Dictation } from "./useDictation";

export interface DictationButtonProps {
  dictation: Dictation;
  disabled?: boolean;
  /** start: idle label; stop: label while listening; unavailable: shown, disabled, without recognition (else no button). */
  labels: { start: string; stop?: string; unavailable?: string };
  className?: string;
}

export function DictationButton({ dictation, disabled = false, labels, className = "dictation-button" }: DictationButtonProps) {
  if (!dictation.supported) {
    if (!labels.unavailable) return null;
    return (
      <button type="button" className={className} disabled title={labels.unavailable} aria-label={labels.unavailable}>
        <MicOff size={16} aria-hidden="true" />
      </button>
    );
  }
  const label = dictation.listening ? (labels.stop ?? labels.start) : labels.start;
  return (
    <button
      type="button"
      className={className}
      disabled={disabled}
      aria-pressed={dictation.listening}
      data-listening={dictation.listening || undefined}
      title={label}
      aria-label={label}
      onClick={dictation.toggle}
    >
      <Mic size={16} aria-hidden="true" />
    </button>
  );
}
