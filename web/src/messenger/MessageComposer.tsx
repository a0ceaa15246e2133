// The composer stack under the message list: reply banner, attachments, toolbar, text field and buttons.
import { Image, Mic, Reply, Send, Smile, Square, Video, X } from "lucide-react";
import { useRef, useState } from "react";
import type { ConversationSummary, MessengerMessage } from "../api/client";
import { ChatComposer } from "../chat/ChatComposer";
import { DictationButton } from "../chat/DictationButton";
import type { DraftUpdate } from "../chat/drafts";
import { FormattingToolbar, applyFormatToDraft } from "../chat/FormattingToolbar";
import { useDictation } from "../chat/useDictation";
import { useLocale, type Translate } from "../i18n/locale";
import { IconButton } from "../ui/IconButton";
import { useDismissable } from "../ui/useDismissable";
import { maxPickedAttachments, type ComposerAttachment } from "./attachments";
import type { ViewerIdentity } from "./messages";

export const composerEmoji = ["😀", "😂", "❤️", "👍", "🎉", "🙏", "🔥", "✨"];
const draftLimit = 8000;

export interface ComposerControls {
  busy: boolean;
  recording: boolean;
  choose: () => void | Promise<void>;
  paste: (files: File[]) => void | Promise<void>;
  remove: (attachment: ComposerAttachment) => void | Promise<void>;
  toggleRecording: () => void;
}

function attachmentTitle(attachment: ComposerAttachment, t: Translate): string {
  if (attachment.media.title) return attachment.media.title;
  if (attachment.kind === "memo") return t("Sprachmemo", "Voice memo", "Nota de voz");
  if (attachment.kind === "video") return t("Video", "Video", "Vídeo");
  return t("Bild", "Image", "Imagen");
}

function AttachmentTile({ attachment, onRemove }: { attachment: ComposerAttachment; onRemove: () => void }) {
  const { t } = useLocale();
  const picture = attachment.kind === "image" ? attachment.media.thumbnailUrl || attachment.media.url : "";
  const seconds = attachment.media.durationSeconds || 1;
  return (
    <li className="composer-attachment" data-kind={attachment.kind}>
      {picture ? (
        <img src={picture} alt="" />
      ) : attachment.kind === "video" ? (
        <Video size={20} aria-hidden="true" />
      ) : (
        <Mic size={20} aria-hidden="true" />
      )}
      <span className="composer-attachment__text">
        <strong>{attachmentTitle(attachment, t)}</strong>
        <small>
          {attachment.kind === "memo"
            ? `${seconds} ${t("Sekunden", "seconds", "segundos")}`
            : attachment.kind === "video"
              ? t("Video", "Video", "Vídeo")
              : t("Bild", "Image", "Imagen")}
        </small>
      </span>
      <IconButton label={t("Anhang entfernen", "Remove attachment", "Quitar adjunto")} onClick={onRemove}>
        <X size={14} aria-hidden="true" />
      </IconButton>
    </li>
  );
}

export interface MessageComposerProps {
  conversation: ConversationSummary;
  viewer: ViewerIdentity;
  draft: string;
  onDraft: (update: DraftUpdate<string>) => void;
  attachments: ComposerAttachment[];
  replyTarget: MessengerMessage | null;
  onClearReply: () => void;
  sending: boolean;
  controls: ComposerControls;
  onSend: () => void;
}

export function MessageComposer(props: MessageComposerProps) {
  const { conversation, draft, attachments, replyTarget, sending, controls } = props;
  const { t, languageTag } = useLocale();
  const field = useRef<HTMLTextAreaElement>(null);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const emojiArea = useRef<HTMLSpanElement>(null);
  const emojiButton = useRef<HTMLButtonElement>(null);
  useDismissable({ open: emojiOpen, onClose: () => setEmojiOpen(false), inside: [emojiArea], opener: emojiButton, closeOn: conversation.id });
  const { busy, recording } = controls;
  const dictation = useDictation(
    (text) => props.onDraft(text),
    draft,
    languageTag,
    draftLimit,
    JSON.stringify([props.viewer.userId ?? "", conversation.id]),
    !sending && !recording,
  );
  const hasContent = draft.trim() !== "" || attachments.length > 0;

  return (
    <div className="composer-stack">
      {replyTarget ? (
        <div className="composer-reply">
          <Reply size={14} aria-hidden="true" />
          <span className="composer-reply__text">
            <strong>
              {t("Antwort auf", "Reply to", "Respuesta a")}{" "}
              {replyTarget.senderName ||
                (replyTarget.direction === "outgoing" ? t("dich", "you", "ti") : conversation.displayName)}
            </strong>
            <span>{replyTarget.body || t("Mediennachricht", "Media message", "Mensaje multimedia")}</span>
          </span>
          <IconButton label={t("Antwort verwerfen", "Discard reply", "Descartar respuesta")} onClick={props.onClearReply}>
            <X size={14} aria-hidden="true" />
          </IconButton>
        </div>
      ) : null}
      {attachments.length > 0 ? (
        <ul className="composer-attachments">
          {attachments.map((attachment) => (
            <AttachmentTile
              key={`${attachment.kind}:${attachment.id}`}
              attachment={attachment}
              onRemove={() => void controls.remove(attachment)}
            />
          ))}
        </ul>
      ) : null}
      <FormattingToolbar
        disabled={sending || recording}
        translate={t}
        onFormat={(format) => applyFormatToDraft(field.current, draft, format, (value) => props.onDraft(value), draftLimit)}
        after={
          <DictationButton
            dictation={dictation}
            disabled={sending || recording}
            labels={{ start: t("Diktieren", "Dictate", "Dictar"), stop: t("Diktieren beenden", "Stop dictation", "Detener dictado") }}
          />
        }
      />
      {dictation.error ? <p className="composer-stack__error" role="alert">{dictation.error}</p> : null}
      <ChatComposer
        className="composer"
        value={draft}
        onValueChange={(value) => props.onDraft(value)}
        onSend={() => {
          dictation.stop();
          props.onSend();
        }}
        canSubmit={hasContent && !busy && !recording}
        disabled={recording}
        busy={sending}
        maxLength={draftLimit}
        inputRef={field}
        onPasteMedia={(files) => void controls.paste(files)}
        inputProps={{
          "aria-label": t("Nachricht", "Message", "Mensaje"),
          placeholder: t("Nachricht schreiben …", "Write a message …", "Escribe un mensaje …"),
          title: t("Bilder und Videos mit Strg+V einfügen", "Paste pictures and videos with Ctrl+V", "Pega imágenes y vídeos con Ctrl+V"),
        }}
        beforeInput={
          <IconButton
            label={t("Bild oder Video anhängen", "Attach picture or video", "Adjuntar imagen o vídeo")}
            disabled={busy || attachments.length >= maxPickedAttachments}
            onClick={() => void controls.choose()}
          >
            <Image size={18} aria-hidden="true" />
          </IconButton>
        }
      >
        <IconButton
          label={
            recording
              ? t("Aufnahme beenden", "Stop recording", "Detener grabación")
              : t("Sprachmemo aufnehmen", "Record voice memo", "Grabar nota de voz")
          }
          variant={recording ? "accent" : "ghost"}
          disabled={busy}
          onClick={() => {
            dictation.stop();
            controls.toggleRecording();
          }}
        >
          {recording ? <Square size={16} aria-hidden="true" /> : <Mic size={18} aria-hidden="true" />}
        </IconButton>
        <span className="composer__emoji" ref={emojiArea}>
          <IconButton
            ref={emojiButton}
            label={t("Emoji auswählen", "Choose emoji", "Elegir emoji")}
            aria-expanded={emojiOpen}
            onClick={() => setEmojiOpen((open) => !open)}
          >
            <Smile size={18} aria-hidden="true" />
          </IconButton>
          {emojiOpen ? (
            <span className="composer__emoji-menu" role="menu">
              {composerEmoji.map((emoji) => (
                <button
                  key={emoji}
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    props.onDraft((current) => `${current}${emoji}`);
                    setEmojiOpen(false);
                  }}
                >
                  {emoji}
                </button>
              ))}
            </span>
          ) : null}
        </span>
        <IconButton
          type="submit"
          label={t("Nachricht senden", "Send message", "Enviar mensaje")}
          variant="accent"
          disabled={!hasContent || sending || busy || recording}
        >
          <Send size={17} aria-hidden="true" />
        </IconButton>
      </ChatComposer>
    </div>
  );
}
